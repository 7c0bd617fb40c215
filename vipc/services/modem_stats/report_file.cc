#include "corvane_platform/vipc/services/modem_stats/report_file.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"

namespace vems::modem_stat {
namespace {

constexpr mode_t kReportFileMode = 0664;

}  // namespace

bool WriteModemStatReport(std::string_view data, std::optional<uint32_t> offset,
                          std::string_view caller) {
  using norrel_modem::corvane_platform_core::OpenFileForWrite;
  const std::string path = corvane::RootPath(kReportFile);
  android::base::unique_fd fd;
  if (offset.has_value()) {
    fd = OpenFileForWrite(path, O_RDWR, kReportFileMode);
    if (fd.ok() && lseek(fd.get(), static_cast<off_t>(*offset), SEEK_SET) < 0) {
      LOG(DEBUG) << caller << ": Seek failed, trying seek to end instead";
      lseek(fd.get(), 0, SEEK_END);
    }
  } else {
    fd = OpenFileForWrite(path, O_RDWR | O_CREAT | O_TRUNC, kReportFileMode);
  }
  if (!fd.ok()) {
    LOG(ERROR) << "Failed to open modemstat dump file";
    return false;
  }
  if (!android::base::WriteFully(fd, data.data(), data.size())) {
    PLOG(ERROR) << "Failed to write modemstat dump file";
    return false;
  }
  return true;
}

}  // namespace vems::modem_stat
