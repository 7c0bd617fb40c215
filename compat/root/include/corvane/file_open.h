#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// The lowest layer of the one module that opens files and nodes: the daemon's safe-file module
// builds on it, and the stand-ins, which may not use the daemon's code, call it directly. No
// open here ever blocks: a FIFO, a device or a socket where a file was expected answers at once.
namespace corvane {

// Opens `path` (relative to `dir_fd`; AT_FDCWD for the working directory) as a regular file.
// O_CLOEXEC is always added; O_NOFOLLOW, O_CREAT, O_EXCL and `mode` are the caller's. Anything
// but a regular file is refused with EINVAL. O_TRUNC takes effect only once the file is known
// to be regular, and O_NONBLOCK stays on the descriptor only when `flags` asks for it. `st`,
// when given, receives the file's status. -1 with errno on failure.
int OpenRegularFileAt(int dir_fd, const char* path, int flags, mode_t mode = 0,
                      struct stat* st = nullptr);

// The two halves of OpenRegularFileAt, for an open made another way (openat2): the flags to open
// with for `flags`, and the check of the descriptor `fd` so opened (closed when refused).
int RegularFileOpenFlags(int flags);
int AcceptRegularFile(int fd, int flags, struct stat* st = nullptr);

// Opens the directory `path` below `dir_fd`. `flags` may add O_PATH and O_NOFOLLOW; O_DIRECTORY
// and O_CLOEXEC are always added, so anything but a directory fails with ENOTDIR before it is
// opened. -1 with errno on failure.
int OpenDirectoryAt(int dir_fd, const char* path, int flags = 0);

// A directory stream over OpenDirectoryAt(dir_fd, path, flags); nullptr with errno on failure.
DIR* OpenDirectoryStream(int dir_fd, const char* path, int flags = 0);

// Opens a device node: `path` must lead to a character device, opened without blocking; with
// O_NOFOLLOW in `flags` it must be one itself. Anything else, a FIFO or a regular file planted at
// the node's path included, fails with ENOENT, as a missing node does. O_NONBLOCK stays only when
// `flags` asks for it.
int OpenCharacterDevice(const char* path, int flags);

// Reads `fd` from its position to its end when that is at most `bound` bytes; EFBIG when there is
// more (nothing is kept). The size the file reports is not trusted: kernel files report a page
// or nothing whatever they hold. False with errno on failure.
bool ReadToEnd(int fd, std::size_t bound, std::string* content);

}  // namespace corvane
