/*
 * Serves the modem's file requests over pw_rpc. Each method decodes a bounded request struct and
 * turns its directory value and bare file name into a device path. It then writes, appends or
 * reads through the safe_file helpers, under a FileAccess check. Write and WriteIndication share
 * HandleWrite, which, like Append, goes through WriteFile and then WriteAll; Read goes through
 * ReadFile and encodes the bytes into a fixed buffer. Every refusal becomes the answer's status
 * with an empty payload. The access table is resolved at each call from the pointer the service
 * was built with.
 */
#include "corvane_platform/vipc/services/file_operation/file_operation.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_protobuf/encoder.h"
#include "pw_stream/memory_stream.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::file_operation {
namespace {

using corvane::EscapeForLog;

namespace safe_file = norrel_modem::corvane_platform_core;
using safe_file::FileAccess;
using safe_file::FileAccessOr;

// Passed with every access check, so the table judges these requests as those of this service.
constexpr safe_file::FileCaller kCaller = safe_file::FileCaller::kFileOperation;

// A created file gets the default mode under the umask; an existing one keeps its own.
constexpr mode_t kCreateMode = 0666;

// Decodes straight from the span, and the size limit keeps the decoder to the request's own bytes.
template <typename Message>
pw::Status Decode(pw::ConstByteSpan bytes, Message& message) {
  pw::stream::MemoryReader reader(bytes);
  pw::protobuf::StreamDecoder decoder(reader, bytes.size());
  return decoder.Read(message);
}

// The device path of the file, or nothing when the directory is unknown or the name could
// leave it.
std::optional<std::string> FilePath(FileDirectory directory, std::string_view file_name) {
  // Example: kMds with "f" gives "/data/vendor/radio/mds/f". "../sim/f" holds a '/' and gives
  // nullopt, as does any name with kUnknown or with a value outside the enum.
  const char* dir = DirectoryPath(directory);
  // The view has two characters so that the NUL is searched for too; a plain literal would end at
  // the NUL and check only '/'.
  if (dir == nullptr || file_name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return std::string(dir) + std::string(file_name);
}

// Built from size rather than read as a C string, so a NUL inside the name stays in view and
// FilePath can refuse it.
std::string_view AsText(const pw::InlineString<kMaxFileNameSize>& text) {
  return std::string_view(text.data(), text.size());
}

// For an append the offset is ignored and the bytes go through AppendWhole in one call. Otherwise
// pwrite is looped from offset until all length bytes are out, since one call may write fewer. A
// return of 0 ends the loop as a failure instead of spinning on it.
pw::Status WriteAll(int fd, const std::byte* data, uint16_t length, uint32_t offset, bool append) {
  if (append) {
    // A failed append is taken back: the modem's retry of it then duplicates nothing.
    if (!safe_file::AppendWhole(fd, data, length)) {
      PLOG(ERROR) << "[WriteFile] Badbit while writing a file";
      return pw::Status::Internal();
    }
    LOG(INFO) << "[WriteFile] Successfully wrote";
    return pw::OkStatus();
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = TEMP_FAILURE_RETRY(pwrite(
        fd, data + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done)));
    if (n < 0) {
      PLOG(ERROR) << "[WriteFile] Badbit while writing a file";
      return pw::Status::Internal();
    }
    if (n == 0) {
      LOG(ERROR) << "[WriteFile] Failed to write to a file";
      return pw::Status::Internal();
    }
    done += static_cast<size_t>(n);
  }
  LOG(INFO) << "[WriteFile] Successfully wrote";
  return pw::OkStatus();
}

pw::Status WriteFile(FileDirectory directory, const std::string& file_name, const std::byte* data,
                     uint16_t length, uint32_t offset, bool append, const FileAccess& access) {
  const std::optional<std::string> path = FilePath(directory, file_name);
  if (!path) return pw::Status::InvalidArgument();
  LOG(INFO) << "[WriteFile] Writing a file " << EscapeForLog(*path);
  LOG(INFO) << "[WriteFile] Write bytes size: " << length;
  LOG(INFO) << "[WriteFile] Offset: " << offset;

  // The three modes: an append opens O_WRONLY|O_CREAT|O_APPEND, and a write at offset 0 opens
  // O_WRONLY|O_CREAT and is cut to zero below. A write at offset 50 opens O_RDWR without O_CREAT,
  // so a missing file fails to open and the answer is NOT_FOUND.
  int flags = O_WRONLY | O_CREAT | O_APPEND;
  if (!append) flags = offset == 0 ? O_WRONLY | O_CREAT : O_RDWR;
  // The modem's name is used only inside its directory: no link is followed on the way. The file
  // is judged once open and cut only then, so a refused file is left as it was.
  const android::base::unique_fd dir = safe_file::OpenBaseDirectory(DirectoryPath(directory));
  safe_file::FileBelow file;
  // Two checks must both pass: Allows on the path before anything is opened, and AllowsOpen on the
  // opened descriptor below.
  if (dir.ok() && access.Allows(kCaller, safe_file::kFileWrite, *path)) {
    file = safe_file::FileBelow::Open(dir.get(), file_name, flags, kCreateMode);
  }
  // A failed ftruncate is handled like a refusal: the descriptor is dropped and the caller sees
  // NOT_FOUND.
  if (file.ok() && (!access.AllowsOpen(kCaller, safe_file::kFileWrite, *path, file.get()) ||
                    (!append && offset == 0 && ftruncate(file.get(), 0) != 0))) {
    file = safe_file::FileBelow();
  }
  // Every failure to get a descriptor maps to NOT_FOUND here, a missing directory included; a bad
  // path has already returned INVALID_ARGUMENT above.
  if (!file.ok()) {
    LOG(ERROR) << "[WriteFile] Failed to open " << EscapeForLog(*path);
    return pw::Status::NotFound();
  }
  const pw::Status written = WriteAll(file.get(), data, length, offset, append);
  // A file this write created and could not fill is not left behind empty.
  if (!written.ok()) file.Discard();
  return written;
}

// Write and WriteIndication differ only in this prefix. The length is the decoded data's size, at
// most kMaxDataSize (4000), so the cast to uint16_t keeps it whole. An absent directory becomes
// kUnknown and so INVALID_ARGUMENT. The answer carries only the status, never a payload.
void HandleWrite(std::string_view prefix, pw::ConstByteSpan bytes,
                 pw::rpc::RawUnaryResponder& responder, const FileAccess& access) {
  LOG(INFO) << prefix << " Start";
  WriteRequest request;
  const pw::Status decoded = Decode(bytes, request);
  if (!decoded.ok()) {
    LOG(ERROR) << prefix << " Message cannot be decoded. Status: " << decoded.str();
    responder.Finish({}, decoded).IgnoreError();
    return;
  }
  const pw::Status status =
      WriteFile(request.directory.value_or(FileDirectory::kUnknown),
                std::string(AsText(request.file_name)), request.data.data(),
                static_cast<uint16_t>(request.data.size()), request.offset, false, access);
  if (!status.ok()) {
    LOG(ERROR) << prefix << " Cannot write to a file. Status: " << status.str();
  }
  responder.Finish({}, status).IgnoreError();
}

// Reads `request`'s range into `data`. The count is cut to what the answer can carry: the modem
// reads on from the end of what it got, as it does at the end of a file.
pw::Status ReadFile(const ReadRequest& request, std::vector<std::byte>& data,
                    const FileAccess& access) {
  const std::optional<std::string> path = FilePath(request.directory, AsText(request.file_name));
  if (!path) return pw::Status::InvalidArgument();
  LOG(INFO) << "[ReadFile] File path: " << EscapeForLog(*path);
  LOG(INFO) << "[ReadFile] Requested read size: " << request.size;
  LOG(INFO) << "[ReadFile] Offset: " << request.offset;

  // Non-blocking and regular files only: a FIFO would hold the link's one reader thread.
  // Links are followed only while they stay inside the directory.
  struct stat st {};
  const android::base::unique_fd dir =
      safe_file::OpenBaseDirectory(DirectoryPath(request.directory));
  android::base::unique_fd fd;
  if (dir.ok() && access.Allows(kCaller, safe_file::kFileRead, *path)) {
    fd = safe_file::OpenRegularBelow(dir.get(), AsText(request.file_name),
                                     safe_file::LinkPolicy::kBeneath, O_RDONLY, &st);
    if (fd.ok() && !access.AllowsOpen(kCaller, safe_file::kFileRead, *path, fd.get())) fd.reset();
  }
  // Open and access failures answer ABORTED here, where writes answer NOT_FOUND. A name that
  // OpenRegularBelow refuses, such as a FIFO, ends here too.
  if (!fd.ok()) {
    LOG(ERROR) << "[ReadFile] Failed to open " << EscapeForLog(*path);
    return pw::Status::Aborted();
  }
  // st was filled by OpenRegularBelow for the opened descriptor. For a 100-byte file, offset 100
  // or 0xffffffff is FAILED_PRECONDITION, as is any offset on an empty file; offset 99 with size
  // 1000 reads 1 byte.
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (request.offset >= file_size) {
    LOG(ERROR) << "[ReadFile] Failed to read a file";
    return pw::Status::FailedPrecondition();
  }
  // Example: a 4595-byte file read from 0 with size 4595 gives count 4595, which is cut to 4095.
  // Size 0 at offset 10 gives count 0, which skips the loop and answers OK with empty data.
  uint64_t count = std::min<uint64_t>(request.size, file_size - request.offset);
  if (count > kMaxReadDataSize) {
    LOG(WARNING) << "[ReadFile] Read size " << count << " cut to " << kMaxReadDataSize;
    count = kMaxReadDataSize;
  }
  LOG(INFO) << "[ReadFile] File size: " << file_size;
  LOG(INFO) << "[ReadFile] Read size: " << count;
  data.assign(count, std::byte{0});
  size_t done = 0;
  // A short pread is continued at the next offset. A 0 means the file ended before count bytes,
  // for instance because it shrank after the stat, and is reported as INTERNAL.
  while (done < count) {
    const ssize_t n = TEMP_FAILURE_RETRY(
        pread(fd.get(), data.data() + done, count - done, request.offset + done));
    if (n < 0) {
      PLOG(ERROR) << "[ReadFile] Badbit while reading file";
      return pw::Status::Internal();
    }
    if (n == 0) {
      LOG(ERROR) << "[ReadFile] Failed to read a file";
      return pw::Status::Internal();
    }
    done += static_cast<size_t>(n);
  }
  LOG(INFO) << "[ReadFile] Successfully read";
  return pw::OkStatus();
}

}  // namespace

// kUnknown and any value outside the enum fall through to nullptr, which FilePath turns into
// INVALID_ARGUMENT.
const char* DirectoryPath(FileDirectory directory) {
  switch (directory) {
    case FileDirectory::kMds:
      return "/data/vendor/radio/mds/";
    case FileDirectory::kReplay:
      return "/mnt/vendor/modem_userdata/replay/";
    case FileDirectory::kUecapConfig:
      return "/vendor/firmware/uecapconfig/";
    case FileDirectory::kSim:
      return "/data/vendor/radio/sim/";
    case FileDirectory::kUnknown:
      break;
  }
  return nullptr;
}

// Public wrappers over the same Decode the service uses, so the decoding can be exercised without
// a service.
pw::Status DecodeWriteRequest(pw::ConstByteSpan bytes, WriteRequest& request) {
  return Decode(bytes, request);
}
pw::Status DecodeAppendRequest(pw::ConstByteSpan bytes, AppendRequest& request) {
  return Decode(bytes, request);
}
pw::Status DecodeReadRequest(pw::ConstByteSpan bytes, ReadRequest& request) {
  return Decode(bytes, request);
}

// Registers the four methods of kMethods under the service id. access is only stored; FileAccessOr
// resolves it at each call.
RpcService::RpcService(const FileAccess* access)
    : pw::rpc::Service(kFileOperationServiceId, kMethods), access_(access) {}

void RpcService::Write(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder) {
  HandleWrite("[Write]", request, responder, FileAccessOr(access_));
}

void RpcService::WriteIndication(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder) {
  HandleWrite("[WriteIndication]", request, responder, FileAccessOr(access_));
}

void RpcService::Append(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  LOG(INFO) << "[Append] Start";
  AppendRequest request;
  const pw::Status decoded = Decode(bytes, request);
  if (!decoded.ok()) {
    LOG(ERROR) << "[Append] Message cannot be decoded. Status: " << decoded.str();
    responder.Finish({}, decoded).IgnoreError();
    return;
  }
  const pw::Status status =
      WriteFile(request.directory.value_or(FileDirectory::kUnknown),
                std::string(AsText(request.file_name)), request.data.data(),
                static_cast<uint16_t>(request.data.size()), 0, true, FileAccessOr(access_));
  if (!status.ok()) {
    LOG(ERROR) << "[Append] Cannot write to a file. Status: " << status.str();
  }
  responder.Finish({}, status).IgnoreError();
}

void RpcService::Read(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  LOG(INFO) << "[Read] Start";
  ReadRequest request;
  const pw::Status decoded = Decode(bytes, request);
  if (!decoded.ok()) {
    LOG(ERROR) << "[Read] Message cannot be decoded. Status: " << decoded.str();
    responder.Finish({}, decoded).IgnoreError();
    return;
  }
  // data is filled only on success; on any failure no payload is sent.
  std::vector<std::byte> data;
  pw::Status status = ReadFile(request, data, FileAccessOr(access_));
  if (status.ok()) {
    // Field 1 is written explicitly as 0, so the answer always carries result. Any encoder failure
    // is answered with that status and no payload; ReadFile's cut keeps a successful read within
    // the buffer.
    std::array<std::byte, kReadResponseBufferSize> buffer;
    pw::protobuf::MemoryEncoder encoder(buffer);
    encoder.WriteUint32(1, 0).IgnoreError();
    encoder.WriteBytes(2, data).IgnoreError();
    status = encoder.status();
    if (status.ok()) {
      responder.Finish(encoder, pw::OkStatus()).IgnoreError();
      return;
    }
  }
  LOG(ERROR) << "[Read] File cannot be read. Status: " << status.str();
  responder.Finish({}, status).IgnoreError();
}

// A function-local static: it is built on the first call with the default access and is never
// destroyed, so the returned reference stays valid through shutdown.
RpcService& GetFileOperationInstance() {
  static pw::NoDestructor<RpcService> instance;
  return *instance;
}

}  // namespace vems::file_operation
