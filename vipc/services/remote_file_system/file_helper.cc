#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"

#include <android-base/file.h>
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

namespace {

// The root is the base of every path the modem names; the paths are relative to it.
android::base::unique_fd OpenRoot() { return safe_file::OpenBaseDirectory("/"); }

std::string_view BelowRoot(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

}  // namespace

pw::Result<android::base::unique_fd> OpenFile(std::string_view path) {
  // Links resolve as on the device, where the root is "/": none leads out of the root.
  const android::base::unique_fd root = OpenRoot();
  android::base::unique_fd fd;
  if (root.ok()) {
    fd = safe_file::OpenRegularBelow(root.get(), BelowRoot(path), safe_file::LinkPolicy::kInRoot,
                                     O_RDONLY);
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

pw::StatusWithSize WriteFile(pw::ConstByteSpan data, std::string_view path, bool append) {
  LOG(INFO) << "[RemoteFileSystem] write File path: " << EscapeForLog(path);
  LOG(INFO) << "[RemoteFileSystem] data size: " << data.size();
  LOG(INFO) << "[RemoteFileSystem] is append: " << (append ? 1 : 0);
  // No link is followed anywhere on the way.
  const android::base::unique_fd root = OpenRoot();
  safe_file::FileBelow file;
  if (root.ok()) {
    file = safe_file::FileBelow::Open(root.get(), BelowRoot(path),
                                      O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                                      kRemoteFileCreateMode);
  }
  if (!file.ok()) {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to open " << EscapeForLog(path);
    return pw::StatusWithSize::NotFound(0);
  }
  if (!android::base::WriteFully(file.fd(), data.data(), data.size())) {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to write a file";
    file.Discard();
    return pw::StatusWithSize::DataLoss(0);
  }
  LOG(INFO) << "[RemoteFileSystem] Successfully wrote.";
  return pw::StatusWithSize(data.size());
}

pw::Status DeleteFile(std::string_view path) {
  const android::base::unique_fd root = OpenRoot();
  return root.ok() && safe_file::UnlinkBelow(root.get(), BelowRoot(path)) == 0
             ? pw::OkStatus()
             : pw::Status::NotFound();
}

}  // namespace vems::remote_file_system
