#include "corvane_platform/core/caller_logger.h"

#include <android-base/logging.h>
#include <android/binder_ibinder.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include "corvane/log_escape.h"

namespace norrel_modem::corvane_platform_core {
namespace {

constexpr std::size_t kDefaultPasswdBufferSize = 16384;

pw::Result<std::string> GetFileFirstLine(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) {
    LOG(ERROR) << "Fail to open file " << path << ", error: " << std::strerror(errno);
    return pw::Status::Internal();
  }
  std::string line;
  if (!std::getline(in, line)) {
    LOG(ERROR) << "Fail to read first line from file " << path;
    return pw::Status::Internal();
  }
  return line;
}

pw::Result<std::string> GetProcessNameByPid(int pid) {
  pw::Result<std::string> name = GetFileFirstLine("/proc/" + std::to_string(pid) + "/comm");
  if (!name.ok()) return name.status();
  if (name->empty()) {
    LOG(ERROR) << "Fail to find process name for PID " << pid;
    return pw::Status::NotFound();
  }
  return name;
}

std::string ProcessNameOrUnknown(int pid) {
  pw::Result<std::string> name = GetProcessNameByPid(pid);
  return name.ok() ? *name : "unknown";
}

std::string UserNameOrUnknown(uint32_t uid) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested)
                                         : kDefaultPasswdBufferSize);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr) {
    LOG(ERROR) << "Can't find username for uid " << uid;
    return "unknown";
  }
  return found->pw_name;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

namespace internal {

pw::Result<int32_t> ParseParentPidFromStat(std::string_view stat) {
  const std::size_t bracket = stat.rfind(')');
  if (bracket == std::string_view::npos) {
    LOG(ERROR) << "Invalid stat: no bracket found, stat: " << corvane::EscapeForLog(stat);
    return pw::Status::InvalidArgument();
  }
  std::size_t pos = bracket + 1;
  while (pos < stat.size() && IsSpace(stat[pos])) ++pos;
  if (pos >= stat.size()) {
    LOG(ERROR) << "Invalid stat: no state found, stat: " << corvane::EscapeForLog(stat);
    return pw::Status::InvalidArgument();
  }
  ++pos;  // the state letter
  while (pos < stat.size() && IsSpace(stat[pos])) ++pos;
  int32_t ppid = 0;
  const char* begin = stat.data() + pos;
  const char* end = stat.data() + stat.size();
  const auto [ptr, ec] = std::from_chars(begin, end, ppid);
  if (ec == std::errc::result_out_of_range) {
    LOG(ERROR) << "Failed to get ppid: out of range, stat: " << corvane::EscapeForLog(stat);
    return pw::Status::OutOfRange();
  }
  if (ec != std::errc() || ptr == begin) {
    LOG(ERROR) << "Failed to get ppid: invalid ppid, stat: " << corvane::EscapeForLog(stat);
    return pw::Status::InvalidArgument();
  }
  return ppid;
}

}  // namespace internal

pw::Result<CallerId> GetCallerIdByBinder() {
  CallerId caller;
  caller.pid = static_cast<int32_t>(AIBinder_getCallingPid());
  caller.uid = static_cast<int32_t>(AIBinder_getCallingUid());
  return caller;
}

pw::Result<CallerId> GetCallerIdBySocketFd(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    LOG(ERROR) << "Failed to getsockopt with SO_PEERCRED";
    return pw::Status::Internal();
  }
  CallerId caller;
  caller.uid = static_cast<int32_t>(credentials.uid);
  caller.pid = static_cast<int32_t>(credentials.pid);
  pw::Result<std::string> stat = GetFileFirstLine("/proc/" + std::to_string(caller.pid) + "/stat");
  if (stat.ok()) {
    pw::Result<int32_t> ppid = internal::ParseParentPidFromStat(*stat);
    if (ppid.ok()) caller.ppid = *ppid;
  }
  return caller;
}

std::string CallerId::ToString() const {
  std::string text;
  if (uid == -1) {
    text = "invalid uid";
  } else {
    const auto unsigned_uid = static_cast<uint32_t>(uid);
    text = "uid=" + std::to_string(unsigned_uid) + "(" + UserNameOrUnknown(unsigned_uid) + ")";
  }
  if (pid != -1) {
    text += ", pid=" + std::to_string(pid) + "(" + ProcessNameOrUnknown(pid) + ")";
  }
  if (ppid != -1) {
    text += ", ppid=" + std::to_string(ppid) + "(" + ProcessNameOrUnknown(ppid) + ")";
  }
  return text;
}

}  // namespace norrel_modem::corvane_platform_core
