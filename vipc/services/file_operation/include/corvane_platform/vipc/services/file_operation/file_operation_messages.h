#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pw_bytes/span.h"
#include "pw_containers/vector.h"
#include "pw_protobuf/message_struct.h"
#include "pw_protobuf/stream_decoder.h"
#include "pw_status/status.h"
#include "pw_string/string.h"

// The file operation messages (pw_protobuf, decoded into bounded structs).
namespace vems::file_operation {

inline constexpr size_t kMaxDataSize = 4000;
inline constexpr size_t kMaxFileNameSize = 40;

enum class FileDirectory : uint32_t {
  kUnknown = 0,
  kMds = 1,
  kReplay = 2,
  kUecapConfig = 3,
  kSim = 4,
};

// The directory travels as a 32-bit varint: every such value decodes, and one that is not 1 to 4
// is refused by the path check, not by the decoder.
struct WriteRequest {
  pw::protobuf::Callback<pw::protobuf::StreamEncoder, pw::protobuf::StreamDecoder> name;
  uint32_t size = 0;
  uint32_t offset = 0;
  pw::Vector<std::byte, kMaxDataSize> data;
  std::optional<FileDirectory> directory;
  pw::InlineString<kMaxFileNameSize> file_name;

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    using pw::protobuf::FieldType;
    return pw::protobuf::Fields(
        Field<&WriteRequest::name>(1), Field<&WriteRequest::size>(2, FieldType::kUint32),
        Field<&WriteRequest::offset>(3, FieldType::kUint32), Field<&WriteRequest::data>(4),
        Field<&WriteRequest::directory>(5, FieldType::kUint32), Field<&WriteRequest::file_name>(6));
  }
};

struct AppendRequest {
  pw::Vector<std::byte, kMaxDataSize> data;
  std::optional<FileDirectory> directory;
  pw::InlineString<kMaxFileNameSize> file_name;

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    using pw::protobuf::FieldType;
    return pw::protobuf::Fields(Field<&AppendRequest::data>(1),
                                Field<&AppendRequest::directory>(2, FieldType::kUint32),
                                Field<&AppendRequest::file_name>(3));
  }
};

struct ReadRequest {
  uint32_t size = 0;
  uint32_t offset = 0;
  FileDirectory directory = FileDirectory::kUnknown;
  pw::InlineString<kMaxFileNameSize> file_name;

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    using pw::protobuf::FieldType;
    return pw::protobuf::Fields(Field<&ReadRequest::size>(1, FieldType::kUint32),
                                Field<&ReadRequest::offset>(2, FieldType::kUint32),
                                Field<&ReadRequest::directory>(3, FieldType::kUint32),
                                Field<&ReadRequest::file_name>(4));
  }
};

// The answer to Read is encoded into a buffer of this size: field 1 (`result`, always 0) and
// field 2 (`data`). Two bytes of field 1, one key byte and two length bytes leave 4095.
inline constexpr size_t kReadResponseBufferSize = 4100;
inline constexpr size_t kMaxReadDataSize = 4095;

// Decoding of the requests. A field over its bound is RESOURCE_EXHAUSTED, malformed input
// DATA_LOSS, whichever field it is.
pw::Status DecodeWriteRequest(pw::ConstByteSpan bytes, WriteRequest& request);
pw::Status DecodeAppendRequest(pw::ConstByteSpan bytes, AppendRequest& request);
pw::Status DecodeReadRequest(pw::ConstByteSpan bytes, ReadRequest& request);

}  // namespace vems::file_operation
