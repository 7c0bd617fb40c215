// The pid file that names the daemon, and the lock that lets only one daemon run.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "android-base/file.h"
#include "android-base/strings.h"
#include "android-base/unique_fd.h"
#include "corvane/file_open.h"
#include "corvane_platform/core/safe_file.h"
#include "main_command_internal.h"
#include "pw_sync/mutex.h"

namespace main_command {
namespace {

using norrel_modem::corvane_platform_core::FileBelow;
using norrel_modem::corvane_platform_core::FileInDirectory;
using norrel_modem::corvane_platform_core::ModeUnderUmask;
using norrel_modem::corvane_platform_core::OpenDirectoryOf;
using norrel_modem::corvane_platform_core::ReadFileAt;
using norrel_modem::corvane_platform_core::UnlinkBelow;
using norrel_modem::corvane_platform_core::WriteFileBelow;

int DefaultExeStat(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 ? 0 : errno;
}

pw::sync::Mutex g_exe_stat_mutex;
internal::ExeStatFunction g_exe_stat PW_GUARDED_BY(g_exe_stat_mutex) = DefaultExeStat;

int ExeStat(const std::string& path, struct stat* st) {
  internal::ExeStatFunction stat_function;
  {
    std::lock_guard lock(g_exe_stat_mutex);
    stat_function = g_exe_stat;
  }
  return stat_function(path, st);
}

}  // namespace

pw::Result<int32_t> get_main_thread_pid(std::string* error_text) {
  // Read through no link and without blocking: a FIFO at the path is refused at once.
  std::string content;
  if (!ReadFileAt(kPidFile, norrel_modem::corvane_platform_core::kStateFileBound, &content)) {
    if (error_text != nullptr) *error_text = internal::OsErrorText(errno);
    return pw::Status::NotFound();
  }
  pw::Result<int32_t> pid = internal::ParsePid(content);
  if (!pid.ok() && error_text != nullptr) *error_text = "Failed to parse pid from file";
  return pid;
}

PidOwner GetPidOwner(int32_t pid) {
  if (pid <= 0 || pid == getpid()) return PidOwner::kNone;
  struct stat theirs {};
  struct stat ours {};
  const int error = ExeStat("/proc/" + std::to_string(pid) + "/exe", &theirs);
  if (error == EACCES || error == EPERM) {
    // Another user's process: its program cannot be read, but it exists.
    return kill(pid, 0) == 0 || errno == EPERM ? PidOwner::kUnknown : PidOwner::kNone;
  }
  if (error != 0 || stat("/proc/self/exe", &ours) != 0) return PidOwner::kNone;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino ? PidOwner::kThisProgram
                                                                      : PidOwner::kNone;
}

bool IsRunningCorvanePlatform(int32_t pid) { return GetPidOwner(pid) == PidOwner::kThisProgram; }

pw::Result<android::base::unique_fd> AcquireDaemonLock(std::string_view device_path,
                                                       int32_t* holder) {
  const FileInDirectory at = OpenDirectoryOf(device_path);
  if (!at.ok()) return pw::Status::Internal();
  FileBelow file = FileBelow::Open(at.dir.get(), at.name, O_RDWR | O_CREAT, 0644);
  if (!file.ok()) return pw::Status::Internal();
  file.SetMode(0644);
  android::base::unique_fd fd(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.ok()) return pw::Status::Internal();
  // An open-file-description lock: held as long as this descriptor is open, whatever else the
  // process opens or closes, and released by the kernel when the daemon dies.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno != EAGAIN && errno != EACCES) return pw::Status::Internal();
    if (holder != nullptr) {
      // The holder writes its pid right after taking the lock; give it a moment to do so.
      // Until then the file may still name an earlier holder, so only a live one counts.
      *holder = 0;
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string text;
        if (corvane::ReadToEnd(fd.get(), norrel_modem::corvane_platform_core::kStateFileBound,
                               &text)) {
          pw::Result<int32_t> pid = internal::ParsePid(text);
          if (pid.ok()) *holder = *pid;
          if (pid.ok() && (*pid == getpid() || GetPidOwner(*pid) != PidOwner::kNone)) break;
        }
        lseek(fd.get(), 0, SEEK_SET);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return pw::Status::Unavailable();
  }
  const std::string text = std::to_string(getpid());
  if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), text.data(), text.size(), 0) < 0) {
    return pw::Status::Internal();
  }
  return fd;
}

namespace internal {

void SetExeStatForTesting(ExeStatFunction stat_function) {
  std::lock_guard lock(g_exe_stat_mutex);
  g_exe_stat = stat_function != nullptr ? stat_function : DefaultExeStat;
}

pw::Status WritePidFile(std::string* error_text) {
  // Removed, then created with 0666 reduced by the umask, as the file has always been; never
  // written through a link in any component, and a FIFO left at the path is refused at once.
  const FileInDirectory at = OpenDirectoryOf(kPidFile);
  if (at.ok()) UnlinkBelow(at.dir.get(), at.name);
  if (!at.ok() ||
      !WriteFileBelow(at.dir.get(), at.name, std::to_string(getpid()), ModeUnderUmask(0666))) {
    *error_text = OsErrorText(errno);
    return pw::Status::Internal();
  }
  return pw::OkStatus();
}

}  // namespace internal
}  // namespace main_command
