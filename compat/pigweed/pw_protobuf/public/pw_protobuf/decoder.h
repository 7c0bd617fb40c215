#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_protobuf/wire_format.h"
#include "pw_result/result.h"
#include "pw_status/status.h"

namespace pw::protobuf {

// Walks the fields of an encoded message held in memory. Next() moves to the next field:
// OUT_OF_RANGE after the last one, DATA_LOSS when the message is malformed (the decoder then
// stays at its end). Values are read without copying; strings and bytes point into the message.
class Decoder {
 public:
  constexpr explicit Decoder(ConstByteSpan proto) : proto_(proto) {}

  void Reset(ConstByteSpan proto) {
    proto_ = proto;
    position_ = 0;
    has_field_ = false;
  }

  Status Next();

  // The current field's number; 0 before the first Next().
  uint32_t FieldNumber() const { return has_field_ ? FieldKey(key_).field_number() : 0; }
  WireType CurrentWireType() const { return FieldKey(key_).wire_type(); }

  Status ReadUint32(uint32_t* out);
  // Inline, as the fields most read are.
  Status ReadUint64(uint64_t* out) {
    if (!has_field_ || CurrentWireType() != WireType::kVarint) {
      return Status::FailedPrecondition();
    }
    *out = varint_;
    return OkStatus();
  }
  Status ReadInt32(int32_t* out);
  Status ReadInt64(int64_t* out);
  Status ReadSint32(int32_t* out);
  Status ReadSint64(int64_t* out);
  Status ReadBool(bool* out);
  Status ReadFixed32(uint32_t* out);
  Status ReadFixed64(uint64_t* out);
  Status ReadSfixed32(int32_t* out);
  Status ReadSfixed64(int64_t* out);
  Status ReadFloat(float* out);
  Status ReadDouble(double* out);
  Status ReadString(std::string_view* out) {
    ConstByteSpan bytes;
    const Status status = ReadBytes(&bytes);
    if (status.ok()) {
      *out = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return status;
  }
  Status ReadBytes(ConstByteSpan* out) {
    if (!has_field_ || CurrentWireType() != WireType::kDelimited) {
      return Status::FailedPrecondition();
    }
    *out = proto_.subspan(value_offset_, value_size_);
    return OkStatus();
  }

 private:
  Result<uint64_t> ReadVarint() const;
  Result<uint64_t> ReadFixed(size_t size) const;

  ConstByteSpan proto_;
  size_t position_ = 0;  // Start of the next field's key.
  bool has_field_ = false;
  uint32_t key_ = 0;
  size_t value_offset_ = 0;  // Start of the current field's value (after a length, if any).
  size_t value_size_ = 0;    // Length of a delimited value.
  uint64_t varint_ = 0;      // The current field's value when it is a varint, read by Next().
};

}  // namespace pw::protobuf
