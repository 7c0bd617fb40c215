#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdio>

#include "pw_rpc/synchronous_call.h"

namespace pw::rpc::internal {

Result<std::vector<std::byte>> NanopbEncode(const pb_msgdesc_t* fields, const void* message) {
  size_t size = 0;
  if (!pb_get_encoded_size(&size, fields, message)) {
    return Status::Internal();
  }
  std::vector<std::byte> buffer(size);
  pb_ostream_t stream =
      pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(buffer.data()), buffer.size());
  if (!pb_encode(&stream, fields, message)) {
    return Status::Internal();
  }
  buffer.resize(stream.bytes_written);
  return buffer;
}

Status NanopbDecode(const pb_msgdesc_t* fields, ConstByteSpan payload, void* message) {
  pb_istream_t stream =
      pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(payload.data()), payload.size());
  if (!pb_decode(&stream, fields, message)) {
    std::fprintf(stderr, "pw_rpc: failed to decode nanopb response: %s\n", PB_GET_ERROR(&stream));
    return Status::DataLoss();
  }
  return OkStatus();
}

}  // namespace pw::rpc::internal
