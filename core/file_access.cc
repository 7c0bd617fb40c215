#include "corvane_platform/core/file_access.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "corvane/file_open.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"

namespace norrel_modem::corvane_platform_core {
namespace {

bool IsPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How deep an own folder is searched for a file; the folders the daemon keeps are shallow.
constexpr int kOwnFolderDepth = 4;

// Whether `st` is an entry below the open directory `dir_fd` (links are entries, never followed).
bool FoundBelow(int dir_fd, const struct stat& st, int depth) {
  DIR* dir = corvane::OpenDirectoryStream(dir_fd, ".");
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat entry_st {};
    if (fstatat(dirfd(dir), entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (SameFile(entry_st, st)) {
      found = true;
    } else if (S_ISDIR(entry_st.st_mode) && depth > 1) {
      const android::base::unique_fd sub = OpenDirectoryBelow(dirfd(dir), name, false);
      found = sub.ok() && FoundBelow(sub.get(), st, depth - 1);
    }
  }
  closedir(dir);
  return found;
}

std::string CanonicalRoot() {
  const std::string root = corvane::RootDir();
  std::error_code ec;
  const std::string canonical = std::filesystem::canonical(root.empty() ? "/" : root, ec).string();
  return ec ? std::string() : canonical;
}

std::atomic<const FileAccess*> g_installed{nullptr};

}  // namespace

FileAccess::FileAccess(std::vector<FileAccessRow> rows, std::vector<OwnFile> own,
                       unsigned unlisted_rights)
    : unlisted_rights_(unlisted_rights) {
  for (FileAccessRow& row : rows) {
    if (std::optional<std::vector<std::string>> components = PathComponents(row.path)) {
      rows_.push_back({std::move(*components), row.rights, row.only_for});
    }
  }
  for (OwnFile& file : own) {
    Own entry{{}, {}, {}, file.rights};
    if (file.host_path) {
      entry.host_path = file.path;
      // Named below the root, it is refused by that name too.
      if (std::optional<std::string> device = DevicePathOfHost(file.path)) {
        entry.components = PathComponents(*device).value_or(std::vector<std::string>{});
      }
    } else {
      std::optional<std::vector<std::string>> components = PathComponents(file.path);
      if (!components || components->empty()) continue;  // the root itself is no own file
      entry.components = std::move(*components);
      for (const std::string& component : entry.components) entry.device_path += "/" + component;
    }
    own_.push_back(std::move(entry));
  }
}

std::vector<FileAccessRow> FileAccess::PlatformRows() {
  std::vector<FileAccessRow> rows;
  for (const char* tree :
       {"/vendor", "/system", "/odm", "/product", "/system_ext", "/dev", "/sys"}) {
    rows.push_back({tree, kFileRead, std::nullopt});
  }
  // Every process's environment and memory: no Part names a path there for an outsider.
  rows.push_back({"/proc", kNoFileRights, std::nullopt});
  for (const char* storage : {"/data", "/mnt"}) rows.push_back({storage, kAllFileRights, {}});
  return rows;
}

unsigned FileAccess::RightsByName(FileCaller caller, std::string_view device_path) const {
  const std::optional<std::vector<std::string>> path = PathComponents(device_path);
  if (!path) return kNoFileRights;
  for (const Own& own : own_) {
    if (!own.components.empty() && IsPrefix(own.components, *path)) return own.rights;
  }
  const Row* best = nullptr;
  for (const Row& row : rows_) {
    if (row.only_for && *row.only_for != caller) continue;
    if (!IsPrefix(row.components, *path)) continue;
    if (best == nullptr || row.components.size() > best->components.size() ||
        (row.components.size() == best->components.size() && row.only_for)) {
      best = &row;
    }
  }
  return best != nullptr ? best->rights : unlisted_rights_;
}

unsigned FileAccess::RightsByIdentity(const struct stat& st) const {
  for (const Own& own : own_) {
    // Taken now: a file the daemon made again since the last check has a new inode.
    const std::string host =
        own.host_path.empty() ? corvane::RootPath(own.device_path) : own.host_path;
    struct stat own_st {};
    if (lstat(host.c_str(), &own_st) != 0) continue;
    if (SameFile(own_st, st)) return own.rights;
    if (S_ISDIR(own_st.st_mode) && own_st.st_dev == st.st_dev && !own.device_path.empty()) {
      const android::base::unique_fd dir = OpenBaseDirectory(own.device_path);
      if (dir.ok() && FoundBelow(dir.get(), st, kOwnFolderDepth)) return own.rights;
    }
  }
  return kAllFileRights;
}

bool FileAccess::Allows(FileCaller caller, unsigned right, std::string_view device_path) const {
  return (RightsByName(caller, device_path) & right) == right;
}

bool FileAccess::AllowsFile(FileCaller caller, unsigned right, std::string_view device_path,
                            const struct stat& st) const {
  return Allows(caller, right, device_path) && (RightsByIdentity(st) & right) == right;
}

bool FileAccess::AllowsAt(FileCaller caller, unsigned right, std::string_view device_path,
                          int dir_fd, std::string_view name) const {
  if (!Allows(caller, right, device_path)) return false;
  struct stat st {};
  const std::string leaf(name.empty() ? std::string_view(".") : name);
  if (fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return (RightsByIdentity(st) & right) == right;
}

bool FileAccess::AllowsOpen(FileCaller caller, unsigned right, std::string_view device_path,
                            int fd) const {
  struct stat st {};
  return fstat(fd, &st) == 0 && AllowsFile(caller, right, device_path, st);
}

bool FileAccess::AllowsReached(FileCaller caller, unsigned right, std::string_view device_path,
                               int fd) const {
  if (!AllowsOpen(caller, right, device_path, fd)) return false;
  std::string place;
  if (!android::base::Readlink("/proc/self/fd/" + std::to_string(fd), &place)) return false;
  const std::optional<std::string> device_place = DevicePathOfHost(place);
  return device_place.has_value() && Allows(caller, right, *device_place);
}

std::optional<std::string> DevicePathOfHost(std::string_view host_path) {
  const std::string root = CanonicalRoot();
  if (root.empty() || !host_path.starts_with('/')) return std::nullopt;
  if (root == "/") return std::string(host_path);
  if (!host_path.starts_with(root)) return std::nullopt;
  const std::string_view rest = host_path.substr(root.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

const FileAccess& DaemonFileAccess() {
  if (const FileAccess* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  static const FileAccess* const platform = new FileAccess(FileAccess::PlatformRows(), {});
  return *platform;
}

void InstallDaemonFileAccess(const FileAccess* access) {
  g_installed.store(access, std::memory_order_release);
}

}  // namespace norrel_modem::corvane_platform_core
