#include "pw_protobuf/encoder.h"

#include <array>
#include <cstring>

#include "pw_protobuf/serialized_size.h"
#include "pw_status/try.h"

namespace pw::protobuf {

StreamEncoder::StreamEncoder(StreamEncoder&& other) noexcept
    : writer_(other.writer_),
      memory_(other.memory_),
      memory_size_(other.memory_size_),
      scratch_(other.scratch_),
      parent_(other.parent_),
      nested_field_number_(other.nested_field_number_),
      nested_open_(other.nested_open_),
      status_(other.status_) {
  other.parent_ = nullptr;
  other.status_ = Status::FailedPrecondition();
}

StreamEncoder StreamEncoder::GetNestedEncoder(uint32_t field_number) {
  Status status = Writable();
  if (status.ok() && !ValidFieldNumber(field_number)) {
    status = Status::InvalidArgument();
  }
  ByteSpan region;
  if (status.ok()) {
    if (writer_ == nullptr) {
      // Leave room for the key and the longest length in front of the nested bytes.
      const size_t reserved = TagSizeBytes(field_number) + kMaxSizeBytesLength;
      const size_t start = memory_size_ + reserved;
      if (start <= memory_.size()) {
        region = memory_.subspan(start);
      }
    } else {
      region = scratch_;
    }
  }
  StreamEncoder nested(region);
  nested.parent_ = this;
  nested.nested_field_number_ = field_number;
  if (!status.ok()) {
    status_.Update(status);
    nested.status_ = status;
  }
  nested_open_ = true;
  return nested;
}

void StreamEncoder::CloseEncoder() {
  if (parent_ != nullptr) {
    StreamEncoder* parent = parent_;
    parent_ = nullptr;
    parent->CloseNestedMessage(*this);
  }
}

void StreamEncoder::CloseNestedMessage(StreamEncoder& nested) {
  nested_open_ = false;
  if (!status_.ok()) {
    return;
  }
  if (!nested.status_.ok()) {
    status_ = nested.status_;
    return;
  }
  const uint32_t field_number = nested.nested_field_number_;
  const size_t length = nested.memory_size_;
  std::array<std::byte, kMaxSizeOfFieldKey + kMaxSizeBytesLength> header;
  size_t header_size =
      varint::Encode(uint64_t{FieldKey(field_number, WireType::kDelimited)}, header);
  header_size += varint::Encode(uint64_t{length}, span(header).subspan(header_size));
  if (writer_ == nullptr) {
    // The nested bytes sit after the reserved room; close the gap.
    std::byte* out = memory_.data() + memory_size_;
    std::memmove(out + header_size, nested.memory_.data(), length);
    std::memcpy(out, header.data(), header_size);
    memory_size_ += header_size + length;
    return;
  }
  status_ = writer_->Write(span(header).first(header_size));
  if (status_.ok()) {
    status_ = writer_->Write(nested.memory_.first(length));
  }
}

Status StreamEncoder::Writable() {
  PW_TRY(status_);
  if (nested_open_) {
    status_ = Status::FailedPrecondition();
    return status_;
  }
  return OkStatus();
}

Status StreamEncoder::WriteRaw(ConstByteSpan data) {
  if (writer_ == nullptr) {
    if (data.size() > memory_.size() - memory_size_) {
      status_ = Status::ResourceExhausted();
      return status_;
    }
    if (!data.empty()) {
      std::memcpy(memory_.data() + memory_size_, data.data(), data.size());
    }
    memory_size_ += data.size();
    return OkStatus();
  }
  status_ = writer_->Write(data);
  return status_;
}

Status StreamEncoder::WriteVarint(uint64_t value) {
  std::array<std::byte, varint::kMaxVarint64SizeBytes> buffer;
  const size_t size = varint::Encode(value, buffer);
  return WriteRaw(span(buffer).first(size));
}

Status StreamEncoder::WriteKey(uint32_t field_number, WireType type, bool value_fits) {
  PW_TRY(Writable());
  if (!ValidFieldNumber(field_number) || !value_fits) {
    return status_ = Status::InvalidArgument();
  }
  return WriteVarint(FieldKey(field_number, type));
}

Status StreamEncoder::WriteVarintField(uint32_t field_number, uint64_t value) {
  PW_TRY(WriteKey(field_number, WireType::kVarint));
  return WriteVarint(value);
}

Status StreamEncoder::WriteFixedField(uint32_t field_number, uint64_t value, size_t size) {
  PW_TRY(WriteKey(field_number, size == 4 ? WireType::kFixed32 : WireType::kFixed64));
  std::array<std::byte, 8> bytes;
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::byte>(value >> (8 * i));
  }
  return WriteRaw(span(bytes).first(size));
}

Status StreamEncoder::WriteLengthDelimitedKey(uint32_t field_number, size_t length) {
  PW_TRY(WriteKey(field_number, WireType::kDelimited, length <= UINT32_MAX));
  return WriteVarint(length);
}

Status StreamEncoder::WriteBytes(uint32_t field_number, ConstByteSpan value) {
  PW_TRY(WriteLengthDelimitedKey(field_number, value.size()));
  return WriteRaw(value);
}

Status StreamEncoder::WritePackedFixed(uint32_t field_number, ConstByteSpan values,
                                       size_t element_size) {
  PW_TRY(WriteLengthDelimitedKey(field_number, values.size()));
  // Little-endian on the wire, as on this host.
  static_assert(std::endian::native == std::endian::little);
  (void)element_size;
  return WriteRaw(values);
}

}  // namespace pw::protobuf
