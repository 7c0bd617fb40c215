/*
 * Serves a streaming RPC for capability files. It decodes the request, reads the chosen copy by
 * name, and lets the shared processor filter it by the request payload. The raw file is used
 * whenever filtering does not return OK. The content is cut to the requested buffer size and sent
 * in chunks of at most the requested block size. Finishing the call is attempted up to four times,
 * with finish_retry_delay_ before each retry.
 */
#include "corvane_platform/vipc/services/uecap_file/uecap_file.h"

#include <android-base/logging.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"
#include "pw_protobuf/encoder.h"
#include "pw_stream/memory_stream.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::uecap_file {
namespace {

// Field number the data of each response chunk is encoded under.
constexpr uint32_t kResponseDataField = 1;
constexpr int kFinishRetries = 3;

}  // namespace

// The decoder is bounded by the span's size, and its status is returned as is.
pw::Status DecodeUecapFileRequest(pw::ConstByteSpan bytes, UecapFileRequest& request) {
  pw::stream::MemoryReader reader(bytes);
  pw::protobuf::StreamDecoder decoder(reader, bytes.size());
  return decoder.Read(request);
}

RpcService::RpcService(UecapProcessor& processor, std::chrono::milliseconds finish_retry_delay)
    : pw::rpc::Service(kUecapFileServiceId, kMethods),
      processor_(processor),
      finish_retry_delay_(finish_retry_delay) {}

void RpcService::Read(pw::ConstByteSpan request_bytes, pw::rpc::RawServerWriter& writer) {
  UecapFileRequest request;
  if (const pw::Status status = DecodeUecapFileRequest(request_bytes, request); !status.ok()) {
    LOG(ERROR) << "[UECAP] Message cannot be decoded. Status" << status.str();
    writer.Finish(status).IgnoreError();
    return;
  }
  const std::string file_name(request.file_name.data(), request.file_name.size());
  LOG(INFO) << "[UECAP] Requested file name " << corvane::EscapeForLog(file_name);
  const size_t block = request.max_read_response_data_block_size;
  // A block of 0 bytes would never get through the file.
  if (block == 0) {
    LOG(ERROR) << "[UECAP] Invalid block size: 0";
    writer.Finish(pw::Status::InvalidArgument()).IgnoreError();
    return;
  }

  pw::Result<std::vector<char>> file = ReadUecapFile(file_name);
  if (!file.ok()) {
    LOG(ERROR) << "[UECAP] Failed to read the file. Status: " << file.status().str();
    writer.Finish(file.status()).IgnoreError();
    return;
  }

  std::string filtered;
  pw::ConstByteSpan content = pw::as_bytes(pw::span(file->data(), file->size()));
  // Any non-OK status, such as Unavailable when there is nothing to filter by, keeps the raw file
  // as the content.
  if (processor_.Process(*file, request.payload, filtered).ok()) {
    LOG(INFO) << "[UECAP] Respond with filtered content, size: " << filtered.size();
    content = pw::as_bytes(pw::span(filtered.data(), filtered.size()));
  }

  size_t size = content.size();
  // For example, 5000 bytes of content with a buffer of 4096 sends only the first 4096.
  if (request.max_read_file_buffer_size < size) {
    LOG(ERROR) << "[UECAP] File size [" << size << "] exceed requested size ["
               << request.max_read_file_buffer_size << "], message will be truncated.";
    size = request.max_read_file_buffer_size;
  }

  pw::Status status = pw::OkStatus();
  std::array<std::byte, kUecapChunkBufferSize> chunk;
  // For a size of 10 and a block of 4, chunks go out at offsets 0, 4 and 8 with lengths 4, 4 and
  // 2. Any encode or write error ends the loop and becomes the finish status.
  for (size_t offset = 0; offset < size; offset += block) {
    const size_t length = std::min(size - offset, block);
    pw::protobuf::MemoryEncoder encoder(chunk);
    status = encoder.WriteBytes(kResponseDataField, content.subspan(offset, length));
    if (status.ok()) status = writer.Write(encoder);
    if (!status.ok()) {
      LOG(ERROR) << "[UECAP] Failed to write: offset: " << offset << ", size: " << length
                 << ", status: " << status.str();
      break;
    }
  }

  // A close whose packet did not go out leaves the call open for another attempt.
  if (!writer.TryFinish(status).ok()) {
    // One attempt has failed; this loop allows three more, with left going 2, 1 and 0.
    for (int left = kFinishRetries - 1; left >= 0; --left) {
      std::this_thread::sleep_for(finish_retry_delay_);
      const pw::Status retry = writer.TryFinish(status);
      LOG(WARNING) << "[UECAP] Failed to sent finish message, try count: " << left;
      if (retry.ok()) break;
    }
  }

  if (status.ok()) {
    LOG(INFO) << "[UECAP] Successfully sent" << size << " bytes.";
  } else {
    LOG(ERROR) << "[UECAP] Sent " << size << " bytes failed.";
  }
}

// A single service is built on first use and never destroyed.
RpcService& GetUecapFileInstance() {
  static pw::NoDestructor<RpcService> instance;
  return *instance;
}

}  // namespace vems::uecap_file
