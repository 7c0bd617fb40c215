#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norrel_modem::corvane_platform_core {

// The services that open paths an outsider (the modem, a binder client, a UMI client) names.
enum class FileCaller : uint8_t {
  kRemoteFileSystem,
  kFileOperation,  // the RPC service
  kLegacyFile,     // the legacy link's file requests
  kRadioFiles,     // fs_operation's claim and clear
  kLogDump,
};

// What a caller does to a file; rights are a mask of these. A move is a delete of its source and
// a write of its target; a mode change is a write.
enum FileRight : unsigned { kFileRead = 1u, kFileWrite = 2u, kFileDelete = 4u };
inline constexpr unsigned kNoFileRights = 0;
inline constexpr unsigned kAllFileRights = kFileRead | kFileWrite | kFileDelete;

// A row: a device path (a file, or a folder with everything below it) and what may be done there.
struct FileAccessRow {
  std::string path;
  unsigned rights = kNoFileRights;
  // The row holds for this caller alone; others see the rows around it.
  std::optional<FileCaller> only_for;
};

// One of the daemon's own files or folders: `path` is a device path, or a host path (a trace
// output named by its configuration) with `host_path`.
struct OwnFile {
  OwnFile(std::string path, unsigned rights = kNoFileRights, bool host_path = false)
      : path(std::move(path)), rights(rights), host_path(host_path) {}
  std::string path;
  unsigned rights;
  bool host_path;
};

// What each outsider may do where. Where rows overlap the narrowest wins (a caller's own row over
// a general one of the same depth); a path under no row gets `unlisted_rights`. The daemon's own
// files win over every row: they are matched by name and by identity (device and inode, taken at
// each check from the file as it is then), so no other spelling, link or hard link reaches them.
// Only the daemon's own files are matched by identity; the rows judge the name that is used.
class FileAccess {
 public:
  FileAccess(std::vector<FileAccessRow> rows, std::vector<OwnFile> own,
             unsigned unlisted_rights = kFileRead);

  // The read-only platform trees, "/dev" and "/sys" read; "/proc" nothing; "/data" and "/mnt"
  // everything.
  static std::vector<FileAccessRow> PlatformRows();

  // The rights the name alone gives ("//" and "/./" spellings are the same name; a ".."
  // component gets none).
  unsigned RightsByName(FileCaller caller, std::string_view device_path) const;
  // The rights of one of the daemon's own files `st` is, or kAllFileRights.
  unsigned RightsByIdentity(const struct stat& st) const;

  bool Allows(FileCaller caller, unsigned right, std::string_view device_path) const;
  // The name, and the file `st` describes.
  bool AllowsFile(FileCaller caller, unsigned right, std::string_view device_path,
                  const struct stat& st) const;
  // The name, and the file `name` below `dir_fd` as it is now (itself, never a link's target);
  // a missing file is judged by the name.
  bool AllowsAt(FileCaller caller, unsigned right, std::string_view device_path, int dir_fd,
                std::string_view name) const;
  // The name, and the open file `fd`.
  bool AllowsOpen(FileCaller caller, unsigned right, std::string_view device_path, int fd) const;
  // As AllowsOpen, and the place the file was reached at is judged too: a read that followed
  // links anywhere inside the root. A file whose place cannot be told is refused.
  bool AllowsReached(FileCaller caller, unsigned right, std::string_view device_path, int fd) const;

 private:
  struct Row {
    std::vector<std::string> components;
    unsigned rights;
    std::optional<FileCaller> only_for;
  };
  struct Own {
    std::vector<std::string> components;  // empty for a host path outside the root
    std::string device_path;              // for a device path, normalised
    std::string host_path;
    unsigned rights;
  };

  std::vector<Row> rows_;
  std::vector<Own> own_;
  unsigned unlisted_rights_;
};

// The device path of a host path below CORVANE_ROOT, or nothing when it lies outside.
std::optional<std::string> DevicePathOfHost(std::string_view host_path);

// The daemon's table: the one installed at start, else the platform rows alone. Checks read it at
// each call, so services built before the installation use it too.
const FileAccess& DaemonFileAccess();
// Installs the daemon's table, which must live as long as the process.
void InstallDaemonFileAccess(const FileAccess* access);

// The table a service was handed, or the daemon's.
inline const FileAccess& FileAccessOr(const FileAccess* access) {
  return access != nullptr ? *access : DaemonFileAccess();
}

}  // namespace norrel_modem::corvane_platform_core
