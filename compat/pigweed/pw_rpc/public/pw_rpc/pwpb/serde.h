#pragma once

#include <cstddef>
#include <vector>

#include "pw_bytes/span.h"
#include "pw_protobuf/message_struct.h"
#include "pw_result/result.h"
#include "pw_stream/memory_stream.h"

namespace pw::rpc::internal {

// Encodes a message struct into a buffer that grows until the message fits.
template <typename Message>
Result<std::vector<std::byte>> PwpbEncode(const Message& message) {
  for (size_t size = 256; size <= (size_t{1} << 24); size *= 4) {
    std::vector<std::byte> buffer(size);
    protobuf::MemoryEncoder encoder(buffer);
    Status status = encoder.Write(message);
    if (status.ok()) {
      buffer.resize(encoder.size());
      return buffer;
    }
    if (!status.IsResourceExhausted()) {
      return status;
    }
  }
  return Status::ResourceExhausted();
}

// Decodes into a message struct: DATA_LOSS for malformed input, RESOURCE_EXHAUSTED for a value
// that does not fit.
template <typename Message>
Status PwpbDecode(ConstByteSpan payload, Message& message) {
  stream::MemoryReader reader(payload);
  protobuf::StreamDecoder decoder(reader, payload.size());
  return decoder.Read(message);
}

}  // namespace pw::rpc::internal
