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

// ---- Files below a fixed base directory ------------------------------------------------------
//
// Names that come from outside (the modem's file names and paths) are opened only below a base
// directory, and nothing these functions open lies outside it. Names are relative ("a" or
// "a/b"); an absolute name or a ".." component is refused with EXDEV before anything is opened.
// Where the kernel has openat2 (Linux 5.6 and later) it resolves the whole name; elsewhere each
// component is opened in turn without following links, which refuses every link, reads included.

// Whether `path` has a ".." component.
bool HasParentComponent(std::string_view path);

// How symbolic links in a name are resolved.
enum class LinkPolicy {
  // No link in any component (ELOOP): every write, and reads of the daemon's own files.
  kNone,
  // Links only while they stay below the base (EXDEV otherwise): reads served to the modem.
  kBeneath,
  // Links resolved as though the base were "/", so none can leave it: the remote file system,
  // whose base is the root itself.
  kInRoot,
};

// Opens the fixed directory `device_dir` ("/data/vendor/radio/mds/", or "/" for the root itself)
// below CORVANE_ROOT (or "/" when it is unset) for use as a base. No component below the root may
// be a symbolic link: a planted link is refused like one below the base. With `create`, missing
// directories are made (mode 0777 under the umask). errno tells the cause of a failure.
android::base::unique_fd OpenBaseDirectory(std::string_view device_dir, bool create = false);

// Opens the directory `name` below `base_fd` without following links; with `create`, missing
// directories are made on the way. An empty name opens the base again.
android::base::unique_fd OpenDirectoryBelow(int base_fd, std::string_view name, bool create);

// Opens the existing regular file `name` below `base_fd` (never creates one), as
// OpenRegularFileNoFollow does: non-blocking open, regular files only (EINVAL), O_TRUNC only once
// the file is known to be regular. `st`, when given, receives the file's status.
android::base::unique_fd OpenRegularBelow(int base_fd, std::string_view name, LinkPolicy links,
                                          int flags, struct stat* st = nullptr);

// A regular file below a base directory opened for writing, no link followed anywhere in its
// name. It knows whether this open created it, so a write that fails can take the new file back.
class FileBelow {
 public:
  // `flags`: O_WRONLY or O_RDWR with O_CREAT, O_TRUNC, O_APPEND, O_EXCL. A created file gets
  // `create_mode` under the umask; an existing file keeps its mode.
  static FileBelow Open(int base_fd, std::string_view name, int flags, mode_t create_mode);

  bool ok() const { return fd_.ok(); }
  int get() const { return fd_.get(); }
  const android::base::unique_fd& fd() const { return fd_; }
  bool created() const { return created_; }

  // Sets `mode` on the open file. A failure (a file someone else owns) is logged and is no
  // failure of the write: the content is what matters.
  void SetMode(mode_t mode) const;

  // After a failed write: closes the file and removes it when this open created it.
  void Discard();

 private:
  android::base::unique_fd fd_;
  android::base::unique_fd parent_;
  std::string leaf_;
  bool created_ = false;
};

// Size of the regular file `name` below `base_fd` (never a link's target); nullopt when it is
// missing or is not a regular file.
std::optional<off_t> RegularFileSizeBelow(int base_fd, std::string_view name);

// Removes the file `name` below `base_fd` (a link is removed itself, never its target). 0, or -1
// with errno.
int UnlinkBelow(int base_fd, std::string_view name);

// Renames `from` to `to`, both below `base_fd`. 0, or -1 with errno.
int RenameBelow(int base_fd, std::string_view from, std::string_view to);

// Replaces the file `name` below `base_fd` only once the new content is complete: a temporary
// file beside it is written, given `mode` and renamed over it. False (errno set) on failure, the
// old file whole and no temporary file left.
bool ReplaceFileBelow(int base_fd, std::string_view name, std::string_view content, mode_t mode);
// As above, with the content copied from `source_fd` (from its current position to its end) in
// blocks of bounded size, so a file of any size is never held in memory.
bool ReplaceFileBelowFromFd(int base_fd, std::string_view name, int source_fd, mode_t mode);

// Whether openat2 resolves names (false on kernels without it and while the walk is forced).
bool UsesOpenat2();

// Tests: resolve every name by the component walk, as on a kernel without openat2.
void ForceComponentWalkForTesting(bool force);

}  // namespace norrel_modem::corvane_platform_core
