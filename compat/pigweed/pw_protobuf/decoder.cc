#include "pw_protobuf/decoder.h"

#include <bit>
#include <type_traits>
#include <utility>

#include "pw_status/try.h"
#include "pw_varint/varint.h"

namespace pw::protobuf {

Status Decoder::Next() {
  has_field_ = false;
  if (position_ >= proto_.size()) {
    position_ = proto_.size();
    return Status::OutOfRange();
  }
  uint64_t key = 0;
  size_t size = varint::Decode(proto_.subspan(position_), &key);
  if (size == 0 || !FieldKey::IsValidKey(key)) {
    position_ = proto_.size();
    return Status::DataLoss();
  }
  size_t offset = position_ + size;
  size_t field_end = 0;
  switch (FieldKey(static_cast<uint32_t>(key)).wire_type()) {
    case WireType::kVarint: {
      const size_t value_size = varint::Decode(proto_.subspan(offset), &varint_);
      if (value_size == 0) {
        position_ = proto_.size();
        return Status::DataLoss();
      }
      field_end = offset + value_size;
      break;
    }
    case WireType::kFixed32:
      field_end = offset + 4;
      break;
    case WireType::kFixed64:
      field_end = offset + 8;
      break;
    case WireType::kDelimited: {
      uint64_t length = 0;
      const size_t length_size = varint::Decode(proto_.subspan(offset), &length);
      if (length_size == 0 || length > proto_.size() - offset - length_size) {
        position_ = proto_.size();
        return Status::DataLoss();
      }
      offset += length_size;
      value_size_ = static_cast<size_t>(length);
      field_end = offset + value_size_;
      break;
    }
  }
  if (field_end > proto_.size()) {
    position_ = proto_.size();
    return Status::DataLoss();
  }
  key_ = static_cast<uint32_t>(key);
  value_offset_ = offset;
  position_ = field_end;
  has_field_ = true;
  return OkStatus();
}

Result<uint64_t> Decoder::ReadVarint() const {
  if (!has_field_ || CurrentWireType() != WireType::kVarint) {
    return Status::FailedPrecondition();
  }
  return varint_;
}

Result<uint64_t> Decoder::ReadFixed(size_t size) const {
  if (!has_field_ || CurrentWireType() != (size == 4 ? WireType::kFixed32 : WireType::kFixed64)) {
    return Status::FailedPrecondition();
  }
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint64_t>(proto_[value_offset_ + i]) << (8 * i);
  }
  return value;
}

namespace {

// Stores the raw bits of a field as T: truncated for 32-bit fixed types, reinterpreted for
// floating point.
template <typename T>
Status StoreBits(Result<uint64_t> raw, T* out) {
  PW_TRY(raw);
  if constexpr (std::is_same_v<T, float>) {
    *out = std::bit_cast<float>(static_cast<uint32_t>(*raw));
  } else if constexpr (std::is_same_v<T, double>) {
    *out = std::bit_cast<double>(*raw);
  } else {
    *out = static_cast<T>(*raw);
  }
  return OkStatus();
}

// Stores a varint that must fit T (DATA_LOSS otherwise); `zigzag` for sint fields.
template <typename T>
Status StoreInRange(Result<uint64_t> raw, T* out, bool zigzag = false) {
  PW_TRY(raw);
  const int64_t value = zigzag ? varint::ZigZagDecode(*raw) : static_cast<int64_t>(*raw);
  if (!std::in_range<T>(value)) {
    return Status::DataLoss();
  }
  *out = static_cast<T>(value);
  return OkStatus();
}

}  // namespace

Status Decoder::ReadUint32(uint32_t* out) { return StoreInRange(ReadVarint(), out); }
Status Decoder::ReadInt32(int32_t* out) { return StoreInRange(ReadVarint(), out); }
Status Decoder::ReadInt64(int64_t* out) { return StoreInRange(ReadVarint(), out); }
Status Decoder::ReadSint32(int32_t* out) { return StoreInRange(ReadVarint(), out, true); }
Status Decoder::ReadSint64(int64_t* out) { return StoreInRange(ReadVarint(), out, true); }
Status Decoder::ReadBool(bool* out) { return StoreBits(ReadVarint(), out); }
Status Decoder::ReadFixed32(uint32_t* out) { return StoreBits(ReadFixed(4), out); }
Status Decoder::ReadFixed64(uint64_t* out) { return StoreBits(ReadFixed(8), out); }
Status Decoder::ReadSfixed32(int32_t* out) { return StoreBits(ReadFixed(4), out); }
Status Decoder::ReadSfixed64(int64_t* out) { return StoreBits(ReadFixed(8), out); }
Status Decoder::ReadFloat(float* out) { return StoreBits(ReadFixed(4), out); }
Status Decoder::ReadDouble(double* out) { return StoreBits(ReadFixed(8), out); }

}  // namespace pw::protobuf
