#include "corvane_platform/core/caller_logger.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <android/binder_ibinder.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_status/try.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {
namespace {

constexpr std::size_t kDefaultPasswdBufferSize = 16384;

pw::Result<std::string> GetFileFirstLine(const std::string& path) {
  android::base::unique_fd fd(OpenRegularFile(path, O_RDONLY));
  if (fd.get() < 0) {
    LOG(ERROR) << "Fail to open file " << path << ", error: " << std::strerror(errno);
    return pw::Status::Internal();
  }
  // Read only up to the first line's end: a /proc file gives its whole text to one read, so one
  // read (no size query, no read to find the end) is the usual cost for each caller identified.
  // A read that fails part way leaves what came before it in `text`: a line already read stands.
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), chunk, sizeof(chunk)));
    if (n <= 0) break;
    const std::string_view got(chunk, static_cast<size_t>(n));
    text.append(got);
    if (got.find('\n') != std::string_view::npos) break;
  }
  if (text.empty()) {
    LOG(ERROR) << "Fail to read first line from file " << path;
    return pw::Status::Internal();
  }
  if (const size_t newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text;
}

pw::Result<std::string> GetProcessNameByPid(int pid) {
  PW_TRY_ASSIGN(std::string name, GetFileFirstLine("/proc/" + std::to_string(pid) + "/comm"));
  if (name.empty()) {
    LOG(ERROR) << "Fail to find process name for PID " << pid;
    return pw::Status::NotFound();
  }
  return name;
}

std::string ProcessNameOrUnknown(int pid) {
  pw::Result<std::string> name = GetProcessNameByPid(pid);
  return name.ok() ? *name : "unknown";
}

// User names found in the user database, kept while the file it is read from stays the same
// file with the same size and time of change, so that a caller identified for every UMI request
// does not cost a parse of the whole file each time. Failed look-ups are not kept: they are asked
// (and logged) anew.
class UserNameCache {
 public:
  struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};
    bool operator==(const FileVersion& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
  };

  // `version` gets the file's version as it was before the look-up that a miss leads to.
  std::optional<std::string> Find(uint32_t uid, std::optional<FileVersion>& version)
      PW_LOCKS_EXCLUDED(mutex_) {
    version = CurrentVersion();
    if (!version) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!(*version == version_)) {
      names_.clear();
      version_ = *version;
      return std::nullopt;
    }
    auto it = names_.find(uid);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }

  // Kept only when the file has not changed since `version` was taken, before the look-up.
  void Add(uint32_t uid, const std::string& name, const std::optional<FileVersion>& version)
      PW_LOCKS_EXCLUDED(mutex_) {
    if (!version) return;
    std::lock_guard lock(mutex_);
    if (!(*version == version_)) return;
    if (names_.size() >= kMaxNames) names_.clear();
    names_.emplace(uid, name);
  }

 private:
  static constexpr size_t kMaxNames = 64;

  // The file the C library reads, not a path below the root. Where there is no such file (the user
  // database lives elsewhere), nothing is kept.
  static std::optional<FileVersion> CurrentVersion() {
    struct stat st {};
    if (stat("/etc/passwd", &st) != 0) return std::nullopt;
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
  }

  pw::sync::Mutex mutex_;
  FileVersion version_ PW_GUARDED_BY(mutex_);
  std::unordered_map<uint32_t, std::string> names_ PW_GUARDED_BY(mutex_);
};

UserNameCache& user_names() {
  static pw::NoDestructor<UserNameCache> cache;  // used by threads that may outlive statics
  return *cache;
}

std::string UserNameOrUnknown(uint32_t uid) {
  std::optional<UserNameCache::FileVersion> version;
  if (std::optional<std::string> known = user_names().Find(uid, version)) return *known;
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
  user_names().Add(uid, found->pw_name, version);
  return found->pw_name;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

namespace internal {

pw::Result<int32_t> ParseParentPidFromStat(std::string_view stat) {
  // memrchr: the name may hold ')' too, and the line runs to some 300 bytes.
  const void* last = stat.empty() ? nullptr : memrchr(stat.data(), ')', stat.size());
  const std::size_t bracket =
      last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - stat.data())
                      : std::string_view::npos;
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
