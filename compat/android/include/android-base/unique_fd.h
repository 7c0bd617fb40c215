#pragma once

// Owning and borrowing file descriptor wrappers.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace android {
namespace base {

// Owns a file descriptor and closes it when destroyed or reset; errno is preserved across the
// close.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }

  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  void reset(int new_fd = -1) {
    if (fd_ >= 0 && fd_ != new_fd) {
      int saved_errno = errno;
      ::close(fd_);
      errno = saved_errno;
    }
    fd_ = new_fd;
  }

  int get() const { return fd_; }
  operator int() const { return get(); }  // NOLINT: implicit, as the platform's type
  bool ok() const { return fd_ >= 0; }

  [[nodiscard]] int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A file descriptor parameter that accepts an int or a unique_fd without taking ownership.
class borrowed_fd {
 public:
  borrowed_fd(int fd) : fd_(fd) {}                       // NOLINT: implicit
  borrowed_fd(const unique_fd& ufd) : fd_(ufd.get()) {}  // NOLINT: implicit
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates a pipe; both ends close-on-exec unless flags say otherwise.
inline bool Pipe(unique_fd* read, unique_fd* write, int flags = O_CLOEXEC) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return false;
  read->reset(fds[0]);
  write->reset(fds[1]);
  return true;
}

}  // namespace base
}  // namespace android
