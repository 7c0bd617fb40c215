#include "pw_protobuf/decoder.h"

#include <bit>
#include <limits>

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
      uint64_t unused;
      const size_t value_size = varint::Decode(proto_.subspan(offset), &unused);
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

Status Decoder::ReadVarint(uint64_t* out) const {
  if (!has_field_ || CurrentWireType() != WireType::kVarint) {
    return Status::FailedPrecondition();
  }
  return varint::Decode(proto_.subspan(value_offset_), out) != 0 ? OkStatus() : Status::DataLoss();
}

Status Decoder::ReadFixed(size_t size, uint64_t* out) const {
  if (!has_field_ || CurrentWireType() != (size == 4 ? WireType::kFixed32 : WireType::kFixed64)) {
    return Status::FailedPrecondition();
  }
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint64_t>(proto_[value_offset_ + i]) << (8 * i);
  }
  *out = value;
  return OkStatus();
}

namespace {

template <typename T>
Status Narrow(Status status, int64_t value, T* out) {
  if (!status.ok()) {
    return status;
  }
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return Status::DataLoss();
  }
  *out = static_cast<T>(value);
  return OkStatus();
}

}  // namespace

Status Decoder::ReadUint32(uint32_t* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  if (status.ok() && value > UINT32_MAX) {
    return Status::DataLoss();
  }
  if (status.ok()) {
    *out = static_cast<uint32_t>(value);
  }
  return status;
}

Status Decoder::ReadUint64(uint64_t* out) { return ReadVarint(out); }

Status Decoder::ReadInt32(int32_t* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  return Narrow(status, static_cast<int64_t>(value), out);
}

Status Decoder::ReadInt64(int64_t* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  return Narrow(status, static_cast<int64_t>(value), out);
}

Status Decoder::ReadSint32(int32_t* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  return Narrow(status, varint::ZigZagDecode(value), out);
}

Status Decoder::ReadSint64(int64_t* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  return Narrow(status, varint::ZigZagDecode(value), out);
}

Status Decoder::ReadBool(bool* out) {
  uint64_t value = 0;
  Status status = ReadVarint(&value);
  if (status.ok()) {
    *out = value != 0;
  }
  return status;
}

Status Decoder::ReadFixed32(uint32_t* out) {
  uint64_t value = 0;
  Status status = ReadFixed(4, &value);
  if (status.ok()) {
    *out = static_cast<uint32_t>(value);
  }
  return status;
}

Status Decoder::ReadFixed64(uint64_t* out) { return ReadFixed(8, out); }

Status Decoder::ReadSfixed32(int32_t* out) {
  uint32_t value = 0;
  Status status = ReadFixed32(&value);
  if (status.ok()) {
    *out = static_cast<int32_t>(value);
  }
  return status;
}

Status Decoder::ReadSfixed64(int64_t* out) {
  uint64_t value = 0;
  Status status = ReadFixed(8, &value);
  if (status.ok()) {
    *out = static_cast<int64_t>(value);
  }
  return status;
}

Status Decoder::ReadFloat(float* out) {
  uint32_t value = 0;
  Status status = ReadFixed32(&value);
  if (status.ok()) {
    *out = std::bit_cast<float>(value);
  }
  return status;
}

Status Decoder::ReadDouble(double* out) {
  uint64_t value = 0;
  Status status = ReadFixed(8, &value);
  if (status.ok()) {
    *out = std::bit_cast<double>(value);
  }
  return status;
}

Status Decoder::ReadBytes(ConstByteSpan* out) {
  if (!has_field_ || CurrentWireType() != WireType::kDelimited) {
    return Status::FailedPrecondition();
  }
  *out = proto_.subspan(value_offset_, value_size_);
  return OkStatus();
}

Status Decoder::ReadString(std::string_view* out) {
  ConstByteSpan bytes;
  Status status = ReadBytes(&bytes);
  if (status.ok()) {
    *out = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return status;
}

}  // namespace pw::protobuf
