#pragma once

#include <cstddef>
#include <cstdint>

namespace protozero {
namespace proto_utils {

enum class ProtoWireType : uint32_t {
  kVarInt = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

// Field ids above this do not fit a tag.
constexpr uint32_t kMaxFieldId = (1u << 29) - 1;
constexpr size_t kMaxVarIntSize = 10;
// Nested messages get a fixed-size length prefix so it can be filled in once the body is known.
constexpr size_t kMessageLengthFieldSize = 4;
constexpr uint32_t kMaxMessageLength = (1u << (7 * kMessageLengthFieldSize)) - 1;

constexpr uint64_t MakeTag(uint32_t field_id, ProtoWireType type) {
  return (static_cast<uint64_t>(field_id) << 3) | static_cast<uint32_t>(type);
}

// Writes |value| as a varint at |dst| and returns the end of what was written.
inline uint8_t* WriteVarInt(uint64_t value, uint8_t* dst) {
  while (value >= 0x80) {
    *dst++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *dst++ = static_cast<uint8_t>(value);
  return dst;
}

// Writes |value| in exactly kMessageLengthFieldSize bytes (a redundant varint).
inline void WriteRedundantVarInt(uint32_t value, uint8_t* dst) {
  for (size_t i = 0; i < kMessageLengthFieldSize; ++i) {
    const uint8_t more = (i + 1 < kMessageLengthFieldSize) ? 0x80 : 0;
    dst[i] = static_cast<uint8_t>((value & 0x7f) | more);
    value >>= 7;
  }
}

// Reads a varint from [start, end). Returns the position after it, or |start| when the input is
// truncated or longer than ten bytes.
inline const uint8_t* ParseVarInt(const uint8_t* start, const uint8_t* end, uint64_t* value) {
  uint64_t result = 0;
  unsigned shift = 0;
  for (const uint8_t* p = start; p < end && shift < 64; ++p, shift += 7) {
    result |= static_cast<uint64_t>(*p & 0x7f) << shift;
    if ((*p & 0x80) == 0) {
      *value = result;
      return p + 1;
    }
  }
  *value = 0;
  return start;
}

}  // namespace proto_utils

using proto_utils::ProtoWireType;

}  // namespace protozero
