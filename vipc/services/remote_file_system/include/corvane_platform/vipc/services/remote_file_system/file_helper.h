#pragma once

#include <cstdint>
#include <string_view>

#include "android-base/unique_fd.h"
#include "corvane_platform/core/file_access.h"
#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"

// File work of the remote file system. Paths are the modem's device paths, already checked
// (absolute, no ".."); they are opened below the root, never outside it, and only where the file
// access table lets the modem: a refusal is answered as a file that cannot be opened.
namespace vems::remote_file_system {

using norrel_modem::corvane_platform_core::DaemonFileAccess;
using norrel_modem::corvane_platform_core::FileAccess;

// A file the modem creates gets the default mode under the umask; an existing one keeps its own.
inline constexpr mode_t kRemoteFileCreateMode = 0666;

// Opens a regular file for reading without blocking (a FIFO or a device is refused, so it cannot
// hold the caller); symbolic links resolve as though the root were "/". NOT_FOUND when it cannot
// be opened.
pw::Result<android::base::unique_fd> OpenFile(std::string_view path,
                                              const FileAccess& access = DaemonFileAccess());

// The size of the open file.
pw::Result<uint64_t> GetFileSize(const android::base::unique_fd& fd);

// Reads exactly `out.size()` bytes at `offset`; DATA_LOSS when the file is shorter or a read
// fails.
pw::Status ReadFile(const android::base::unique_fd& fd, uint64_t offset, pw::ByteSpan out);

// Writes `data` to the file, appending or replacing it (a missing file is created). A symbolic
// link in any component of the path and anything but a regular file are refused (NOT_FOUND). A
// failed write is DATA_LOSS and leaves the file as it was: an append is taken back, a whole-file
// write goes to a temporary file beside it that is renamed over it once whole. The size is what
// was written.
pw::StatusWithSize WriteFile(pw::ConstByteSpan data, std::string_view path, bool append,
                             const FileAccess& access = DaemonFileAccess());

// Removes the file (a link itself, never its target, and only through no link); NOT_FOUND when
// that fails.
pw::Status DeleteFile(std::string_view path, const FileAccess& access = DaemonFileAccess());

}  // namespace vems::remote_file_system
