#include "corvane_platform/aidl/native/fs_operation.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/aidl/native/request_fields.h"
#include "corvane_platform/core/file_access.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_protobuf/encoder.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform::fs_operation {
namespace {

namespace fs = std::filesystem;
using corvane::EscapeForLog;
using corvane_platform_core::FileAccess;
namespace file_access = corvane_platform_core;

constexpr file_access::FileCaller kCaller = file_access::FileCaller::kRadioFiles;

constexpr uint32_t kClaimErrorField = 2;
constexpr uint32_t kClearErrorField = 1;

// The path without a trailing separator ("/a/b/" and "/a/b" compare equal).
fs::path WithoutTrailingSeparator(fs::path path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Ends the call with `status` and, unless OK, the error text in `field`.
void Answer(pw::rpc::RawUnaryResponder& responder, uint32_t field, pw::Status status,
            std::string_view error = {}) {
  std::array<std::byte, FsOperationService::kResponseBufferSize> buffer{};
  pw::protobuf::MemoryEncoder encoder(buffer);
  if (!error.empty()) {
    // A long path in the text is cut so the answer still fits its buffer.
    encoder.WriteString(field, error.substr(0, FsOperationService::kResponseBufferSize - 6))
        .IgnoreError();
  }
  responder.Finish(pw::ConstByteSpan(buffer.data(), encoder.size()), status).IgnoreError();
}

// Copies a regular file without following a link at either end: a link among the sources is
// refused before this is called, one planted at the target makes the open fail (ELOOP). 0 or the
// errno.
int CopyFileNoFollow(const fs::path& from, const fs::path& to) {
  struct stat source {};
  android::base::unique_fd in =
      corvane_platform_core::OpenRegularFileNoFollow(from.string(), O_RDONLY, &source);
  if (!in.ok()) return errno;
  android::base::unique_fd out =
      corvane_platform_core::OpenFileForWrite(to.string(), O_WRONLY | O_CREAT, 0600);
  if (!out.ok()) return errno;
  struct stat target {};
  if (fstat(out.get(), &target) != 0) return errno;
  // A file cannot be copied onto itself; truncating it would lose it.
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return EEXIST;
  if (ftruncate(out.get(), 0) != 0) return errno;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = TEMP_FAILURE_RETRY(read(in.get(), buffer.data(), buffer.size()));
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = TEMP_FAILURE_RETRY(write(out.get(), buffer.data() + done, n - done));
      if (w < 0) return errno;
      done += w;
    }
  }
}

// The entries of a directory, in the directory's order.
bool ListDirectory(const fs::path& dir, std::vector<fs::directory_entry>& entries,
                   std::error_code& ec) {
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  return !ec;
}

// Whether the table lets a client do `rights` to the entry at `host`, which `st` (its lstat)
// describes.
bool PermitsEntry(const FileAccess& access, unsigned rights, const fs::path& host,
                  const struct stat& st) {
  const std::optional<std::string> device = file_access::DevicePathOfHost(host.string());
  return device && access.AllowsFile(kCaller, rights, *device, st);
}

// Whether the table lets a client do `rights` to the entry at `host` as it is now (itself, never a
// link's target; a missing entry is judged by its name).
bool Permits(const FileAccess& access, unsigned rights, const fs::path& host) {
  struct stat st {};
  if (lstat(host.c_str(), &st) == 0) return PermitsEntry(access, rights, host, st);
  if (errno != ENOENT) return false;
  const std::optional<std::string> device = file_access::DevicePathOfHost(host.string());
  return device && access.Allows(kCaller, rights, *device);
}

// Removes `path` and everything below it but what the table keeps from a client (the daemon's
// own files): those stay, and so do the folders holding them, without an error.
bool RemoveAllowed(const FileAccess& access, const fs::path& path, std::error_code& ec) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    ec.assign(errno, std::generic_category());
    return false;
  }
  if (!PermitsEntry(access, file_access::kFileDelete, path, st)) return true;
  if (S_ISDIR(st.st_mode)) {
    std::vector<fs::directory_entry> entries;
    if (!ListDirectory(path, entries, ec)) return false;
    for (const fs::directory_entry& entry : entries) {
      if (!RemoveAllowed(access, entry.path(), ec)) return false;
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      return false;
    }
    return true;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  return true;
}

}  // namespace

bool IsSafeSubpath(const fs::path& root, const fs::path& relative, fs::path& resolved) {
  std::error_code ec;
  const fs::path candidate = fs::weakly_canonical(root / relative, ec);
  if (ec) return false;
  const fs::path resolved_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const std::string result = WithoutTrailingSeparator(candidate).string();
  std::string prefix = WithoutTrailingSeparator(resolved_root).string();
  if (result != prefix) {
    if (prefix.back() != '/') prefix += '/';
    if (!result.starts_with(prefix)) return false;
  }
  resolved = result;
  return true;
}

int ChangeModeNoFollow(const char* path, unsigned mode) {
  return fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
}

FsOperationService::FsOperationService(std::string_view root, ModeChange mode_change,
                                       const FileAccess* access)
    : pw::rpc::Service(kFsOperationServiceId, kMethods),
      root_(root),
      host_root_(corvane::RootPath(root)),
      mode_change_(std::move(mode_change)),
      access_(access) {}

bool FsOperationService::Resolve(std::string_view client_path, fs::path& resolved) const {
  // An absolute path is a device path: it lives below CORVANE_ROOT like the root does.
  const fs::path relative = client_path.starts_with('/') ? fs::path(corvane::RootPath(client_path))
                                                         : fs::path(std::string(client_path));
  return IsSafeSubpath(host_root_, relative, resolved);
}

void FsOperationService::ClaimRadioFiles(pw::ConstByteSpan request,
                                         pw::rpc::RawUnaryResponder& responder) {
  auto fail = [&](pw::Status status, const std::string& text, bool error_level = true) {
    if (error_level) {
      LOG(ERROR) << "[FsOperation] " << EscapeForLog(text);
    } else {
      LOG(INFO) << "[FsOperation] " << EscapeForLog(text);
    }
    Answer(responder, kClaimErrorField, status, text);
  };
  const pw::Result<std::string_view> source_field = native::FindLastString(request, 1);
  const pw::Result<std::string_view> destination_field = native::FindLastString(request, 2);
  if (!source_field.ok() && !destination_field.ok()) {
    return fail(pw::Status::InvalidArgument(), "Invalid source and destination folders");
  }
  if (!source_field.ok()) return fail(pw::Status::InvalidArgument(), "Invalid source folder");
  if (!destination_field.ok()) {
    return fail(pw::Status::InvalidArgument(), "Invalid destination folder");
  }
  fs::path source;
  fs::path destination;
  if (!Resolve(*source_field, source) || !Resolve(*destination_field, destination)) {
    return fail(pw::Status::PermissionDenied(), "Path traversal attempt detected");
  }
  std::error_code ec;
  const bool source_is_dir = fs::is_directory(source, ec);
  const bool destination_is_dir = fs::is_directory(destination, ec);
  if (!source_is_dir || !destination_is_dir) {
    return fail(pw::Status::InvalidArgument(),
                source_is_dir        ? "Destination folder is not a directory"
                : destination_is_dir ? "Source folder is not a directory"
                                     : "Source folder and destination folder are not directories");
  }
  LOG(INFO) << "[FsOperation] ClaimRadioFiles called: source_folder="
            << EscapeForLog(source.string())
            << ", destination_folder=" << EscapeForLog(destination.string());

  std::vector<fs::directory_entry> listed;
  if (!ListDirectory(source, listed, ec)) {
    return fail(pw::Status::Internal(), "Failed to list source folder: " + ec.message());
  }
  // The daemon's own files are skipped, as sources and as targets: never copied, copied over,
  // re-moded or removed.
  const FileAccess& access = file_access::FileAccessOr(access_);
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_entry& entry : listed) {
    if (Permits(access, file_access::kFileRead | file_access::kFileDelete, entry.path()) &&
        Permits(access, file_access::kFileWrite, destination / entry.path().filename())) {
      entries.push_back(entry);
    }
  }
  // Nothing is copied while any entry is a link: reading through it could reach outside the root.
  for (const fs::directory_entry& entry : entries) {
    if (!entry.is_symlink(ec)) continue;
    fs::path target;
    if (!IsSafeSubpath(host_root_, entry.path(), target)) {
      return fail(pw::Status::PermissionDenied(), "Path traversal attempt detected");
    }
    return fail(pw::Status::PermissionDenied(),
                "Symbolic links are not claimed: " + entry.path().filename().string());
  }
  for (const fs::directory_entry& entry : entries) {
    const fs::path target = destination / entry.path().filename();
    // A sub-directory is not copied; its mode change below then fails.
    if (!entry.is_directory(ec)) {
      if (const int error = CopyFileNoFollow(entry.path(), target); error != 0) {
        return fail(pw::Status::Internal(), "Failed to move file : " + std::to_string(error),
                    false);
      }
    }
    if (mode_change_(target.c_str(), kClaimedFileMode) != 0) {
      return fail(pw::Status::PermissionDenied(), "Failed to set permissions on " + target.string(),
                  false);
    }
  }
  for (const fs::directory_entry& entry : entries) {
    LOG(INFO) << "[FsOperation] Clearing source folder";
    if (!RemoveAllowed(access, entry.path(), ec)) {
      return fail(pw::Status::Internal(),
                  "Failed to clear source folder contents: " + ec.message());
    }
  }
  LOG(INFO) << "[FsOperation] Claimed radio files. Sending response back for ClaimRadioFiles";
  Answer(responder, kClaimErrorField, pw::OkStatus());
}

void FsOperationService::ClearRadioFiles(pw::ConstByteSpan request,
                                         pw::rpc::RawUnaryResponder& responder) {
  auto fail = [&](pw::Status status, const std::string& text) {
    LOG(ERROR) << "[FsOperation] " << EscapeForLog(text);
    Answer(responder, kClearErrorField, status, text);
  };
  const pw::Result<std::string_view> path_field = native::FindLastString(request, 1);
  if (!path_field.ok()) return fail(pw::Status::InvalidArgument(), "Invalid relative path");
  fs::path path;
  if (!Resolve(*path_field, path)) {
    return fail(pw::Status::PermissionDenied(), "Path traversal attempt detected");
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return fail(pw::Status::InvalidArgument(), "Path is not a directory");
  }
  LOG(INFO) << "[FsOperation] ClearRadioFiles called: path=" << EscapeForLog(path.string());
  std::vector<fs::directory_entry> entries;
  if (!ListDirectory(path, entries, ec)) {
    return fail(pw::Status::Internal(), "Failed to clear directory contents: " + ec.message());
  }
  // Links are removed, never what they point to; the daemon's own files stay.
  const FileAccess& access = file_access::FileAccessOr(access_);
  for (const fs::directory_entry& entry : entries) {
    if (!RemoveAllowed(access, entry.path(), ec)) {
      return fail(pw::Status::Internal(), "Failed to clear directory contents: " + ec.message());
    }
  }
  LOG(INFO) << "[FsOperation] Cleared files. Sending response back for ClearRadioFiles";
  Answer(responder, kClearErrorField, pw::OkStatus());
}

FsOperationService& GetFsOperationInstance() {
  static pw::NoDestructor<FsOperationService> instance(kRadioRoot);
  return *instance;
}

}  // namespace norrel_modem::corvane_platform::fs_operation
