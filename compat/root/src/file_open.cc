#include "corvane/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace corvane {
namespace {

// Closes `fd` keeping the errno that explains why it is given up.
int Refuse(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

// After an open made with O_NONBLOCK: blocking I/O again unless the caller asked otherwise.
bool RestoreBlocking(int fd, int flags) {
  if ((flags & O_NONBLOCK) != 0) return true;
  const int now = fcntl(fd, F_GETFL);
  return now >= 0 && fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == 0;
}

int Retry(int dir_fd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir_fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int RegularFileOpenFlags(int flags) { return (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK; }

int AcceptRegularFile(int fd, int flags, struct stat* st) {
  if (fd < 0) return -1;
  struct stat local {};
  if (st == nullptr) st = &local;
  if (fstat(fd, st) != 0) return Refuse(fd, errno);
  if (!S_ISREG(st->st_mode)) return Refuse(fd, EINVAL);
  if (!RestoreBlocking(fd, flags)) return Refuse(fd, errno);
  if ((flags & O_TRUNC) != 0) {
    if (ftruncate(fd, 0) != 0) return Refuse(fd, errno);
    st->st_size = 0;
  }
  return fd;
}

int OpenRegularFileAt(int dir_fd, const char* path, int flags, mode_t mode, struct stat* st) {
  return AcceptRegularFile(Retry(dir_fd, path, RegularFileOpenFlags(flags), mode), flags, st);
}

int OpenDirectoryAt(int dir_fd, const char* path, int flags) {
  return Retry(dir_fd, path, (flags & (O_PATH | O_NOFOLLOW)) | O_RDONLY | O_DIRECTORY | O_CLOEXEC,
               0);
}

DIR* OpenDirectoryStream(int dir_fd, const char* path, int flags) {
  const int fd = OpenDirectoryAt(dir_fd, path, flags & ~O_PATH);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) Refuse(fd, errno);
  return dir;
}

int OpenCharacterDevice(const char* path, int flags) {
  const int fd = Retry(AT_FDCWD, path, flags | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    // A link, a directory or a FIFO without a peer is no node either.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) errno = ENOENT;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(fd, errno);
  if (!S_ISCHR(st.st_mode)) return Refuse(fd, ENOENT);
  if (!RestoreBlocking(fd, flags)) return Refuse(fd, errno);
  return fd;
}

bool ReadToEnd(int fd, std::size_t bound, std::string* content) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > bound) {
    errno = EFBIG;
    return false;
  }
  std::string text;
  text.reserve(std::min(static_cast<std::size_t>(st.st_size), bound));
  char block[16 * 1024];
  for (;;) {
    // One byte past the bound tells a file that is too large from one that just fits.
    const std::size_t room = bound - text.size() + 1;
    const ssize_t n = read(fd, block, std::min(sizeof(block), room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (static_cast<std::size_t>(n) >= room) {
      errno = EFBIG;
      return false;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  *content = std::move(text);
  return true;
}

}  // namespace corvane
