#pragma once

#include <cstdint>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"
#include "pw_stream/stream.h"

namespace pw::protobuf {

// Finds the first occurrence of a field in an encoded message held in memory. NOT_FOUND when the
// message has no such field, DATA_LOSS when the message is malformed before it, and
// FAILED_PRECONDITION when the field has another wire type.
Result<uint32_t> FindUint32(ConstByteSpan message, uint32_t field_number);
Result<uint64_t> FindUint64(ConstByteSpan message, uint32_t field_number);
Result<int32_t> FindInt32(ConstByteSpan message, uint32_t field_number);
Result<int64_t> FindInt64(ConstByteSpan message, uint32_t field_number);
Result<int32_t> FindSint32(ConstByteSpan message, uint32_t field_number);
Result<int64_t> FindSint64(ConstByteSpan message, uint32_t field_number);
Result<bool> FindBool(ConstByteSpan message, uint32_t field_number);
Result<uint32_t> FindFixed32(ConstByteSpan message, uint32_t field_number);
Result<uint64_t> FindFixed64(ConstByteSpan message, uint32_t field_number);
Result<std::string_view> FindString(ConstByteSpan message, uint32_t field_number);
Result<ConstByteSpan> FindBytes(ConstByteSpan message, uint32_t field_number);
Result<ConstByteSpan> FindSubmessage(ConstByteSpan message, uint32_t field_number);

// Finds the next occurrence of a field from the reader's position on, and leaves the reader
// just after it, so calling again finds the occurrence after that.
Result<uint32_t> FindUint32(stream::Reader& message, uint32_t field_number);
Result<uint64_t> FindUint64(stream::Reader& message, uint32_t field_number);
Result<int32_t> FindInt32(stream::Reader& message, uint32_t field_number);
Result<int64_t> FindInt64(stream::Reader& message, uint32_t field_number);
Result<bool> FindBool(stream::Reader& message, uint32_t field_number);
StatusWithSize FindString(stream::Reader& message, uint32_t field_number, span<char> out);
StatusWithSize FindBytes(stream::Reader& message, uint32_t field_number, ByteSpan out);

}  // namespace pw::protobuf
