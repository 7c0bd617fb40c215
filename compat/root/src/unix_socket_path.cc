#include "corvane/unix_socket_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "corvane/file_open.h"

namespace corvane {
namespace {

socklen_t LengthOf(size_t path_size) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_size + 1);
}

}  // namespace

bool SocketAddressIn(int dir_fd, std::string_view name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const int n = std::snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%.*s",
                              dir_fd, static_cast<int>(name.size()), name.data());
  if (n < 0 || static_cast<size_t>(n) >= sizeof(address->sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  *length = LengthOf(static_cast<size_t>(n));
  return true;
}

UnixSocketPath::UnixSocketPath(std::string_view path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || path.find('\0') != std::string_view::npos) {
    error_ = EINVAL;
    return;
  }
  if (path.size() < sizeof(address_.sun_path)) {
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path.data(), path.size());
    length_ = LengthOf(path.size());
    return;
  }
  // Only a path too long for the address costs a descriptor: a short one still connects when the
  // process is out of descriptors.
  name_ = name;
  const std::string dir = slash == std::string_view::npos ? "."
                          : slash == 0                    ? "/"
                                                          : std::string(path.substr(0, slash));
  dir_fd_ = OpenDirectoryAt(AT_FDCWD, dir.c_str(), O_PATH);
  if (dir_fd_ < 0 || !SocketAddressIn(dir_fd_, name_, &address_, &length_)) error_ = errno;
}

UnixSocketPath::~UnixSocketPath() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool UnixSocketPath::Fail() const {
  if (error_ == 0) return false;
  errno = error_;
  return true;
}

bool UnixSocketPath::NoFile() const {
  if (error_ == 0 || dir_fd_ >= 0) return false;
  errno = error_;
  return true;
}

int UnixSocketPath::Bind(int fd) const {
  if (Fail()) return -1;
  return bind(fd, address(), length_);
}

int UnixSocketPath::Connect(int fd) const {
  if (Fail()) return -1;
  int result;
  do {
    result = connect(fd, address(), length_);
  } while (result != 0 && errno == EINTR);
  return result;
}

int UnixSocketPath::Unlink() const {
  if (NoFile()) return -1;
  return dir_fd_ >= 0 ? unlinkat(dir_fd_, name_.c_str(), 0) : unlink(path_.c_str());
}

int UnixSocketPath::Chmod(mode_t mode) const {
  if (NoFile()) return -1;
  return dir_fd_ >= 0 ? fchmodat(dir_fd_, name_.c_str(), mode, 0) : chmod(path_.c_str(), mode);
}

int UnixSocketPath::Lstat(struct stat* st) const {
  if (NoFile()) return -1;
  return dir_fd_ >= 0 ? fstatat(dir_fd_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW)
                      : lstat(path_.c_str(), st);
}

}  // namespace corvane
