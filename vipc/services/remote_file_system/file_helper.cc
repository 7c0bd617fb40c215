#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"

#include <android-base/logging.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"

namespace vems::remote_file_system {

using corvane::EscapeForLog;
namespace safe_file = norrel_modem::corvane_platform_core;

constexpr safe_file::FileCaller kCaller = safe_file::FileCaller::kRemoteFileSystem;

namespace {

// The root is the base of every path the modem names; the paths are relative to it.
android::base::unique_fd OpenRoot() { return safe_file::OpenBaseDirectory("/"); }

std::string_view BelowRoot(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

}  // namespace

pw::Result<android::base::unique_fd> OpenFile(std::string_view path, const FileAccess& access) {
  // Links resolve as on the device, where the root is "/": none leads out of the root, and the
  // table judges the file they lead to as well as the name.
  const android::base::unique_fd root = OpenRoot();
  android::base::unique_fd fd;
  if (root.ok() && access.Allows(kCaller, safe_file::kFileRead, path)) {
    fd = safe_file::OpenRegularBelow(root.get(), BelowRoot(path), safe_file::LinkPolicy::kInRoot,
                                     O_RDONLY);
    if (fd.ok() && !access.AllowsReached(kCaller, safe_file::kFileRead, path, fd.get())) {
      fd.reset();
    }
  }
  if (!fd.ok()) {
    LOG(ERROR) << "[RemoteFileSystem]Error getting file size";
    return pw::Status::NotFound();
  }
  return fd;
}

pw::Result<uint64_t> GetFileSize(const android::base::unique_fd& fd) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || st.st_size < 0) {
    LOG(ERROR) << "[RemoteFileSystem]Error getting file size";
    return pw::Status::NotFound();
  }
  return static_cast<uint64_t>(st.st_size);
}

pw::Status ReadFile(const android::base::unique_fd& fd, uint64_t offset, pw::ByteSpan out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = TEMP_FAILURE_RETRY(
        pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done)));
    if (n <= 0) {
      LOG(ERROR) << "[RemoteFileSystem] Failed to read a file";
      return pw::Status::DataLoss();
    }
    done += static_cast<size_t>(n);
  }
  return pw::OkStatus();
}

pw::StatusWithSize WriteFile(pw::ConstByteSpan data, std::string_view path, bool append,
                             const FileAccess& access) {
  LOG(INFO) << "[RemoteFileSystem] write File path: " << EscapeForLog(path);
  LOG(INFO) << "[RemoteFileSystem] data size: " << data.size();
  LOG(INFO) << "[RemoteFileSystem] is append: " << (append ? 1 : 0);
  // No link is followed anywhere on the way: the name and the file at it are what is written.
  const android::base::unique_fd root = OpenRoot();
  const bool refused = root.ok() && !access.AllowsAt(kCaller, safe_file::kFileWrite, path,
                                                     root.get(), BelowRoot(path));
  if (refused) errno = EACCES;
  auto cannot_open = [&] {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to open " << EscapeForLog(path);
    return pw::StatusWithSize::NotFound(0);
  };
  auto not_written = [] {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to write a file";
    return pw::StatusWithSize::DataLoss(0);
  };
  if (!root.ok() || refused) return cannot_open();
  if (append) {
    // An append that fails part way is taken back, so a retry duplicates nothing.
    safe_file::FileBelow file = safe_file::FileBelow::Open(
        root.get(), BelowRoot(path), O_WRONLY | O_CREAT | O_APPEND, kRemoteFileCreateMode);
    if (!file.ok()) return cannot_open();
    // The file opened is the one judged, even if another took the name since.
    if (!access.AllowsOpen(kCaller, safe_file::kFileWrite, path, file.get())) {
      errno = EACCES;
      return cannot_open();
    }
    if (!safe_file::AppendWhole(file.get(), data.data(), data.size())) {
      const pw::StatusWithSize failed = not_written();
      file.Discard();
      return failed;
    }
  } else {
    // Written beside the file and renamed over it: the old content stays until the new one is
    // whole, with the old file's mode and owner.
    const std::string_view content(reinterpret_cast<const char*>(data.data()), data.size());
    switch (safe_file::ReplaceFileBelow(
        root.get(), BelowRoot(path), content,
        {.mode = kRemoteFileCreateMode, .keep_existing = true, .in_place_fallback = true})) {
      case safe_file::ReplaceOutcome::kReplaced:
        break;
      case safe_file::ReplaceOutcome::kNotOpened:
        return cannot_open();
      case safe_file::ReplaceOutcome::kNotWritten:
        return not_written();
    }
  }
  LOG(INFO) << "[RemoteFileSystem] Successfully wrote.";
  return pw::StatusWithSize(data.size());
}

pw::Status DeleteFile(std::string_view path, const FileAccess& access) {
  const android::base::unique_fd root = OpenRoot();
  return root.ok() &&
                 access.AllowsAt(kCaller, safe_file::kFileDelete, path, root.get(),
                                 BelowRoot(path)) &&
                 safe_file::UnlinkBelow(root.get(), BelowRoot(path)) == 0
             ? pw::OkStatus()
             : pw::Status::NotFound();
}

}  // namespace vems::remote_file_system
