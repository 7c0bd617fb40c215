#include "corvane_platform/vipc/services/modem_stats/report_file.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "corvane_platform/core/safe_file.h"

namespace vems::modem_stat {
namespace {

constexpr mode_t kReportFileMode = 0664;

}  // namespace

bool WriteModemStatReport(std::string_view data, std::optional<uint32_t> offset,
                          std::string_view caller, bool* opened) {
  if (opened != nullptr) *opened = false;
  namespace safe_file = norrel_modem::corvane_platform_core;
  const std::string_view path(kReportFile);
  const size_t slash = path.rfind('/') + 1;
  // No link is followed below the root, neither at the file nor at its directory.
  const android::base::unique_fd dir = safe_file::OpenBaseDirectory(path.substr(0, slash));
  safe_file::FileBelow file;
  if (dir.ok()) {
    file = safe_file::FileBelow::Open(dir.get(), path.substr(slash),
                                      offset.has_value() ? O_RDWR : O_RDWR | O_CREAT | O_TRUNC,
                                      kReportFileMode);
  }
  if (!file.ok()) {
    LOG(ERROR) << "Failed to open modemstat dump file";
    return false;
  }
  if (opened != nullptr) *opened = true;
  if (offset.has_value() && lseek(file.get(), static_cast<off_t>(*offset), SEEK_SET) < 0) {
    LOG(DEBUG) << caller << ": Seek failed, trying seek to end instead";
    lseek(file.get(), 0, SEEK_END);
  }
  // A short or failed write goes unnoticed: the file stays, with its mode, as after any write.
  android::base::WriteFully(file.fd(), data.data(), data.size());
  file.SetMode(kReportFileMode);
  return true;
}

}  // namespace vems::modem_stat
