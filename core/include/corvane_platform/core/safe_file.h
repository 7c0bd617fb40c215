#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The components of `path`, empty and "." ones dropped (so "//" and "/./" spell the same path);
// nothing when one is ".." or the path holds a NUL.
std::optional<std::vector<std::string>> PathComponents(std::string_view path);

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
// be a symbolic link: a planted link is refused like one below the base. The exception is a
// read-only base the platform lays out ("/vendor/..."), where "/vendor" itself may be a link: the
// components above such a base are resolved with the root as "/" (no link leads out of it), the
// base's own component still follows no link. With `create`, missing directories are made (mode
// 0777 under the umask). errno tells the cause of a failure.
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

  // After a failed write: closes the file and removes it when this open created it and its name
  // still leads to it (whatever has taken the name since is left alone).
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
// file beside it is written, given `mode` and renamed over it. Whatever is at the name (a link or
// a FIFO itself, never what it names; not a directory) is replaced. False (errno set) on failure,
// the old file whole and no temporary file left. ReplaceFileBelow with ReplaceOptions{mode}.
bool ReplaceFileBelow(int base_fd, std::string_view name, std::string_view content, mode_t mode);
// As above, with the content copied from `source_fd` (from its current position to its end) in
// blocks of bounded size, so a file of any size is never held in memory.
bool ReplaceFileBelowFromFd(int base_fd, std::string_view name, int source_fd, mode_t mode);

// How a whole-file write replaces what is at its name.
struct ReplaceOptions {
  // The new file's mode, set on it whatever the umask; with `keep_existing`, a new file's mode,
  // under the umask.
  mode_t mode = 0666;
  // Only a regular file the daemon may write (or nothing) is replaced: a link, anything else and
  // a file the daemon may not write refuse the write as an open of it would (kNotOpened; ELOOP,
  // EINVAL or EACCES). Without it whatever is at the name is replaced.
  bool only_regular = false;
  // The replaced file's permission bits (set-id bits dropped, as a write in place drops them) and
  // owner (where the daemon may set it) pass to the new file. Takes `only_regular`.
  bool keep_existing = false;
  // Where no temporary file can be made beside the target (the directory refuses the daemon a new
  // file, EACCES or EPERM, or the target's name leaves no room for a longer one), the file is
  // written in place instead, as a truncating open would: the old content is then lost if that
  // write fails. A target with more than one link is not written in place (the write fails,
  // kNotWritten with EMLINK, the file untouched): its other names would change too. Takes
  // `only_regular`.
  bool in_place_fallback = false;
};

// What a whole-file write came to. kNotOpened: the name, its directory or a file to write could
// not be opened (nothing changed). kNotWritten: the content could not be written whole (a full
// disk); the old file is whole unless it was written in place, and no partial new file is left.
enum class ReplaceOutcome { kReplaced, kNotOpened, kNotWritten };

// Writes the content to a descriptor; false (errno set) when it could not be written whole.
using ContentWriter = std::function<bool(int fd)>;

// Every write that replaces a whole file: `write` fills a temporary file beside the target (the
// same directory), which is synced and renamed over the target, so a full disk or a crash leaves
// the old file whole and no partial new file. The temporary is "<name>.tmp." and 12 characters
// from getrandom, created exclusively and through no link; a name already taken (a link, a FIFO,
// a directory, a file) is passed over for another and left as it is. A write that fails removes
// the temporary only while its name still leads to the file it created. errno tells the cause of
// a failure.
ReplaceOutcome ReplaceFileBelow(int base_fd, std::string_view name, const ReplaceOptions& options,
                                const ContentWriter& write);
ReplaceOutcome ReplaceFileBelow(int base_fd, std::string_view name, std::string_view content,
                                const ReplaceOptions& options);

// Tests: the next temporary name takes `suffix` in place of the random one.
void FixNextTemporarySuffixForTesting(std::string suffix);

// Every append: writes `size` bytes whole at the end of `fd` (opened with O_APPEND). A write that
// fails part way is taken back: the file is cut to the length it had before, but only when its
// length is still what this append left (fstat on the descriptor). False (errno of the failed
// write) on failure.
//
// The daemon's appends to one file (the same device and inode, through any descriptor or name)
// take turns, so among them a failed append leaves the file as it was. Another process is not
// held back, and when it appends to the same file at the same time:
// - bytes it writes between the length this append starts from (read before its first write)
//   and the length check make the length differ: nothing is cut, so its bytes stay, and so do the
//   bytes this append wrote (a retry then adds them again);
// - bytes it writes between the length check and the cut (two system calls apart) are cut with
//   this append's;
// - its bytes may fall between two writes of this append, which needs more than one only when a
//   write is cut short (a full disk, a file-size limit).
// Each write lands whole at the end of the file then current (O_APPEND), never over other bytes.
bool AppendWhole(int fd, const void* data, size_t size);

// Tests: AppendWhole writes through `write` (nullptr: the system call), so a test can make a write
// stop part way and add another writer's bytes where it likes.
using AppendWriteForTesting = ssize_t (*)(int fd, const void* data, size_t size);
void SetAppendWriteForTesting(AppendWriteForTesting write);

// Tests: how many appends of this process hold or wait for the turn of the file `fd` is open on.
int AppendsToFileForTesting(int fd);

// ---- Whole-file reads --------------------------------------------------------------------------
//
// Every file read whole names the largest it takes: a larger one is refused (EFBIG) as a file
// that cannot be read, and never more than the bound and one byte are read of it.

// Configuration files, module and enable lists, version files.
inline constexpr std::size_t kConfigFileBound = std::size_t{16} << 20;
// The daemon's own short state files (the pid file and its lock, the active-handler file).
inline constexpr std::size_t kStateFileBound = 4096;
// Small texts of the kernel ("/proc/<pid>/status", metrics), each a page or two.
inline constexpr std::size_t kKernelFileBound = std::size_t{1} << 20;

// Reads the regular file `name` below `base_fd` whole, without blocking (a FIFO, socket, device or
// directory is refused at once) and following links only as `links` allows. False (errno set)
// when it cannot be opened or read, or holds more than `bound` bytes (EFBIG).
bool ReadFileBelow(int base_fd, std::string_view name, std::size_t bound, std::string* content,
                   LinkPolicy links = LinkPolicy::kNone);

// A configuration file, list or version file at `device_path`, whole, at most kConfigFileBound:
// below "/data" (the daemon's own folders) no link is followed; elsewhere (the platform's and the
// modem image's files) only a link to a file beside it.
bool ReadConfigFile(std::string_view device_path, std::string* content);

// The same by a host path (the root already applied): the file's directory is opened as named,
// the file below it only as `links` allows.
bool ReadHostFile(const std::string& host_path, std::size_t bound, std::string* content,
                  LinkPolicy links);

// A file of the kernel by its host path ("/proc/self/status"): links followed ("/proc/self" is
// one), regular files only, never blocking, at most `bound` bytes.
bool ReadKernelFile(const std::string& host_path, std::size_t bound, std::string* content);

// Writes `content` whole into the file `name` below `base_fd` (created, or truncated in place),
// through no link and without blocking, and gives it `mode` whatever the umask. False (errno set)
// when it cannot be opened or written.
bool WriteFileBelow(int base_fd, std::string_view name, std::string_view content, mode_t mode);

// ---- The daemon's own files ------------------------------------------------------------------
//
// The files the daemon keeps for itself (the pid file and its lock, the active-handler file, the
// UART capture) are named by their device path and opened below their directory as every other
// file is: the directory is the base (no link in any component below the root), the file is then
// opened with the functions above.

// A device path ("/data/vendor/radio/corvane_platform_pid"; a path without a leading '/' is
// below the root all the same): its directory, opened as OpenBaseDirectory opens it, and its last
// component.
struct FileInDirectory {
  android::base::unique_fd dir;
  std::string name;
  bool ok() const { return dir.ok(); }
};
FileInDirectory OpenDirectoryOf(std::string_view device_path);

// ReadFileBelow of the file at `device_path`, below its own directory as the base: the daemon's
// own files follow no link; files of the platform or the modem's images take kBeneath, so a link
// to a file beside them is read and one that leads out of their directory is refused.
bool ReadFileAt(std::string_view device_path, std::size_t bound, std::string* content,
                LinkPolicy links = LinkPolicy::kNone);

// Whether openat2 resolves names (false on kernels without it and while the walk is forced).
bool UsesOpenat2();

// Tests: resolve every name by the component walk, as on a kernel without openat2.
void ForceComponentWalkForTesting(bool force);

// Tests: every openat2 call answers ENOSYS, as a kernel without it does. Each call also forgets an
// earlier ENOSYS, so that the next name resolved switches to the component walk again.
void AnswerOpenat2WithEnosysForTesting(bool enosys);

}  // namespace norrel_modem::corvane_platform_core
