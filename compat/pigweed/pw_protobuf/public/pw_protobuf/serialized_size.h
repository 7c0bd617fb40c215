#pragma once

#include <cstddef>
#include <cstdint>

#include "pw_protobuf/wire_format.h"
#include "pw_varint/varint.h"

namespace pw::protobuf {

inline constexpr size_t kMaxSizeBytesVarint = varint::kMaxVarint64SizeBytes;
inline constexpr size_t kMaxSizeBytesLength = varint::kMaxVarint32SizeBytes;
inline constexpr size_t kMaxSizeOfFieldKey = varint::kMaxVarint32SizeBytes;

constexpr size_t TagSizeBytes(uint32_t field_number) {
  return varint::EncodedSize(FieldKey(field_number, WireType::kVarint));
}

constexpr size_t SizeOfVarintField(uint32_t field_number, uint64_t value) {
  return TagSizeBytes(field_number) + varint::EncodedSize(value);
}

constexpr size_t SizeOfDelimitedField(uint32_t field_number, size_t length_bytes) {
  return TagSizeBytes(field_number) + varint::EncodedSize(length_bytes) + length_bytes;
}

constexpr size_t SizeOfFieldFixed32(uint32_t field_number) {
  return TagSizeBytes(field_number) + sizeof(uint32_t);
}

constexpr size_t SizeOfFieldFixed64(uint32_t field_number) {
  return TagSizeBytes(field_number) + sizeof(uint64_t);
}

}  // namespace pw::protobuf
