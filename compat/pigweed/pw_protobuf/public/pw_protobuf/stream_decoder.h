#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_containers/vector.h"
#include "pw_protobuf/wire_format.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"
#include "pw_status/try.h"
#include "pw_stream/stream.h"

namespace pw::protobuf {

// Reads a protobuf message field by field from a stream::Reader:
//
//   while ((status = decoder.Next()).ok()) {
//     switch (decoder.FieldNumber().value()) { case 1: ... decoder.ReadUint32(); ... }
//   }
//
// Next() returns OUT_OF_RANGE after the last field and DATA_LOSS for malformed input; a field
// that was not read is skipped. Reading a field as a type of another wire type is
// FAILED_PRECONDITION. Length-delimited fields never claim more bytes than the message has left.
class StreamDecoder {
 public:
  static constexpr size_t kUnknownLength = std::numeric_limits<size_t>::max();

  explicit StreamDecoder(stream::Reader& reader) : StreamDecoder(reader, kUnknownLength) {}
  StreamDecoder(stream::Reader& reader, size_t length) : reader_(&reader), limit_(length) {}

  StreamDecoder(StreamDecoder&& other) noexcept;
  StreamDecoder& operator=(StreamDecoder&&) = delete;
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  ~StreamDecoder();

  Status Next();
  Result<uint32_t> FieldNumber() const;
  Result<WireType> CurrentWireType() const;

  Result<uint32_t> ReadUint32();
  Result<uint64_t> ReadUint64();
  Result<int32_t> ReadInt32();
  Result<int64_t> ReadInt64();
  Result<int32_t> ReadSint32();
  Result<int64_t> ReadSint64();
  Result<bool> ReadBool();
  Result<uint32_t> ReadFixed32();
  Result<uint64_t> ReadFixed64();
  Result<int32_t> ReadSfixed32();
  Result<int64_t> ReadSfixed64();
  Result<float> ReadFloat();
  Result<double> ReadDouble();

  // Copies the field into `out`; RESOURCE_EXHAUSTED (the field is skipped) when it does not fit.
  StatusWithSize ReadBytes(ByteSpan out);
  StatusWithSize ReadString(span<char> out) {
    return ReadBytes(as_writable_bytes(span(out.data(), out.size())));
  }

  // The length of the current length-delimited field.
  Result<size_t> FieldSize() const;

  // Packed (or single) repeated values of the current field; RESOURCE_EXHAUSTED when they do
  // not all fit.
  StatusWithSize ReadPackedUint32(span<uint32_t> out) { return ReadPacked(out, Kind::kUint); }
  StatusWithSize ReadPackedUint64(span<uint64_t> out) { return ReadPacked(out, Kind::kUint); }
  StatusWithSize ReadPackedInt32(span<int32_t> out) { return ReadPacked(out, Kind::kInt); }
  StatusWithSize ReadPackedInt64(span<int64_t> out) { return ReadPacked(out, Kind::kInt); }
  StatusWithSize ReadPackedSint32(span<int32_t> out) { return ReadPacked(out, Kind::kSint); }
  StatusWithSize ReadPackedSint64(span<int64_t> out) { return ReadPacked(out, Kind::kSint); }
  StatusWithSize ReadPackedFixed32(span<uint32_t> out) { return ReadPacked(out, Kind::kFixed); }
  StatusWithSize ReadPackedFixed64(span<uint64_t> out) { return ReadPacked(out, Kind::kFixed); }

  // Appends the values of the current field, packed or not, to `out`.
  Status ReadRepeatedUint32(pw::Vector<uint32_t>& out) { return ReadRepeated(out, Kind::kUint); }
  Status ReadRepeatedUint64(pw::Vector<uint64_t>& out) { return ReadRepeated(out, Kind::kUint); }
  Status ReadRepeatedInt32(pw::Vector<int32_t>& out) { return ReadRepeated(out, Kind::kInt); }
  Status ReadRepeatedInt64(pw::Vector<int64_t>& out) { return ReadRepeated(out, Kind::kInt); }
  Status ReadRepeatedSint32(pw::Vector<int32_t>& out) { return ReadRepeated(out, Kind::kSint); }
  Status ReadRepeatedSint64(pw::Vector<int64_t>& out) { return ReadRepeated(out, Kind::kSint); }

  // A decoder over the current length-delimited field. This decoder is locked until it is
  // destroyed; then the rest of the nested message is skipped.
  StreamDecoder GetNestedDecoder();

  // Decodes into a message struct that lists its fields (pw_protobuf/message_struct.h).
  template <typename Message>
  Status Read(Message& message);

  // How the values of a repeated field are encoded: plain, sign-extended or zig-zag varints, or
  // little-endian fixed-size values.
  enum class Kind { kUint, kInt, kSint, kFixed };

  // Reads the values of the current repeated field, packed or not, into `out`.
  template <typename T>
  StatusWithSize ReadPackedValues(span<T> out, Kind kind) {
    return ReadPacked(out, kind);
  }

 private:
  template <typename T>
  Status ReadOneValue(T* value, Kind kind);
  template <typename T>
  static Result<T> Convert(uint64_t raw, Kind kind);
  template <typename T>
  StatusWithSize ReadPacked(span<T> out, Kind kind);
  template <typename T>
  Status ReadRepeated(pw::Vector<T>& out, Kind kind);

  Result<uint64_t> ReadVarintField();
  Result<uint64_t> ReadFixedField(size_t size);
  Status ReadVarintRaw(uint64_t* value, bool at_field_start);
  Status ReadExact(ByteSpan out);
  Status Skip(size_t count);
  Status SkipCurrentField();
  size_t Remaining() const {
    return limit_ == kUnknownLength ? kUnknownLength : limit_ - position_;
  }
  void CloseNestedDecoder(StreamDecoder& nested);

  stream::Reader* reader_;
  size_t limit_;
  size_t position_ = 0;
  StreamDecoder* parent_ = nullptr;
  bool nested_open_ = false;

  bool has_field_ = false;
  bool field_consumed_ = true;
  uint32_t field_key_ = 0;
  size_t delimited_size_ = 0;
  Status status_;
};

template <typename T>
Result<T> StreamDecoder::Convert(uint64_t raw, Kind kind) {
  if constexpr (std::is_same_v<T, bool>) {
    return raw != 0;
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t value = kind == Kind::kSint ? static_cast<int64_t>((raw >> 1) ^ (~(raw & 1) + 1))
                                              : static_cast<int64_t>(raw);
    if (kind == Kind::kFixed && sizeof(T) == 4) {
      return static_cast<T>(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    }
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return Status::DataLoss();
    }
    return static_cast<T>(value);
  } else {
    if (raw > std::numeric_limits<T>::max()) {
      return Status::DataLoss();
    }
    return static_cast<T>(raw);
  }
}

template <typename T>
Status StreamDecoder::ReadOneValue(T* value, Kind kind) {
  uint64_t raw = 0;
  if (kind == Kind::kFixed) {
    std::byte bytes[sizeof(T)];
    PW_TRY(ReadExact(bytes));
    for (size_t i = 0; i < sizeof(T); ++i) {
      raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
  } else {
    PW_TRY(ReadVarintRaw(&raw, false));
  }
  PW_TRY_ASSIGN(*value, Convert<T>(raw, kind));
  return OkStatus();
}

template <typename T>
StatusWithSize StreamDecoder::ReadPacked(span<T> out, Kind kind) {
  Result<WireType> wire_type = CurrentWireType();
  PW_TRY_WITH_SIZE(wire_type);
  if (*wire_type != WireType::kDelimited) {
    Result<uint64_t> raw = kind == Kind::kFixed ? ReadFixedField(sizeof(T)) : ReadVarintField();
    PW_TRY_WITH_SIZE(raw);
    Result<T> value = Convert<T>(*raw, kind);
    PW_TRY_WITH_SIZE(value);
    if (out.empty()) {
      return StatusWithSize::ResourceExhausted();
    }
    out[0] = *value;
    return StatusWithSize(1);
  }
  field_consumed_ = true;
  const size_t end = position_ + delimited_size_;
  size_t count = 0;
  while (position_ < end) {
    if (count == out.size()) {
      if (Status status = Skip(end - position_); !status.ok()) {
        return StatusWithSize(status, count);
      }
      return StatusWithSize::ResourceExhausted(count);
    }
    if (Status status = ReadOneValue(&out[count], kind); !status.ok()) {
      status_ = Status::DataLoss();
      return StatusWithSize(status_, count);
    }
    ++count;
  }
  if (position_ != end) {
    status_ = Status::DataLoss();
    return StatusWithSize(status_, count);
  }
  return StatusWithSize(count);
}

template <typename T>
Status StreamDecoder::ReadRepeated(pw::Vector<T>& out, Kind kind) {
  PW_TRY_ASSIGN(const WireType wire_type, CurrentWireType());
  if (wire_type != WireType::kDelimited) {
    if (out.full()) {
      return Status::ResourceExhausted();
    }
    T value{};
    PW_TRY(ReadPacked(span(&value, 1), kind));
    out.push_back(value);
    return OkStatus();
  }
  const size_t old_size = out.size();
  out.resize(out.max_size());
  StatusWithSize result = ReadPacked(span(out.data() + old_size, out.size() - old_size), kind);
  out.resize(old_size + result.size());
  return result.status();
}

}  // namespace pw::protobuf
