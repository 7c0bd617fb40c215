#include "corvane_platform/core/safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "android-base/file.h"

namespace norrel_modem::corvane_platform_core {

namespace {

// The one open every helper here shares: non-blocking, so a FIFO fails at once; regular files
// only; O_TRUNC held back until the file is known to be regular.
android::base::unique_fd OpenRegularAt(int dir_fd, const std::string& name, int flags,
                                       mode_t create_mode, struct stat* st) {
  const bool truncate = (flags & O_TRUNC) != 0;
  const int open_flags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK;
  android::base::unique_fd fd(
      TEMP_FAILURE_RETRY(openat(dir_fd, name.c_str(), open_flags, create_mode)));
  if (!fd.ok()) return fd;
  struct stat local {};
  if (st == nullptr) st = &local;
  if (fstat(fd.get(), st) != 0) return android::base::unique_fd();
  if (!S_ISREG(st->st_mode)) {
    errno = EINVAL;
    return android::base::unique_fd();
  }
  if ((flags & O_NONBLOCK) == 0 && fcntl(fd.get(), F_SETFL, open_flags & ~O_NONBLOCK) != 0) {
    return android::base::unique_fd();
  }
  if (truncate && ftruncate(fd.get(), 0) != 0) return android::base::unique_fd();
  return fd;
}

mode_t ReadUmask() {
  std::string status;
  mode_t mask = 022;
  if (android::base::ReadFileToString("/proc/self/status", &status)) {
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  return mask;
}

}  // namespace

android::base::unique_fd OpenRegularFileNoFollow(const std::string& host_path, int flags,
                                                 struct stat* st) {
  return OpenRegularAt(AT_FDCWD, host_path, (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW, 0, st);
}

android::base::unique_fd OpenRegularFile(const std::string& host_path, int flags, struct stat* st) {
  return OpenRegularAt(AT_FDCWD, host_path, flags & ~(O_CREAT | O_EXCL), 0, st);
}

android::base::unique_fd OpenFileForWrite(const std::string& host_path, int flags, mode_t mode) {
  return OpenFileForWriteAt(AT_FDCWD, host_path, flags, mode);
}

android::base::unique_fd OpenFileForWriteAt(int dir_fd, const std::string& name, int flags,
                                            mode_t mode) {
  struct stat st {};
  android::base::unique_fd fd = OpenRegularAt(dir_fd, name, flags | O_NOFOLLOW, mode, &st);
  if (fd.ok() && (st.st_mode & 07777) != mode && fchmod(fd.get(), mode) != 0) {
    return android::base::unique_fd();
  }
  return fd;
}

mode_t ModeUnderUmask(mode_t mode) {
  static const mode_t mask = ReadUmask();
  return mode & ~mask;
}

bool WriteFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode) {
  android::base::unique_fd fd = OpenFileForWrite(host_path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  return fd.ok() && android::base::WriteFully(fd, content.data(), content.size());
}

bool AppendFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode) {
  android::base::unique_fd fd = OpenFileForWrite(host_path, O_WRONLY | O_CREAT | O_APPEND, mode);
  return fd.ok() && android::base::WriteFully(fd, content.data(), content.size());
}

bool ReplaceFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = host_path + ".tmp." + std::to_string(getpid()) + "." +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  android::base::unique_fd fd = OpenFileForWrite(temp, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, mode);
  if (!fd.ok()) return false;
  if (!android::base::WriteFully(fd, content.data(), content.size()) || fsync(fd.get()) != 0 ||
      rename(temp.c_str(), host_path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

std::optional<off_t> RegularFileSize(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

}  // namespace norrel_modem::corvane_platform_core
