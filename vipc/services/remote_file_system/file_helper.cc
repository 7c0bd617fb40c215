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

pw::Result<android::base::unique_fd> OpenFile(std::string_view path) {
  android::base::unique_fd fd =
      norrel_modem::corvane_platform_core::OpenRegularFile(std::string(path), O_RDONLY);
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
                             std::string_view device_path) {
  LOG(INFO) << "[RemoteFileSystem] write File path: " << EscapeForLog(device_path);
  LOG(INFO) << "[RemoteFileSystem] data size: " << data.size();
  LOG(INFO) << "[RemoteFileSystem] is append: " << (append ? 1 : 0);
  const android::base::unique_fd fd = norrel_modem::corvane_platform_core::OpenFileForWrite(
      std::string(path), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), kRemoteFileMode);
  if (!fd.ok()) {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to open " << EscapeForLog(device_path);
    return pw::StatusWithSize::NotFound(0);
  }
  if (!android::base::WriteFully(fd, data.data(), data.size())) {
    PLOG(ERROR) << "[RemoteFileSystem] Failed to write a file";
    return pw::StatusWithSize::DataLoss(0);
  }
  LOG(INFO) << "[RemoteFileSystem] Successfully wrote.";
  return pw::StatusWithSize(data.size());
}

pw::Status DeleteFile(std::string_view path) {
  return unlink(std::string(path).c_str()) == 0 ? pw::OkStatus() : pw::Status::NotFound();
}

}  // namespace vems::remote_file_system
