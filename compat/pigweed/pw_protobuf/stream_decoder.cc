#include "pw_protobuf/stream_decoder.h"

#include <array>
#include <bit>
#include <cstring>

#include "pw_status/try.h"
#include "pw_varint/varint.h"

namespace pw::protobuf {

StreamDecoder::StreamDecoder(StreamDecoder&& other) noexcept
    : reader_(other.reader_),
      limit_(other.limit_),
      position_(other.position_),
      parent_(other.parent_),
      nested_open_(other.nested_open_),
      has_field_(other.has_field_),
      field_consumed_(other.field_consumed_),
      field_key_(other.field_key_),
      delimited_size_(other.delimited_size_),
      status_(other.status_) {
  other.parent_ = nullptr;
  other.status_ = Status::FailedPrecondition();
}

StreamDecoder::~StreamDecoder() {
  if (parent_ != nullptr) {
    parent_->CloseNestedDecoder(*this);
  }
}

void StreamDecoder::CloseNestedDecoder(StreamDecoder& nested) {
  nested_open_ = false;
  // The nested decoder read from our stream; account for what it read and skip the rest.
  position_ += nested.position_;
  if (!nested.status_.ok() && !nested.status_.IsOutOfRange()) {
    status_ = Status::DataLoss();
    return;
  }
  if (nested.position_ < nested.limit_) {
    if (Status status = Skip(nested.limit_ - nested.position_); !status.ok()) {
      status_ = Status::DataLoss();
    }
  }
}

Status StreamDecoder::ReadExact(ByteSpan out) {
  if (out.size() > Remaining()) {
    return Status::DataLoss();
  }
  size_t done = 0;
  while (done < out.size()) {
    Result<ByteSpan> read = reader_->Read(out.subspan(done));
    if (!read.ok()) {
      return Status::DataLoss();
    }
    done += read->size();
  }
  position_ += out.size();
  return OkStatus();
}

Status StreamDecoder::Skip(size_t count) {
  if (count > Remaining()) {
    return Status::DataLoss();
  }
  if (reader_->Seek(static_cast<ptrdiff_t>(count), stream::Stream::kCurrent).ok()) {
    position_ += count;
    return OkStatus();
  }
  std::array<std::byte, 64> discard;
  while (count > 0) {
    const size_t chunk = std::min(count, discard.size());
    PW_TRY(ReadExact(span(discard).first(chunk)));
    count -= chunk;
  }
  return OkStatus();
}

Status StreamDecoder::ReadVarintRaw(uint64_t* value, bool at_field_start) {
  uint64_t result = 0;
  for (size_t i = 0; i < varint::kMaxVarint64SizeBytes; ++i) {
    if (Remaining() == 0) {
      return (at_field_start && i == 0) ? Status::OutOfRange() : Status::DataLoss();
    }
    std::byte byte;
    Result<ByteSpan> read = reader_->Read(ByteSpan(&byte, 1));
    if (!read.ok() || read->empty()) {
      // A stream of unknown length ends cleanly only between fields.
      return (at_field_start && i == 0 && read.status().IsOutOfRange()) ? Status::OutOfRange()
                                                                        : Status::DataLoss();
    }
    ++position_;
    const uint64_t bits = static_cast<uint64_t>(byte);
    if (i == varint::kMaxVarint64SizeBytes - 1 && bits > 1) {
      return Status::DataLoss();
    }
    result |= (bits & 0x7f) << (7 * i);
    if ((bits & 0x80) == 0) {
      *value = result;
      return OkStatus();
    }
  }
  return Status::DataLoss();
}

Status StreamDecoder::SkipCurrentField() {
  switch (FieldKey(field_key_).wire_type()) {
    case WireType::kVarint: {
      uint64_t unused;
      return ReadVarintRaw(&unused, false);
    }
    case WireType::kFixed64:
      return Skip(sizeof(uint64_t));
    case WireType::kFixed32:
      return Skip(sizeof(uint32_t));
    case WireType::kDelimited:
      return Skip(delimited_size_);
  }
  return Status::DataLoss();
}

Status StreamDecoder::Next() {
  if (nested_open_) {
    return Status::FailedPrecondition();
  }
  PW_TRY(status_);
  if (has_field_ && !field_consumed_) {
    if (Status status = SkipCurrentField(); !status.ok()) {
      has_field_ = false;
      return status_ = Status::DataLoss();
    }
  }
  has_field_ = false;
  field_consumed_ = true;
  if (Remaining() == 0) {
    return Status::OutOfRange();
  }
  uint64_t key = 0;
  if (Status status = ReadVarintRaw(&key, true); !status.ok()) {
    if (status.IsOutOfRange()) {
      return status;
    }
    return status_ = Status::DataLoss();
  }
  if (!FieldKey::IsValidKey(key)) {
    return status_ = Status::DataLoss();
  }
  field_key_ = static_cast<uint32_t>(key);
  if (FieldKey(field_key_).wire_type() == WireType::kDelimited) {
    uint64_t size = 0;
    if (!ReadVarintRaw(&size, false).ok() || size > Remaining()) {
      return status_ = Status::DataLoss();
    }
    delimited_size_ = static_cast<size_t>(size);
  }
  has_field_ = true;
  field_consumed_ = false;
  return OkStatus();
}

Result<uint32_t> StreamDecoder::FieldNumber() const {
  if (!has_field_) {
    return Status::FailedPrecondition();
  }
  return FieldKey(field_key_).field_number();
}

Result<WireType> StreamDecoder::CurrentWireType() const {
  if (!has_field_ || field_consumed_ || nested_open_) {
    return Status::FailedPrecondition();
  }
  return FieldKey(field_key_).wire_type();
}

Result<size_t> StreamDecoder::FieldSize() const {
  PW_TRY_ASSIGN(const WireType wire_type, CurrentWireType());
  if (wire_type != WireType::kDelimited) {
    return Status::FailedPrecondition();
  }
  return delimited_size_;
}

Result<uint64_t> StreamDecoder::ReadVarintField() {
  PW_TRY_ASSIGN(const WireType wire_type, CurrentWireType());
  if (wire_type != WireType::kVarint) {
    return Status::FailedPrecondition();
  }
  field_consumed_ = true;
  uint64_t value = 0;
  if (!ReadVarintRaw(&value, false).ok()) {
    return status_ = Status::DataLoss();
  }
  return value;
}

Result<uint64_t> StreamDecoder::ReadFixedField(size_t size) {
  PW_TRY_ASSIGN(const WireType wire_type, CurrentWireType());
  if (wire_type != (size == 4 ? WireType::kFixed32 : WireType::kFixed64)) {
    return Status::FailedPrecondition();
  }
  field_consumed_ = true;
  std::array<std::byte, 8> bytes{};
  if (!ReadExact(span(bytes).first(size)).ok()) {
    return status_ = Status::DataLoss();
  }
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}

namespace {

template <typename T>
Result<T> Narrow(Result<uint64_t> raw, StreamDecoder::Kind kind) {
  PW_TRY(raw);
  if constexpr (std::is_signed_v<T>) {
    const uint64_t r = *raw;
    const int64_t value = kind == StreamDecoder::Kind::kSint
                              ? static_cast<int64_t>((r >> 1) ^ (~(r & 1) + 1))
                              : static_cast<int64_t>(r);
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return Status::DataLoss();
    }
    return static_cast<T>(value);
  } else {
    if (*raw > std::numeric_limits<T>::max()) {
      return Status::DataLoss();
    }
    return static_cast<T>(*raw);
  }
}

}  // namespace

Result<uint32_t> StreamDecoder::ReadUint32() {
  return Narrow<uint32_t>(ReadVarintField(), Kind::kUint);
}
Result<uint64_t> StreamDecoder::ReadUint64() { return ReadVarintField(); }
Result<int32_t> StreamDecoder::ReadInt32() {
  return Narrow<int32_t>(ReadVarintField(), Kind::kInt);
}
Result<int64_t> StreamDecoder::ReadInt64() {
  return Narrow<int64_t>(ReadVarintField(), Kind::kInt);
}
Result<int32_t> StreamDecoder::ReadSint32() {
  return Narrow<int32_t>(ReadVarintField(), Kind::kSint);
}
Result<int64_t> StreamDecoder::ReadSint64() {
  return Narrow<int64_t>(ReadVarintField(), Kind::kSint);
}

Result<bool> StreamDecoder::ReadBool() {
  PW_TRY_ASSIGN(const uint64_t raw, ReadVarintField());
  return raw != 0;
}

Result<uint32_t> StreamDecoder::ReadFixed32() {
  PW_TRY_ASSIGN(const uint64_t raw, ReadFixedField(4));
  return static_cast<uint32_t>(raw);
}

Result<uint64_t> StreamDecoder::ReadFixed64() { return ReadFixedField(8); }

Result<int32_t> StreamDecoder::ReadSfixed32() {
  PW_TRY_ASSIGN(const uint32_t raw, ReadFixed32());
  return static_cast<int32_t>(raw);
}

Result<int64_t> StreamDecoder::ReadSfixed64() {
  PW_TRY_ASSIGN(const uint64_t raw, ReadFixed64());
  return static_cast<int64_t>(raw);
}

Result<float> StreamDecoder::ReadFloat() {
  PW_TRY_ASSIGN(const uint32_t raw, ReadFixed32());
  return std::bit_cast<float>(raw);
}

Result<double> StreamDecoder::ReadDouble() {
  PW_TRY_ASSIGN(const uint64_t raw, ReadFixed64());
  return std::bit_cast<double>(raw);
}

StatusWithSize StreamDecoder::ReadBytes(ByteSpan out) {
  Result<size_t> size = FieldSize();
  PW_TRY_WITH_SIZE(size);
  field_consumed_ = true;
  if (*size > out.size()) {
    if (!Skip(*size).ok()) {
      status_ = Status::DataLoss();
      return StatusWithSize(status_, 0);
    }
    return StatusWithSize::ResourceExhausted();
  }
  if (!ReadExact(out.first(*size)).ok()) {
    status_ = Status::DataLoss();
    return StatusWithSize(status_, 0);
  }
  return StatusWithSize(*size);
}

StreamDecoder StreamDecoder::GetNestedDecoder() {
  Result<size_t> size = FieldSize();
  StreamDecoder nested(*reader_, size.ok() ? *size : 0);
  if (!size.ok()) {
    nested.status_ = size.status();
    return nested;
  }
  field_consumed_ = true;
  nested.parent_ = this;
  nested_open_ = true;
  return nested;
}

}  // namespace pw::protobuf
