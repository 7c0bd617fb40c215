#pragma once

#include <cstdint>
#include <string_view>

#include "android-base/unique_fd.h"
#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"

// File work of the remote file system. Paths are host paths (the device path below the root).
namespace vems::remote_file_system {

// Files the modem writes: owner and group only, set on the descriptor.
inline constexpr mode_t kRemoteFileMode = 0660;

// Opens a regular file for reading without blocking (a FIFO or a device is refused, so it cannot
// hold the caller); NOT_FOUND when it cannot be opened.
pw::Result<android::base::unique_fd> OpenFile(std::string_view path);

// The size of the open file.
pw::Result<uint64_t> GetFileSize(const android::base::unique_fd& fd);

// Reads exactly `out.size()` bytes at `offset`; DATA_LOSS when the file is shorter or a read
// fails.
pw::Status ReadFile(const android::base::unique_fd& fd, uint64_t offset, pw::ByteSpan out);

// Writes `data` to the file, appending or truncating (a missing file is created). A symbolic
// link at the path and anything but a regular file are refused (NOT_FOUND), a failed write is
// DATA_LOSS; the size is what was written.
// `device_path` is the modem's name of the file, for the log lines.
pw::StatusWithSize WriteFile(pw::ConstByteSpan data, std::string_view path, bool append,
                             std::string_view device_path);

// Removes the file; NOT_FOUND when that fails.
pw::Status DeleteFile(std::string_view path);

}  // namespace vems::remote_file_system
