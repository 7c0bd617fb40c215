#include "corvane_platform/vipc/services/extended_log/extended_log.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "corvane/root.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "vipc/services/extended_log/proto/extended_log.pb.h"

namespace vems::vipc {
namespace {

constexpr mode_t kLogFileMode = 0664;

}  // namespace

ExtendedLog::ExtendedLog() : pw::rpc::Service(kExtendedLogServiceId, kMethods) {}

void ExtendedLog::LogFlushReq(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}

void ExtendedLog::LogInd(pw::rpc::RawServerReader& reader) {
  LOG(INFO) << "Got extendedlog client stream enable message!";
  reader_ = std::move(reader);
  reader_.set_on_next(&ExtendedLog::HandleExtendedLogMessage);
}

void ExtendedLog::HandleExtendedLogMessage(pw::ConstByteSpan message) {
  LogIndication indication;
  // A message that fails to parse still contributes what was decoded of it.
  indication.ParseFromArray(message.data(), static_cast<int>(message.size()));

  const std::string& subsys = indication.subsys();
  if (subsys.find('/') != std::string::npos || subsys.find('\0') != std::string::npos) {
    LOG(ERROR) << "Refusing extended log of subsystem with '/' or NUL in its name";
    return;
  }
  const bool internal = indication.has_file_access() && indication.file_access() == INTERNAL;
  const std::string path =
      corvane::RootPath(std::string(kExtendedLogDir) +
                        (internal ? "internal_extended_log_" : "extended_log_") + subsys + ".txt");
  const std::string old_path = path + ".old";

  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > kExtendedLogRotateSize) {
    unlink(old_path.c_str());
    rename(path.c_str(), old_path.c_str());
  }

  std::string contents;
  if (!android::base::ReadFileToString(path, &contents, /*follow_symlinks=*/false)) {
    LOG(ERROR) << "Failed to get extended log file data";
    contents.clear();
  }
  contents += indication.msg();
  if (!android::base::WriteStringToFile(contents, path, /*follow_symlinks=*/false)) {
    LOG(ERROR) << "Failed to write to extended log file";
    return;
  }

  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  const bool have_time = localtime_r(&now.tv_sec, &local) != nullptr;
  android::base::unique_fd fd(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogFileMode));
  if (fd.get() < 0) {
    LOG(ERROR) << "Failed to open extended log file";
    return;
  }
  if (have_time) {
    char stamp[32];
    const size_t length = strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    char line[48];
    const int written = snprintf(line, sizeof(line), "%.*s.%03ld\n", static_cast<int>(length),
                                 stamp, static_cast<long>(now.tv_usec / 1000));
    if (written > 0) {
      android::base::WriteFully(fd.get(), line, static_cast<size_t>(written));
    }
  }
  fchmod(fd.get(), kLogFileMode);
}

ExtendedLog& GetExtendedInstance() {
  static auto* const instance = new ExtendedLog;
  return *instance;
}

pw::Status SendExtendedLogFlushRequest(pw::rpc::Client& client, uint32_t channel_id,
                                       const std::string&) {
  LOG(INFO) << "Sending RPC request to trigger extended log flush";
  const pw::Status result = norrel_modem::vipc::SynchronousUnaryCall(
      client, channel_id, kExtendedLogServiceId, kLogFlushReqMethodId, {},
      [](pw::ConstByteSpan, pw::Status) {});
  LOG(INFO) << "Extended log flush response: " << result.str();
  return result;
}

}  // namespace vems::vipc
