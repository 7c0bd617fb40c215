#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_containers/vector.h"
#include "pw_protobuf/wire_format.h"
#include "pw_status/status.h"
#include "pw_status/try.h"
#include "pw_stream/stream.h"
#include "pw_varint/varint.h"

namespace pw::protobuf {

// Writes protobuf fields, in the order they are written, to a stream::Writer or (MemoryEncoder)
// to a buffer. The first error sticks: every later write returns it, and status() reports it.
//
// A nested message is written through the encoder that GetNestedEncoder() returns; it is closed
// into its parent when it is destroyed. The parent refuses writes (FAILED_PRECONDITION) while a
// nested encoder is open. A stream encoder assembles nested messages in its scratch buffer; a
// memory encoder in the unused end of its own buffer.
class StreamEncoder {
 public:
  StreamEncoder(stream::Writer& writer, ByteSpan scratch_buffer)
      : writer_(&writer), scratch_(scratch_buffer) {}

  StreamEncoder(StreamEncoder&& other) noexcept;
  StreamEncoder& operator=(StreamEncoder&&) = delete;
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  ~StreamEncoder() { CloseEncoder(); }

  Status status() const { return status_; }

  StreamEncoder GetNestedEncoder(uint32_t field_number);

  // Closes a nested encoder into its parent before its destruction.
  void CloseEncoder();

  Status WriteUint32(uint32_t field_number, uint32_t value) {
    return WriteVarintField(field_number, value);
  }
  Status WriteUint64(uint32_t field_number, uint64_t value) {
    return WriteVarintField(field_number, value);
  }
  // int32 and int64 are sign-extended to 64 bits: a negative value takes ten bytes.
  Status WriteInt32(uint32_t field_number, int32_t value) {
    return WriteVarintField(field_number, static_cast<uint64_t>(static_cast<int64_t>(value)));
  }
  Status WriteInt64(uint32_t field_number, int64_t value) {
    return WriteVarintField(field_number, static_cast<uint64_t>(value));
  }
  Status WriteSint32(uint32_t field_number, int32_t value) {
    return WriteVarintField(field_number, varint::ZigZagEncode(value));
  }
  Status WriteSint64(uint32_t field_number, int64_t value) {
    return WriteVarintField(field_number, varint::ZigZagEncode(value));
  }
  Status WriteBool(uint32_t field_number, bool value) {
    return WriteVarintField(field_number, value ? 1 : 0);
  }
  Status WriteFixed32(uint32_t field_number, uint32_t value) {
    return WriteFixedField(field_number, value, 4);
  }
  Status WriteFixed64(uint32_t field_number, uint64_t value) {
    return WriteFixedField(field_number, value, 8);
  }
  Status WriteSfixed32(uint32_t field_number, int32_t value) {
    return WriteFixedField(field_number, static_cast<uint32_t>(value), 4);
  }
  Status WriteSfixed64(uint32_t field_number, int64_t value) {
    return WriteFixedField(field_number, static_cast<uint64_t>(value), 8);
  }
  Status WriteFloat(uint32_t field_number, float value) {
    return WriteFixedField(field_number, std::bit_cast<uint32_t>(value), 4);
  }
  Status WriteDouble(uint32_t field_number, double value) {
    return WriteFixedField(field_number, std::bit_cast<uint64_t>(value), 8);
  }

  // Written even when empty.
  Status WriteBytes(uint32_t field_number, ConstByteSpan value);
  Status WriteString(uint32_t field_number, std::string_view value) {
    return WriteBytes(field_number, as_bytes(span(value.data(), value.size())));
  }
  Status WriteString(uint32_t field_number, const char* value, size_t len) {
    return WriteString(field_number, std::string_view(value, len));
  }

  // Packed repeated fields: one length-delimited field holding every value.
  Status WritePackedUint32(uint32_t field_number, span<const uint32_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kUnsigned);
  }
  Status WritePackedUint64(uint32_t field_number, span<const uint64_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kUnsigned);
  }
  Status WritePackedInt32(uint32_t field_number, span<const int32_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kSignExtended);
  }
  Status WritePackedInt64(uint32_t field_number, span<const int64_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kSignExtended);
  }
  Status WritePackedSint32(uint32_t field_number, span<const int32_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kZigZag);
  }
  Status WritePackedSint64(uint32_t field_number, span<const int64_t> values) {
    return WritePackedVarints(field_number, values, VarintKind::kZigZag);
  }
  Status WritePackedBool(uint32_t field_number, span<const bool> values) {
    return WritePackedVarints(field_number, values, VarintKind::kUnsigned);
  }
  Status WritePackedFixed32(uint32_t field_number, span<const uint32_t> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(uint32_t));
  }
  Status WritePackedFixed64(uint32_t field_number, span<const uint64_t> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(uint64_t));
  }
  Status WritePackedSfixed32(uint32_t field_number, span<const int32_t> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(int32_t));
  }
  Status WritePackedSfixed64(uint32_t field_number, span<const int64_t> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(int64_t));
  }
  Status WritePackedFloat(uint32_t field_number, span<const float> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(float));
  }
  Status WritePackedDouble(uint32_t field_number, span<const double> values) {
    return WritePackedFixed(field_number, as_bytes(values), sizeof(double));
  }

  Status WriteRepeatedUint32(uint32_t field_number, const pw::Vector<uint32_t>& values) {
    return WritePackedUint32(field_number, span(values.data(), values.size()));
  }
  Status WriteRepeatedUint64(uint32_t field_number, const pw::Vector<uint64_t>& values) {
    return WritePackedUint64(field_number, span(values.data(), values.size()));
  }
  Status WriteRepeatedInt32(uint32_t field_number, const pw::Vector<int32_t>& values) {
    return WritePackedInt32(field_number, span(values.data(), values.size()));
  }
  Status WriteRepeatedInt64(uint32_t field_number, const pw::Vector<int64_t>& values) {
    return WritePackedInt64(field_number, span(values.data(), values.size()));
  }

  // Writes a message struct that lists its fields (pw_protobuf/message_struct.h).
  template <typename Message>
  Status Write(const Message& message);

 protected:
  // A memory encoder over `buffer`.
  explicit StreamEncoder(ByteSpan buffer) : memory_(buffer) {}

  ConstByteSpan memory_written() const { return ConstByteSpan(memory_.data(), memory_size_); }

 private:
  enum class VarintKind { kUnsigned, kSignExtended, kZigZag };

  // Writes a field's key once the encoder is writable, the field number valid and the value
  // fits the wire (INVALID_ARGUMENT otherwise).
  Status WriteKey(uint32_t field_number, WireType type, bool value_fits = true);
  Status WriteVarintField(uint32_t field_number, uint64_t value);
  // `size`: 4 or 8 bytes, little-endian.
  Status WriteFixedField(uint32_t field_number, uint64_t value, size_t size);
  Status WritePackedFixed(uint32_t field_number, ConstByteSpan values, size_t element_size);

  template <typename T>
  Status WritePackedVarints(uint32_t field_number, span<const T> values, VarintKind kind) {
    size_t size = 0;
    for (T value : values) {
      size += varint::EncodedSize(ToVarint(value, kind));
    }
    PW_TRY(WriteLengthDelimitedKey(field_number, size));
    for (T value : values) {
      PW_TRY(WriteVarint(ToVarint(value, kind)));
    }
    return status_;
  }

  template <typename T>
  static uint64_t ToVarint(T value, VarintKind kind) {
    if constexpr (std::is_signed_v<T>) {
      if (kind == VarintKind::kZigZag) {
        return varint::ZigZagEncode(static_cast<int64_t>(value));
      }
      return static_cast<uint64_t>(static_cast<int64_t>(value));
    } else {
      return static_cast<uint64_t>(value);
    }
  }

  // Checks that this encoder can be written to now.
  Status Writable();
  Status WriteRaw(ConstByteSpan data);
  Status WriteVarint(uint64_t value);
  Status WriteLengthDelimitedKey(uint32_t field_number, size_t length);
  void CloseNestedMessage(StreamEncoder& nested);

  stream::Writer* writer_ = nullptr;  // Null for a memory encoder.
  ByteSpan memory_;
  size_t memory_size_ = 0;
  ByteSpan scratch_;
  StreamEncoder* parent_ = nullptr;
  uint32_t nested_field_number_ = 0;
  bool nested_open_ = false;
  Status status_;
};

// Encodes into a buffer; data() and size() give the encoded bytes.
class MemoryEncoder : public StreamEncoder {
 public:
  explicit MemoryEncoder(ByteSpan dest) : StreamEncoder(dest) {}

  const std::byte* data() const { return memory_written().data(); }
  size_t size() const { return memory_written().size(); }
  const std::byte* begin() const { return data(); }
  const std::byte* end() const { return data() + size(); }
  operator ConstByteSpan() const { return memory_written(); }
};

}  // namespace pw::protobuf
