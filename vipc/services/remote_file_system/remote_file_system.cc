/*
 * Serves the modem's remote file system over pw_rpc: Read opens a file and streams up to the
 * requested number of bytes back in blocks, Write keeps each client stream in a list and writes
 * every message's payload as it arrives, and Delete removes one file. Every request's path must
 * first pass HostPathOf, which accepts only absolute paths with no NUL byte and no ".." component;
 * the file work itself, including the access table's check, is done by the file helpers. Write
 * streams are the only state shared across calls, held in a mutex-guarded list whose entries are
 * pruned once their reader is no longer active.
 */
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"

#include <android-base/logging.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"
#include "corvane_platform/vipc/services/remote_file_system/proto/remote_file_system.pb.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::remote_file_system {
namespace {

using corvane::EscapeForLog;
using norrel_modem::corvane_platform_core::FileAccessOr;

// Retries after the first TryFinish fails: the loop in Read counts left down from 2 to 0, so a
// finish that keeps failing is tried at most four times, each retry after finish_retry_delay.
constexpr int kFinishRetries = 3;

template <typename Message>
bool Parse(Message& message, pw::ConstByteSpan bytes) {
  // Returns protobuf's parse result; a failed parse may still leave fields decoded, which
  // HandleWriteRequest goes on to serve.
  return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// A view over the string's bytes, valid only while that string is alive and unchanged.
pw::ConstByteSpan AsBytes(const std::string& text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// Sends the file's first `total` bytes in blocks of `block` bytes; the status of the first
// failure, or OK. The read's count is logged once every byte to send has been read.
pw::Status SendChunks(const android::base::unique_fd& fd, uint64_t total, uint64_t block,
                      pw::rpc::RawServerWriter& writer) {
  // One block at a time: memory stays at one block whatever the file's size.
  std::vector<std::byte> buffer(std::min(total, block));
  // Reused for every chunk: set_data replaces the previous chunk's data and SerializeToString
  // overwrites serialized.
  RemoteFileSystemReadResponse response;
  std::string serialized;
  // Example: total 5000 and block 4000 give a 4000-byte chunk at offset 0 and a 1000-byte chunk at
  // 4000; a total of 0 sends nothing and leaves the stream for Read to finish.
  for (uint64_t offset = 0; offset < total; offset += block) {
    const uint64_t chunk = std::min(total - offset, block);
    LOG(INFO) << "[RemoteFileSystem] WriteData max_block_size:" << block
              << ", response_size:" << total << ", offset:" << offset << ", data_size:" << chunk
              << ".";
    // Only the chunk's prefix of the buffer is filled, so the last, shorter chunk reuses the same
    // buffer.
    const pw::ByteSpan data(buffer.data(), chunk);
    if (const pw::Status read = ReadFile(fd, offset, data); !read.ok()) {
      LOG(ERROR) << "[RemoteFileSystem] Failed to read the file. Status code: " << read.str();
      return read;
    }
    // Logged only once the last chunk has been read, so a read that fails part way never logs a
    // count.
    if (offset + chunk == total) LOG(INFO) << "[RemoteFileSystem] Read " << total << " bytes.";
    response.set_data(reinterpret_cast<const char*>(data.data()), data.size());
    if (!response.SerializeToString(&serialized)) {
      LOG(ERROR) << "[RemoteFileSystem] SerializeToArray failed!";
      return pw::Status::Internal();
    }
    // A refused chunk ends the loop: nothing further is read or sent, and its status becomes the
    // stream's finish status.
    if (const pw::Status sent = writer.Write(AsBytes(serialized)); !sent.ok()) {
      LOG(ERROR) << "[RemoteFileSystem] Failed to write: offset: " << offset << ", size: " << chunk
                 << ", status: " << sent.str();
      return sent;
    }
  }
  return pw::OkStatus();
}

}  // namespace

// Rejects relative paths, embedded NUL bytes (which would cut the name short at the system call)
// and any ".." component; names that merely contain dots, such as "..file", pass.
std::optional<std::string> HostPathOf(std::string_view device_path) {
  if (!device_path.starts_with('/') || device_path.find('\0') != std::string_view::npos ||
      norrel_modem::corvane_platform_core::HasParentComponent(device_path)) {
    return std::nullopt;
  }
  return corvane::RootPath(device_path);
}

// The method table binds the three handlers to their hashed ids; the options are copied and stay
// fixed for the service's life.
RemoteFileSystemService::RemoteFileSystemService(RemoteFileSystemOptions options)
    : pw::rpc::Service(kRemoteFileSystemServiceId, kMethods), options_(options) {}

// Every early exit finishes the stream with a status and no data, and ignores the finish's own
// failure, unlike the retried finish at the end.
void RemoteFileSystemService::Read(pw::ConstByteSpan bytes, pw::rpc::RawServerWriter& writer) {
  RemoteFileSystemRequest request;
  if (!Parse(request, bytes)) {
    LOG(ERROR) << "[RemoteFileSystem] Message cannot be decoded.";
    writer.Finish(pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  LOG(INFO) << "[RemoteFileSystem] Requested file " << EscapeForLog(request.file_path());
  // Only whether a host path exists is used here; OpenFile is handed the modem's own path.
  const std::optional<std::string> path = HostPathOf(request.file_path());
  if (!path) {
    LOG(ERROR) << "[RemoteFileSystem] Refused file path " << EscapeForLog(request.file_path());
    writer.Finish(pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  const uint64_t block = request.max_read_response_data_block_size();
  // A zero block would never advance SendChunks' offset, so it is refused before any file is
  // opened.
  if (block == 0) {
    LOG(ERROR) << "[RemoteFileSystem] Refused block size 0";
    writer.Finish(pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  pw::Result<android::base::unique_fd> fd =
      OpenFile(request.file_path(), FileAccessOr(options_.access));
  // A failed open's NOT_FOUND is carried into size, so this one check reports either failure.
  pw::Result<uint64_t> size = fd.ok() ? GetFileSize(*fd) : pw::Result<uint64_t>(fd.status());
  if (!size.ok()) {
    LOG(ERROR) << "[RemoteFileSystem] Failed to get the RFS file size.";
    writer.Finish(size.status()).IgnoreError();
    return;
  }
  LOG(INFO) << "[RemoteFileSystem] File size: " << *size;

  // Only what is sent is read, block by block while sending.
  const uint64_t total = std::min<uint64_t>(*size, request.max_read_file_buffer_size());
  LOG(INFO) << "[RemoteFileSystem] read File path: " << EscapeForLog(request.file_path());
  LOG(INFO) << "[ReadFile] Requested read size: " << *size;
  if (total == 0) LOG(INFO) << "[RemoteFileSystem] Read 0 bytes.";
  if (total < *size) {
    LOG(ERROR) << "[RemoteFileSystem] File size " << *size << " exceed requested size" << total
               << "message will be truncated";
  }
  // fd holds an open file here, since size can only be OK when the open succeeded.
  pw::Status status = SendChunks(*fd, total, block, writer);

  // The finish carries SendChunks' status: OK, or the first failure.
  pw::Status finished = writer.TryFinish(status);
  // left runs 2, 1, 0: three retries, each after finish_retry_delay, with left logged after each
  // try whatever its outcome.
  for (int left = kFinishRetries - 1; !finished.ok() && left >= 0; --left) {
    std::this_thread::sleep_for(options_.finish_retry_delay);
    finished = writer.TryFinish(status);
    LOG(WARNING) << "[RemoteFileSystem] Failed to sent finish message, try count: " << left;
  }
  if (status.ok()) {
    LOG(INFO) << "[RemoteFileSystem] Successfully sent " << total << " bytes.";
  } else {
    LOG(ERROR) << "[RemoteFileSystem] Failed to send " << total << " bytes.";
  }
}

// Takes over the stream's reader; the handlers set here run later, once per client message and at
// the client's end of stream.
void RemoteFileSystemService::Write(pw::rpc::RawServerReader& reader) {
  LOG(INFO) << "[RemoteFileSystem] Got write stream!";
  std::lock_guard lock(mutex_);
  // Drops entries whose streams have ended before adding one, so the list holds only streams that
  // may still call back.
  write_streams_.remove_if([](const WriteStream& stream) { return !stream.reader.active(); });
  // std::list keeps the entry's address while other entries are added or removed, which the
  // callbacks below capture by reference.
  WriteStream& stream = write_streams_.emplace_back();
  stream.reader = std::move(reader);
  stream.reader.set_on_next(
      [this, &stream](pw::ConstByteSpan message) { HandleWriteRequest(stream, message); });
  stream.reader.set_on_client_stream_end([&stream] { HandleWriteEnd(stream); });
  // An error closes the stream with that status and no response.
  stream.reader.set_on_error([&stream](pw::Status status) {
    LOG(ERROR) << "[RemoteFileSystem] write stream error: " << status.str();
    stream.reader.Finish({}, status).IgnoreError();
  });
}

void RemoteFileSystemService::HandleWriteRequest(WriteStream& stream,
                                                 pw::ConstByteSpan message) const {
  LOG(INFO) << "[RemoteFileSystem] handle write request!";
  RemoteFileSystemRequest request;
  // A message that fails to parse is still served with what was decoded.
  Parse(request, message);
  LOG(INFO) << "[RemoteFileSystem] Requested write file path " << EscapeForLog(request.file_path());
  // A refused path ends the whole stream with INVALID_ARGUMENT and no response.
  const std::optional<std::string> path = HostPathOf(request.file_path());
  if (!path) {
    LOG(ERROR) << "[RemoteFileSystem] Refused file path " << EscapeForLog(request.file_path());
    stream.reader.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  // append counts only when the field is present and true; a failed write finishes the stream with
  // its status, so total gains only bytes actually written.
  const pw::StatusWithSize written =
      WriteFile(AsBytes(request.payload()), request.file_path(),
                request.has_append() && request.append(), FileAccessOr(options_.access));
  if (!written.ok()) {
    stream.reader.Finish({}, written.status()).IgnoreError();
    return;
  }
  // Summed over every message of the stream and reported by HandleWriteEnd.
  stream.total += written.size();
}

// Answers the client's end of stream with one response carrying the byte total of all successful
// writes.
void RemoteFileSystemService::HandleWriteEnd(WriteStream& stream) {
  LOG(INFO) << "[RemoteFileSystem] The client has finished writing, send the "
               "RemoteFileSystemWriteResponse to the client.";
  RemoteFileSystemWriteResponse response;
  response.set_written_size(static_cast<uint32_t>(stream.total));
  std::string serialized;
  if (!response.SerializeToString(&serialized)) {
    LOG(ERROR) << "[RemoteFileSystem] SerializeToArray failed!";
    stream.reader.Finish({}, pw::Status::Internal()).IgnoreError();
    return;
  }
  stream.reader.Finish(AsBytes(serialized), pw::OkStatus()).IgnoreError();
}

// The path is checked as in Read; DeleteFile's status, OK or NOT_FOUND, becomes the response's
// status.
void RemoteFileSystemService::Delete(pw::ConstByteSpan bytes,
                                     pw::rpc::RawUnaryResponder& responder) {
  LOG(INFO) << "[RemoteFileSystem] Got delete request!";
  RemoteFileSystemRequest request;
  if (!Parse(request, bytes)) {
    LOG(ERROR) << "[RemoteFileSystem] Message cannot be decoded.";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  LOG(INFO) << "[RemoteFileSystem] Requested delete file path "
            << EscapeForLog(request.file_path());
  const std::optional<std::string> path = HostPathOf(request.file_path());
  if (!path) {
    LOG(ERROR) << "[RemoteFileSystem] Refused file path " << EscapeForLog(request.file_path());
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  responder.Finish({}, DeleteFile(request.file_path(), FileAccessOr(options_.access)))
      .IgnoreError();
}

// Built on first use with default options, so its access falls to the daemon's table; NoDestructor
// keeps it alive until the process ends.
RemoteFileSystemService& GetRemoteFileSystemInstance() {
  static pw::NoDestructor<RemoteFileSystemService> instance;
  return *instance;
}

}  // namespace vems::remote_file_system
