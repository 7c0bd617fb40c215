#include "android-base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace android {
namespace base {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file left half written would read as valid data later.
bool CleanUpAfterFailedWrite(const std::string& path) {
  int saved_errno = errno;
  unlink(path.c_str());
  errno = saved_errno;
  return false;
}

}  // namespace

bool ReadFdToString(borrowed_fd fd, std::string* content) {
  content->clear();
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && st.st_size > 0)
    content->reserve(static_cast<size_t>(st.st_size));
  char buf[BUFSIZ];
  while (true) {
    ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content->append(buf, static_cast<size_t>(n));
  }
}

bool ReadFileToString(const std::string& path, std::string* content, bool follow_symlinks) {
  content->clear();
  int flags = O_RDONLY | O_CLOEXEC | (follow_symlinks ? 0 : O_NOFOLLOW);
  unique_fd fd(OpenRetrying(path.c_str(), flags));
  if (!fd.ok()) return false;
  return ReadFdToString(fd, content);
}

bool WriteStringToFd(std::string_view content, borrowed_fd fd) {
  return WriteFully(fd, content.data(), content.size());
}

bool WriteStringToFile(const std::string& content, const std::string& path, bool follow_symlinks) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_symlinks ? 0 : O_NOFOLLOW);
  unique_fd fd(OpenRetrying(path.c_str(), flags, 0666));
  if (!fd.ok()) return false;
  return WriteStringToFd(content, fd) || CleanUpAfterFailedWrite(path);
}

bool WriteStringToFile(const std::string& content, const std::string& path, mode_t mode,
                       uid_t owner, gid_t group, bool follow_symlinks) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_symlinks ? 0 : O_NOFOLLOW);
  unique_fd fd(OpenRetrying(path.c_str(), flags, mode));
  if (!fd.ok()) return false;
  // Set on the descriptor, so a file swapped in under the same name is never touched.
  if (fchmod(fd, mode) != 0) return CleanUpAfterFailedWrite(path);
  if (fchown(fd, owner, group) != 0) return CleanUpAfterFailedWrite(path);
  return WriteStringToFd(content, fd) || CleanUpAfterFailedWrite(path);
}

bool ReadFully(borrowed_fd fd, void* data, size_t byte_count) {
  auto* p = static_cast<char*>(data);
  while (byte_count > 0) {
    ssize_t n = read(fd.get(), p, byte_count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;
      return false;
    }
    p += n;
    byte_count -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(borrowed_fd fd, const void* data, size_t byte_count) {
  const auto* p = static_cast<const char*>(data);
  while (byte_count > 0) {
    ssize_t n = write(fd.get(), p, byte_count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    byte_count -= static_cast<size_t>(n);
  }
  return true;
}

bool RemoveFileIfExists(const std::string& path, std::string* err) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    if (err != nullptr) *err = strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (err != nullptr) *err = "is a directory";
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    if (err != nullptr) *err = strerror(errno);
    return false;
  }
  return true;
}

bool Readlink(const std::string& path, std::string* result) {
  result->clear();
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      result->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool Realpath(const std::string& path, std::string* result) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  result->assign(resolved);
  free(resolved);
  return true;
}

std::string Basename(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Dirname(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  p.resize(slash);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.empty() ? "/" : p;
}

}  // namespace base
}  // namespace android
