#include "corvane_platform/core/safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "android-base/file.h"
#include "android-base/logging.h"
#include "corvane/file_open.h"
#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {

namespace {

android::base::unique_fd OpenRegularAt(int dir_fd, const std::string& name, int flags,
                                       mode_t create_mode, struct stat* st) {
  return android::base::unique_fd(
      corvane::OpenRegularFileAt(dir_fd, name.c_str(), flags, create_mode, st));
}

mode_t ReadUmask() {
  std::string status;
  mode_t mask = 022;
  if (ReadKernelFile("/proc/self/status", kKernelFileBound, &status)) {
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  return mask;
}

}  // namespace

android::base::unique_fd OpenRegularFileNoFollow(const std::string& host_path, int flags,
                                                 struct stat* st) {
  return OpenRegularAt(AT_FDCWD, host_path, (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW, 0, st);
}

android::base::unique_fd OpenRegularFile(const std::string& host_path, int flags, struct stat* st) {
  return OpenRegularAt(AT_FDCWD, host_path, flags & ~(O_CREAT | O_EXCL), 0, st);
}

android::base::unique_fd OpenFileForWrite(const std::string& host_path, int flags, mode_t mode) {
  return OpenFileForWriteAt(AT_FDCWD, host_path, flags, mode);
}

android::base::unique_fd OpenFileForWriteAt(int dir_fd, const std::string& name, int flags,
                                            mode_t mode) {
  struct stat st {};
  android::base::unique_fd fd = OpenRegularAt(dir_fd, name, flags | O_NOFOLLOW, mode, &st);
  if (fd.ok() && (st.st_mode & 07777) != mode && fchmod(fd.get(), mode) != 0) {
    // A file someone else owns keeps its mode; what is written matters more.
    PLOG(WARNING) << "Cannot set mode " << std::oct << mode << std::dec << " on " << name;
  }
  return fd;
}

mode_t ModeUnderUmask(mode_t mode) {
  static const mode_t mask = ReadUmask();
  return mode & ~mask;
}

std::optional<off_t> RegularFileSize(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

// ---- Files below a fixed base directory ------------------------------------------------------

namespace {

std::atomic<bool> force_walk{false};
// Cleared once the kernel answers ENOSYS: it stays without openat2 for the process's life.
std::atomic<bool> kernel_has_openat2{true};
std::atomic<bool> answer_enosys{false};

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The components of a relative name; false for an absolute name or one PathComponents refuses.
bool SplitName(std::string_view name, std::vector<std::string>& components) {
  if (name.starts_with('/')) return false;
  std::optional<std::vector<std::string>> split = PathComponents(name);
  if (!split) return false;
  components = std::move(*split);
  return true;
}

// SplitName with errno set on failure: EXDEV for a refused name, ENOENT for an empty one unless
// `allow_empty` (a directory name, where empty is the base itself).
bool SplitNameOrFail(std::string_view name, std::vector<std::string>& components,
                     bool allow_empty = false) {
  if (!SplitName(name, components)) {
    errno = EXDEV;
    return false;
  }
  if (components.empty() && !allow_empty) {
    errno = ENOENT;
    return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& components, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += components[i];
  }
  return joined;
}

android::base::unique_fd Duplicate(int fd) {
  return android::base::unique_fd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// openat2 of `path` below `dir_fd`; -1 with ENOSYS on a kernel without it. A rename elsewhere
// while ".." is resolved makes the kernel answer EAGAIN: that is tried again a few times.
int Openat2(int dir_fd, const std::string& path, int flags, mode_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = resolve;
  long fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = answer_enosys.load(std::memory_order_relaxed)
             ? (errno = ENOSYS, -1L)
             : syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof(how));
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  if (fd < 0 && errno == ENOSYS) kernel_has_openat2.store(false, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// Opens the components [0, count) below `base_fd` as a directory, following no link. With
// `create`, missing directories are made.
android::base::unique_fd WalkDirectories(int base_fd, const std::vector<std::string>& components,
                                         std::size_t count, bool create) {
  android::base::unique_fd dir = Duplicate(base_fd);
  for (std::size_t i = 0; i < count && dir.ok(); ++i) {
    const char* name = components[i].c_str();
    if (create && mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) {
      return android::base::unique_fd();
    }
    dir.reset(corvane::OpenDirectoryAt(dir.get(), name, O_PATH | O_NOFOLLOW));
  }
  return dir;
}

// The directory that holds the last component of `components`, opened without following links.
android::base::unique_fd OpenParent(int base_fd, const std::vector<std::string>& components) {
  const std::size_t count = components.size() - 1;
  if (count == 0) return Duplicate(base_fd);
  if (UsesOpenat2()) {
    android::base::unique_fd dir(Openat2(base_fd, Join(components, count), kDirectoryFlags, 0,
                                         RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
    if (dir.ok() || errno != ENOSYS) return dir;
  }
  return WalkDirectories(base_fd, components, count, /*create=*/false);
}

// A file name below a base: its directory, opened, and its last component.
struct ParentAndLeaf {
  android::base::unique_fd parent;
  std::string leaf;
};

// False (errno set) when the name is refused or its directory cannot be opened.
bool OpenParentOf(int base_fd, std::string_view name, ParentAndLeaf& out) {
  std::vector<std::string> components;
  if (!SplitNameOrFail(name, components)) return false;
  out.parent = OpenParent(base_fd, components);
  out.leaf = components.back();
  return out.parent.ok();
}

// ---- Read-only bases of the platform ("/vendor/...") ----
//
// The platform lays these out itself, and on a phone without a vendor partition "/vendor" is a
// link: links above such a base are resolved as the platform resolves them, with the root as "/".
// The base's own last component, and everything below it, follow the rules of every base.

constexpr int kMaxLinksFollowed = 40;

bool IsReadOnlyPlatformBase(std::string_view device_dir) {
  return device_dir == "vendor" || device_dir.starts_with("vendor/");
}

// Opens the directory `path` below `root_fd` as though `root_fd` were "/": a link's absolute
// target starts again at it and ".." never climbs above it, so no link leads out of the root.
android::base::unique_fd OpenDirectoryInRoot(int root_fd, const std::string& path) {
  if (UsesOpenat2()) {
    android::base::unique_fd dir(Openat2(root_fd, path, kDirectoryFlags, 0, RESOLVE_IN_ROOT));
    if (dir.ok() || errno != ENOSYS) return dir;
  }
  // The same by hand: the directories reached so far, innermost last.
  std::vector<android::base::unique_fd> reached;
  reached.push_back(Duplicate(root_fd));
  std::vector<std::string> pending;  // components still to resolve, next one last
  auto push_components = [&pending](std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
      const std::size_t slash = text.find('/');
      parts.emplace_back(text.substr(0, slash));
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  int links = 0;
  while (!pending.empty() && reached.back().ok()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (reached.size() > 1) reached.pop_back();
      continue;
    }
    struct stat st {};
    if (fstatat(reached.back().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return android::base::unique_fd();
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(reached.back().get(), name.c_str(), target, sizeof(target));
      if (++links > kMaxLinksFollowed || n <= 0 || static_cast<std::size_t>(n) >= sizeof(target)) {
        errno = ELOOP;
        return android::base::unique_fd();
      }
      if (target[0] == '/') reached.resize(1);
      push_components(std::string_view(target, static_cast<std::size_t>(n)));
      continue;
    }
    reached.push_back(android::base::unique_fd(
        corvane::OpenDirectoryAt(reached.back().get(), name.c_str(), O_PATH | O_NOFOLLOW)));
  }
  return std::move(reached.back());
}

// The base `device_dir` ("vendor/firmware/uecapconfig") below `root_fd`: its parent resolved in
// the root, the base itself opened without following a link.
android::base::unique_fd OpenPlatformBase(int root_fd, std::string_view device_dir) {
  std::vector<std::string> components;
  if (!SplitNameOrFail(device_dir, components)) return android::base::unique_fd();
  const android::base::unique_fd parent =
      components.size() == 1
          ? Duplicate(root_fd)
          : OpenDirectoryInRoot(root_fd, Join(components, components.size() - 1));
  if (!parent.ok()) return android::base::unique_fd();
  return android::base::unique_fd(
      corvane::OpenDirectoryAt(parent.get(), components.back().c_str(), O_PATH | O_NOFOLLOW));
}

}  // namespace

bool HasParentComponent(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::optional<std::vector<std::string>> PathComponents(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

bool UsesOpenat2() {
  return !force_walk.load(std::memory_order_relaxed) &&
         kernel_has_openat2.load(std::memory_order_relaxed);
}

void ForceComponentWalkForTesting(bool force) {
  force_walk.store(force, std::memory_order_relaxed);
}

void AnswerOpenat2WithEnosysForTesting(bool enosys) {
  answer_enosys.store(enosys, std::memory_order_relaxed);
  // As on a fresh process: the next openat2 call finds out again.
  kernel_has_openat2.store(true, std::memory_order_relaxed);
}

android::base::unique_fd OpenDirectoryBelow(int base_fd, std::string_view name, bool create) {
  std::vector<std::string> components;
  if (!SplitNameOrFail(name, components, /*allow_empty=*/true)) return android::base::unique_fd();
  if (!create && !components.empty() && UsesOpenat2()) {
    android::base::unique_fd dir(Openat2(base_fd, Join(components, components.size()),
                                         kDirectoryFlags, 0,
                                         RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
    if (dir.ok() || errno != ENOSYS) return dir;
  }
  return WalkDirectories(base_fd, components, components.size(), create);
}

android::base::unique_fd OpenBaseDirectory(std::string_view device_dir, bool create) {
  // The root itself may be reached through links (a test's temporary directory); below it, none,
  // except above a read-only base of the platform.
  const std::string root = corvane::RootDir();
  const android::base::unique_fd root_fd(
      corvane::OpenDirectoryAt(AT_FDCWD, root.empty() ? "/" : root.c_str(), O_PATH));
  if (!root_fd.ok()) return android::base::unique_fd();
  while (device_dir.starts_with('/')) device_dir.remove_prefix(1);
  if (!create && IsReadOnlyPlatformBase(device_dir)) {
    return OpenPlatformBase(root_fd.get(), device_dir);
  }
  return OpenDirectoryBelow(root_fd.get(), device_dir, create);
}

android::base::unique_fd OpenRegularBelow(int base_fd, std::string_view name, LinkPolicy links,
                                          int flags, struct stat* st) {
  flags &= ~(O_CREAT | O_EXCL);
  std::vector<std::string> components;
  if (!SplitNameOrFail(name, components)) return android::base::unique_fd();
  if (UsesOpenat2()) {
    const uint64_t resolve = links == LinkPolicy::kNone      ? RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
                             : links == LinkPolicy::kBeneath ? RESOLVE_BENEATH
                                                             : RESOLVE_IN_ROOT;
    android::base::unique_fd fd(Openat2(base_fd, Join(components, components.size()),
                                        corvane::RegularFileOpenFlags(flags), 0, resolve));
    if (fd.ok() || errno != ENOSYS) {
      return android::base::unique_fd(corvane::AcceptRegularFile(fd.release(), flags, st));
    }
  }
  const android::base::unique_fd parent = OpenParent(base_fd, components);
  if (!parent.ok()) return android::base::unique_fd();
  return OpenRegularAt(parent.get(), components.back(), flags | O_NOFOLLOW, 0, st);
}

FileBelow FileBelow::Open(int base_fd, std::string_view name, int flags, mode_t create_mode) {
  FileBelow file;
  ParentAndLeaf at;
  if (!OpenParentOf(base_fd, name, at)) return file;
  flags |= O_NOFOLLOW;
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
    file.fd_ = OpenRegularAt(at.parent.get(), at.leaf, flags, create_mode, nullptr);
    file.created_ = file.fd_.ok() && (flags & O_CREAT) != 0;
  } else {
    // Created or found: an exclusive create first tells which, a plain open takes what is there
    // (tried again when the file comes or goes between the two).
    for (int attempt = 0; attempt < 4 && !file.fd_.ok(); ++attempt) {
      file.fd_ = OpenRegularAt(at.parent.get(), at.leaf, flags | O_EXCL, create_mode, nullptr);
      file.created_ = file.fd_.ok();
      if (file.fd_.ok() || errno != EEXIST) break;
      file.fd_ = OpenRegularAt(at.parent.get(), at.leaf, flags & ~O_CREAT, 0, nullptr);
      if (file.fd_.ok() || errno != ENOENT) break;
    }
  }
  if (file.fd_.ok()) {
    file.parent_ = std::move(at.parent);
    file.leaf_ = std::move(at.leaf);
  }
  return file;
}

namespace {

// A file someone else owns keeps its mode; what was written matters more.
void SetModeOn(int fd, mode_t mode, std::string_view what) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode) return;
  if (fchmod(fd, mode) != 0) {
    PLOG(WARNING) << "Cannot set mode " << std::oct << mode << std::dec << " on "
                  << corvane::EscapeForLog(what);
  }
}

}  // namespace

void FileBelow::SetMode(mode_t mode) const {
  if (fd_.ok()) SetModeOn(fd_.get(), mode, leaf_);
}

void FileBelow::Discard() {
  if (fd_.ok() && created_) {
    // Only the file this open made: whatever now has its name is left alone.
    struct stat mine {};
    struct stat named {};
    if (fstat(fd_.get(), &mine) == 0 &&
        fstatat(parent_.get(), leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      unlinkat(parent_.get(), leaf_.c_str(), 0);
    }
  }
  fd_.reset();
  created_ = false;
}

std::optional<off_t> RegularFileSizeBelow(int base_fd, std::string_view name) {
  ParentAndLeaf at;
  struct stat st {};
  if (!OpenParentOf(base_fd, name, at) ||
      fstatat(at.parent.get(), at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return st.st_size;
}

int UnlinkBelow(int base_fd, std::string_view name) {
  ParentAndLeaf at;
  if (!OpenParentOf(base_fd, name, at)) return -1;
  return unlinkat(at.parent.get(), at.leaf.c_str(), 0);
}

int RenameBelow(int base_fd, std::string_view from, std::string_view to) {
  ParentAndLeaf source;
  ParentAndLeaf target;
  if (!OpenParentOf(base_fd, from, source) || !OpenParentOf(base_fd, to, target)) return -1;
  return renameat(source.parent.get(), source.leaf.c_str(), target.parent.get(),
                  target.leaf.c_str());
}

bool ReplaceFileBelow(int base_fd, std::string_view name, std::string_view content, mode_t mode) {
  return ReplaceFileBelow(base_fd, name, content, ReplaceOptions{.mode = mode}) ==
         ReplaceOutcome::kReplaced;
}

namespace {

// Random names collide only when planted at the fixed suffix of a test or by a one-in-2^72 chance:
// a few tries are plenty, and a directory that answers every name with EEXIST ends the write.
constexpr int kTemporaryNameTries = 8;

// The suffix the next temporary name takes, set by a test.
struct FixedSuffix {
  pw::sync::Mutex mutex;
  std::optional<std::string> next PW_GUARDED_BY(mutex);
};

FixedSuffix& fixed_suffix() {
  static pw::NoDestructor<FixedSuffix> fixed;
  return *fixed;
}

std::optional<std::string> TakeFixedSuffix() {
  FixedSuffix& fixed = fixed_suffix();
  std::lock_guard lock(fixed.mutex);
  return std::exchange(fixed.next, std::nullopt);
}

// Twelve characters of 6 random bits each (72 bits): no one outside can foretell the name, so no
// name planted beforehand can block the write. False (errno set) when the kernel gives no bytes.
bool RandomSuffix(std::string& suffix) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[9];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  suffix.clear();
  for (std::size_t i = 0; i < sizeof(bytes); i += 3) {
    const uint32_t bits = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) suffix += kAlphabet[(bits >> shift) & 63];
  }
  return true;
}

// A temporary name beside `leaf`: "<leaf>.tmp.<random suffix>" (too long for the file system when
// `leaf` nearly fills it). False (errno set) when no random suffix can be had.
bool TemporaryName(const std::string& leaf, std::string& name) {
  std::string suffix;
  if (std::optional<std::string> fixed = TakeFixedSuffix()) {
    suffix = std::move(*fixed);
  } else if (!RandomSuffix(suffix)) {
    return false;
  }
  name = leaf + ".tmp." + suffix;
  return true;
}

// Gives the new file `fd` the permission bits and owner of the replaced file `old`, as far as the
// daemon may: a write in place would have kept them.
void TakeOver(int fd, const struct stat& old) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Not root: the group may still be ours to give.
    fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  const mode_t mode = old.st_mode & 01777;
  if (fchmod(fd, mode) != 0) {
    PLOG(WARNING) << "Cannot set mode " << std::oct << mode << std::dec << " on a replacing file";
  }
}

// The write in place of ReplaceOptions::in_place_fallback: `target` is the existing file (open
// for writing), or not open when there is none.
ReplaceOutcome WriteInPlace(int parent, const std::string& leaf, android::base::unique_fd target,
                            const ReplaceOptions& options, const ContentWriter& write) {
  FileBelow created;
  struct stat st {};
  if (!target.ok()) {
    created = FileBelow::Open(parent, leaf, O_WRONLY | O_CREAT | O_EXCL, options.mode);
    if (!created.ok()) return ReplaceOutcome::kNotOpened;
  } else if (fstat(target.get(), &st) != 0) {
    return ReplaceOutcome::kNotWritten;
  } else if (st.st_nlink > 1) {
    // Written in place, the file behind every other name would change too (a hard link planted
    // to some other file).
    errno = EMLINK;
    return ReplaceOutcome::kNotWritten;
  } else if (ftruncate(target.get(), 0) != 0) {
    return ReplaceOutcome::kNotWritten;
  }
  const int fd = target.ok() ? target.get() : created.get();
  if (!write(fd)) {
    const int saved = errno;
    created.Discard();
    errno = saved;
    return ReplaceOutcome::kNotWritten;
  }
  if (!options.keep_existing) SetModeOn(fd, options.mode, leaf);
  return ReplaceOutcome::kReplaced;
}

}  // namespace

ReplaceOutcome ReplaceFileBelow(int base_fd, std::string_view name, const ReplaceOptions& options,
                                const ContentWriter& write) {
  ParentAndLeaf at;
  if (!OpenParentOf(base_fd, name, at)) return ReplaceOutcome::kNotOpened;
  const bool only_regular =
      options.only_regular || options.keep_existing || options.in_place_fallback;
  // The file replaced, opened as a write in place would open it: a link, anything but a regular
  // file, or a file the daemon may not write refuses the write.
  android::base::unique_fd target;
  struct stat old {};
  if (only_regular) {
    target = OpenRegularAt(at.parent.get(), at.leaf, O_WRONLY | O_NOFOLLOW, 0, &old);
    if (!target.ok() && errno != ENOENT) return ReplaceOutcome::kNotOpened;
  }
  // Created exclusively and through no link: whatever already has the name (planted, or a
  // one-in-2^72 match) is passed over for a fresh name and left as it is.
  FileBelow temp;
  std::string temp_name;
  for (int attempt = 0; attempt < kTemporaryNameTries && !temp.ok(); ++attempt) {
    if (!TemporaryName(at.leaf, temp_name)) return ReplaceOutcome::kNotOpened;
    temp = FileBelow::Open(at.parent.get(), temp_name, O_WRONLY | O_CREAT | O_EXCL, options.mode);
    if (!temp.ok() && errno != EEXIST) break;
  }
  if (!temp.ok()) {
    if (options.in_place_fallback && (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)) {
      return WriteInPlace(at.parent.get(), at.leaf, std::move(target), options, write);
    }
    // A full disk that has no room even for the new name fails as the write would have.
    return errno == ENOSPC || errno == EDQUOT ? ReplaceOutcome::kNotWritten
                                              : ReplaceOutcome::kNotOpened;
  }
  if (options.keep_existing && target.ok()) {
    TakeOver(temp.get(), old);
  } else if (!options.keep_existing) {
    temp.SetMode(options.mode);
  }
  target.reset();
  if (!write(temp.get()) || fsync(temp.get()) != 0 ||
      renameat(at.parent.get(), temp_name.c_str(), at.parent.get(), at.leaf.c_str()) != 0) {
    const int saved = errno;
    temp.Discard();
    errno = saved;
    return ReplaceOutcome::kNotWritten;
  }
  return ReplaceOutcome::kReplaced;
}

void FixNextTemporarySuffixForTesting(std::string suffix) {
  FixedSuffix& fixed = fixed_suffix();
  std::lock_guard lock(fixed.mutex);
  fixed.next = std::move(suffix);
}

ReplaceOutcome ReplaceFileBelow(int base_fd, std::string_view name, std::string_view content,
                                const ReplaceOptions& options) {
  return ReplaceFileBelow(base_fd, name, options, [content](int fd) {
    return android::base::WriteFully(fd, content.data(), content.size());
  });
}

namespace {

std::atomic<AppendWriteForTesting> append_write{nullptr};

// The file an append writes to, as the kernel knows it, whatever descriptor or name reaches it.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileIdentity&) const = default;
};

// The daemon's own appends to one file take turns, so that no append of the daemon falls between
// another's bytes and its length check. A file has an entry only while appends to it hold or wait
// for their turn.
class AppendTurns {
 public:
  static AppendTurns& Get() {
    static pw::NoDestructor<AppendTurns> turns;
    return *turns;
  }

  // Runs `append` in the file's turn.
  template <typename Append>
  bool Run(FileIdentity file, const Append& append) PW_LOCKS_EXCLUDED(mutex_) {
    Entry& entry = Enter(file);
    bool done = false;
    {
      std::lock_guard turn(entry.turn);
      done = append();
    }
    Leave(file);
    return done;
  }

  int Users(FileIdentity file) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(file);
    return it == entries_.end() ? 0 : it->second.users;
  }

 private:
  struct Entry {
    pw::sync::Mutex turn;
    int users = 0;  // under AppendTurns::mutex_
  };

  Entry& Enter(FileIdentity file) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[file];
    ++entry.users;
    return entry;
  }

  void Leave(FileIdentity file) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(file);
    if (--it->second.users == 0) entries_.erase(it);
  }

  pw::sync::Mutex mutex_;
  std::map<FileIdentity, Entry> entries_ PW_GUARDED_BY(mutex_);
};

bool AppendInTurn(int fd, const void* data, size_t size) {
  struct stat before {};
  if (fstat(fd, &before) != 0) return false;
  const AppendWriteForTesting write_for_testing = append_write.load(std::memory_order_relaxed);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = TEMP_FAILURE_RETRY(write_for_testing != nullptr
                                             ? write_for_testing(fd, bytes + done, size - done)
                                             : write(fd, bytes + done, size - done));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done == size) return true;
  const int saved = errno;
  // Only this append's bytes are taken back: a file that has grown or shrunk since is left alone.
  struct stat after {};
  if (done > 0 && fstat(fd, &after) == 0 &&
      after.st_size == before.st_size + static_cast<off_t>(done) &&
      ftruncate(fd, before.st_size) != 0) {
    PLOG(ERROR) << "Cannot take back a failed append";
  }
  errno = saved;
  return false;
}

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

bool AppendWhole(int fd, const void* data, size_t size) {
  const std::optional<FileIdentity> file = IdentityOf(fd);
  if (!file.has_value()) return false;
  return AppendTurns::Get().Run(*file, [&] { return AppendInTurn(fd, data, size); });
}

void SetAppendWriteForTesting(AppendWriteForTesting write) {
  append_write.store(write, std::memory_order_relaxed);
}

int AppendsToFileForTesting(int fd) {
  const std::optional<FileIdentity> file = IdentityOf(fd);
  return file.has_value() ? AppendTurns::Get().Users(*file) : 0;
}

bool ReadFileBelow(int base_fd, std::string_view name, std::size_t bound, std::string* content,
                   LinkPolicy links) {
  const android::base::unique_fd fd = OpenRegularBelow(base_fd, name, links, O_RDONLY);
  return fd.ok() && corvane::ReadToEnd(fd.get(), bound, content);
}

bool ReadConfigFile(std::string_view device_path, std::string* content) {
  const bool own = device_path.starts_with("/data/");
  return ReadFileAt(device_path, kConfigFileBound, content,
                    own ? LinkPolicy::kNone : LinkPolicy::kBeneath);
}

bool ReadHostFile(const std::string& host_path, std::size_t bound, std::string* content,
                  LinkPolicy links) {
  const std::size_t slash = host_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  const android::base::unique_fd dir_fd(corvane::OpenDirectoryAt(AT_FDCWD, dir.c_str(), O_PATH));
  return dir_fd.ok() && ReadFileBelow(dir_fd.get(), std::string_view(host_path).substr(slash + 1),
                                      bound, content, links);
}

bool ReadKernelFile(const std::string& host_path, std::size_t bound, std::string* content) {
  const android::base::unique_fd fd = OpenRegularFile(host_path, O_RDONLY);
  return fd.ok() && corvane::ReadToEnd(fd.get(), bound, content);
}

bool WriteFileBelow(int base_fd, std::string_view name, std::string_view content, mode_t mode) {
  FileBelow file = FileBelow::Open(base_fd, name, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file.ok() || !android::base::WriteFully(file.fd(), content.data(), content.size())) {
    return false;
  }
  file.SetMode(mode);
  return true;
}

FileInDirectory OpenDirectoryOf(std::string_view device_path) {
  const std::size_t slash = device_path.rfind('/');
  FileInDirectory file;
  if (slash == std::string_view::npos) {
    file.dir = OpenBaseDirectory("/");
    file.name = device_path;
  } else {
    file.dir = OpenBaseDirectory(device_path.substr(0, slash + 1));
    file.name = device_path.substr(slash + 1);
  }
  return file;
}

bool ReadFileAt(std::string_view device_path, std::size_t bound, std::string* content,
                LinkPolicy links) {
  const FileInDirectory at = OpenDirectoryOf(device_path);
  return at.ok() && ReadFileBelow(at.dir.get(), at.name, bound, content, links);
}

bool ReplaceFileBelowFromFd(int base_fd, std::string_view name, int source_fd, mode_t mode) {
  return ReplaceFileBelow(base_fd, name, ReplaceOptions{.mode = mode}, [source_fd](int fd) {
           std::vector<char> block(64 * 1024);
           for (;;) {
             const ssize_t n = TEMP_FAILURE_RETRY(read(source_fd, block.data(), block.size()));
             if (n < 0) return false;
             if (n == 0) return true;
             if (!android::base::WriteFully(fd, block.data(), static_cast<size_t>(n))) {
               return false;
             }
           }
         }) == ReplaceOutcome::kReplaced;
}

}  // namespace norrel_modem::corvane_platform_core
