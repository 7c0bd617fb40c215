#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <string_view>

namespace corvane {

// Fills *address with "/proc/self/fd/<dir_fd>/<name>": the file `name` in the folder open as
// `dir_fd`, however long the folder's own path is. False (errno ENAMETOOLONG) when even that does
// not fit sun_path; a name is never cut.
bool SocketAddressIn(int dir_fd, std::string_view name, sockaddr_un* address, socklen_t* length);

// A Unix socket at a host path. A deep root makes paths longer than sun_path; such a path is
// reached through a descriptor of its folder, so it is never refused nor cut, and Unlink, Chmod
// and Lstat go through the same folder. A path that fits is used as it stands, as on the device.
class UnixSocketPath {
 public:
  explicit UnixSocketPath(std::string_view path);
  ~UnixSocketPath();
  UnixSocketPath(const UnixSocketPath&) = delete;
  UnixSocketPath& operator=(const UnixSocketPath&) = delete;

  // False when the address cannot be made (error() says why); the calls below then fail with that
  // errno, except Unlink, Chmod and Lstat when only the name is too long for the address.
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }

  // The system calls on the socket's path: 0, or -1 with errno set. Connect retries EINTR.
  int Bind(int fd) const;
  int Connect(int fd) const;
  int Unlink() const;
  int Chmod(mode_t mode) const;
  int Lstat(struct stat* st) const;

 private:
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  bool Fail() const;
  bool NoFile() const;

  std::string path_;
  std::string name_;  // set when reached through the folder
  int dir_fd_ = -1;
  int error_ = 0;
  sockaddr_un address_{};
  socklen_t length_ = 0;
};

}  // namespace corvane
