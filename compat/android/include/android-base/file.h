#pragma once

// Whole-file and whole-buffer I/O. Unless follow_symlinks is true, a symbolic link as the final
// path component is refused (the open fails with ELOOP).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "android-base/unique_fd.h"

namespace android {
namespace base {

// A read that fails part way returns false and leaves the bytes read before it in `content`.
bool ReadFdToString(borrowed_fd fd, std::string* content);
bool ReadFileToString(const std::string& path, std::string* content, bool follow_symlinks = false);

bool WriteStringToFd(std::string_view content, borrowed_fd fd);
// Creates or truncates the file (mode 0666 before the umask). A failed write removes the file.
bool WriteStringToFile(const std::string& content, const std::string& path,
                       bool follow_symlinks = false);
// As above, then sets the mode and the owner on the open file; any failure removes the file.
bool WriteStringToFile(const std::string& content, const std::string& path, mode_t mode,
                       uid_t owner, gid_t group, bool follow_symlinks = false);

// Reads or writes exactly byte_count bytes, retrying short transfers and EINTR. A read that meets
// the end of the file first fails with errno 0.
bool ReadFully(borrowed_fd fd, void* data, size_t byte_count);
bool WriteFully(borrowed_fd fd, const void* data, size_t byte_count);

// True when the file is gone afterwards (also when it never existed); refuses directories.
bool RemoveFileIfExists(const std::string& path, std::string* err = nullptr);

bool Readlink(const std::string& path, std::string* result);
bool Realpath(const std::string& path, std::string* result);

std::string Basename(const std::string& path);
std::string Dirname(const std::string& path);

}  // namespace base
}  // namespace android
