#include "perfetto/protozero/proto_decoder.h"

namespace protozero {

Field ProtoDecoder::ReadField() {
  using proto_utils::ParseVarInt;
  Field field;
  const uint8_t* p = read_ptr_;
  if (p >= end_) return field;

  uint64_t tag = 0;
  const uint8_t* next = ParseVarInt(p, end_, &tag);
  if (next == p) return field;
  const uint64_t id = tag >> 3;
  if (id == 0 || id > proto_utils::kMaxFieldId) return field;

  const auto type = static_cast<ProtoWireType>(tag & 7);
  switch (type) {
    case ProtoWireType::kVarInt: {
      const uint8_t* after = ParseVarInt(next, end_, &field.int_value_);
      if (after == next) return field;
      next = after;
      break;
    }
    case ProtoWireType::kFixed64:
    case ProtoWireType::kFixed32: {
      const size_t size = type == ProtoWireType::kFixed64 ? 8 : 4;
      if (static_cast<size_t>(end_ - next) < size) return field;
      uint64_t value = 0;
      std::memcpy(&value, next, size);
      field.int_value_ = value;
      next += size;
      break;
    }
    case ProtoWireType::kLengthDelimited: {
      uint64_t size = 0;
      const uint8_t* after = ParseVarInt(next, end_, &size);
      if (after == next || size > static_cast<uint64_t>(end_ - after)) return field;
      field.data_ = after;
      field.size_ = static_cast<size_t>(size);
      next = after + size;
      break;
    }
    default:
      return field;  // Groups and unknown wire types are not supported.
  }
  field.id_ = static_cast<uint32_t>(id);
  field.type_ = type;
  read_ptr_ = next;
  return field;
}

Field ProtoDecoder::FindField(uint32_t field_id) const {
  ProtoDecoder decoder(begin_, static_cast<size_t>(end_ - begin_));
  for (Field f = decoder.ReadField(); f.valid(); f = decoder.ReadField()) {
    if (f.id() == field_id) return f;
  }
  return Field();
}

}  // namespace protozero
