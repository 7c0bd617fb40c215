#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "android-base/unique_fd.h"

namespace norrel_modem::corvane_platform_core {

// Every file the daemon creates or writes below the root is opened here. A symbolic link as the
// final component is refused (ELOOP), so a planted link can never redirect the write; anything
// but a regular file is refused too (EINVAL; a FIFO fails at once rather than blocking the
// caller). `mode` is set on the descriptor, so it reaches only the file that was opened, whatever
// the umask. `flags` takes O_WRONLY or O_RDWR with O_CREAT, O_TRUNC, O_APPEND, O_EXCL;
// O_NOFOLLOW and O_CLOEXEC are always added. errno tells the cause of a failure.
android::base::unique_fd OpenFileForWrite(const std::string& host_path, int flags, mode_t mode);

// The same for `name` in the directory `dir_fd` (AT_FDCWD for the current directory), for callers
// that walk a directory tree without following links.
android::base::unique_fd OpenFileForWriteAt(int dir_fd, const std::string& name, int flags,
                                            mode_t mode);

// Opens an existing file (never creates one) for what `flags` asks (O_RDONLY, O_WRONLY or O_RDWR,
// with O_TRUNC or O_APPEND) and refuses a symbolic link as the final component (ELOOP) and anything
// but a regular file (EINVAL): a driver's node or a file someone else owns, used as it is, its mode
// untouched. The open never blocks (a FIFO answers at once); O_NONBLOCK stays on the descriptor
// only when `flags` asks for it, O_TRUNC takes effect only once the file is known to be regular.
// `st`, when given, receives the file's status. errno tells the cause of a failure.
android::base::unique_fd OpenRegularFileNoFollow(const std::string& host_path, int flags,
                                                 struct stat* st = nullptr);

// The same for reads that have always followed a symbolic link to the file it names.
android::base::unique_fd OpenRegularFile(const std::string& host_path, int flags,
                                         struct stat* st = nullptr);

// `mode` reduced by the process's umask, for files whose mode follows it. The umask is read once,
// from /proc/self/status (so no thread ever sees it changed; 022 when it cannot be read): the
// daemon sets it at start, before any file is written, and never again.
mode_t ModeUnderUmask(mode_t mode);

// Creates or truncates the file and writes `content` whole. False (errno set) on any failure.
bool WriteFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode);

// Appends `content` whole, creating the file when it is missing.
bool AppendFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode);

// Replaces the file only once the new content is complete: writes a temporary file beside it and
// renames it over the target, so a failure leaves the old file whole.
bool ReplaceFileNoFollow(const std::string& host_path, std::string_view content, mode_t mode);

// Size of the file itself (lstat: a symbolic link is never followed); nullopt when the path is
// missing or is not a regular file. Rotation and size limits decide on this.
std::optional<off_t> RegularFileSize(const std::string& host_path);

}  // namespace norrel_modem::corvane_platform_core
