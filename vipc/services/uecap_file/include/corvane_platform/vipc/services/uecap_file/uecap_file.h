#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/uecap_file/uecap_processor.h"
#include "pw_bytes/span.h"
#include "pw_containers/vector.h"
#include "pw_protobuf/message_struct.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"
#include "pw_string/string.h"

// The modem reads its UE-capability configuration files through the daemon, by name, streamed in
// blocks of the size it asks for.
namespace vems::uecap_file {

inline constexpr uint32_t kUecapFileServiceId = 0xe62d33e2;
inline constexpr uint32_t kUecapFileReadMethodId = 0x5b7866da;
static_assert(kUecapFileReadMethodId == pw::rpc::internal::Hash("Read"));

inline constexpr size_t kMaxUecapFileNameSize = 80;
inline constexpr size_t kMaxUecapPayloadSize = 200;
// One streamed message is encoded into this many bytes: a key byte and two length bytes precede
// the data, so a block carries at most 4097 file bytes.
inline constexpr size_t kUecapChunkBufferSize = 4100;

struct UecapFileRequest {
  uint32_t max_read_file_buffer_size = 0;
  uint32_t max_read_response_data_block_size = 0;
  pw::InlineString<kMaxUecapFileNameSize> file_name;
  pw::Vector<std::byte, kMaxUecapPayloadSize> payload;

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    // Field 3 is accepted and not read.
    return pw::protobuf::Fields(Field<&UecapFileRequest::max_read_file_buffer_size>(1),
                                Field<&UecapFileRequest::max_read_response_data_block_size>(2),
                                Field<&UecapFileRequest::file_name>(4),
                                Field<&UecapFileRequest::payload>(5));
  }
};

// OK, or the decoder's status: DATA_LOSS for malformed input, RESOURCE_EXHAUSTED for a name or
// payload longer than its bound.
pw::Status DecodeUecapFileRequest(pw::ConstByteSpan bytes, UecapFileRequest& request);

class RpcService : public pw::rpc::Service {
 public:
  // `finish_retry_delay`: the pause before each new attempt to close a stream whose close failed.
  explicit RpcService(
      UecapProcessor& processor = GetUecapProcessor(),
      std::chrono::milliseconds finish_retry_delay = std::chrono::milliseconds(100));

  // Answers the whole stream before it returns.
  void Read(pw::ConstByteSpan request, pw::rpc::RawServerWriter& writer);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::ServerStreaming<&RpcService::Read>(kUecapFileReadMethodId),
  };

  UecapProcessor& processor_;
  const std::chrono::milliseconds finish_retry_delay_;
};

RpcService& GetUecapFileInstance();

}  // namespace vems::uecap_file
