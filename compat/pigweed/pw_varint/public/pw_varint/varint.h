#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pw_bytes/span.h"

namespace pw::varint {

// Base-128 varints: 7 bits per byte, least significant group first, the high bit set on every
// byte but the last. Signed values are zig-zag encoded so small magnitudes stay short.

inline constexpr size_t kMaxVarint32SizeBytes = 5;
inline constexpr size_t kMaxVarint64SizeBytes = 10;

template <typename T>
constexpr std::make_unsigned_t<T> ZigZagEncode(T n) {
  static_assert(std::is_signed_v<T>);
  using U = std::make_unsigned_t<T>;
  return (static_cast<U>(n) << 1) ^ static_cast<U>(n >> (sizeof(T) * 8 - 1));
}

template <typename T>
constexpr std::make_signed_t<T> ZigZagDecode(T n) {
  static_assert(std::is_unsigned_v<T>);
  return static_cast<std::make_signed_t<T>>((n >> 1) ^ (~(n & 1) + 1));
}

constexpr size_t EncodedSize(uint64_t integer) {
  size_t size = 1;
  while (integer >= 0x80) {
    integer >>= 7;
    ++size;
  }
  return size;
}

constexpr size_t ZigZagEncodedSize(int64_t integer) { return EncodedSize(ZigZagEncode(integer)); }

// The largest value that encodes in `bytes` bytes.
constexpr uint64_t MaxValueInBytes(size_t bytes) {
  return bytes >= 10 ? UINT64_MAX : (uint64_t{1} << (7 * bytes)) - 1;
}

// Encodes without zig-zag; returns the bytes written, or 0 when `output` is too small.
size_t EncodeLittleEndianBase128(uint64_t integer, ByteSpan output);

// Encodes `integer` (zig-zag for signed types); returns the bytes written, or 0 when `output` is
// too small.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
size_t Encode(T integer, ByteSpan output) {
  if constexpr (std::is_signed_v<T>) {
    return EncodeLittleEndianBase128(ZigZagEncode(static_cast<int64_t>(integer)), output);
  } else {
    return EncodeLittleEndianBase128(static_cast<uint64_t>(integer), output);
  }
}

namespace internal {
size_t DecodeLong(ConstByteSpan input, uint64_t* value);
}  // namespace internal

// Decodes a varint from the start of `input`; returns the bytes read, or 0 when the input ends
// before the varint does or the varint does not fit in 64 bits. Keys, lengths and small values
// are one byte: that case is read inline.
inline size_t Decode(ConstByteSpan input, uint64_t* value) {
  if (!input.empty() && (static_cast<uint8_t>(input[0]) & 0x80) == 0) {
    *value = static_cast<uint8_t>(input[0]);
    return 1;
  }
  return internal::DecodeLong(input, value);
}

// As above, undoing the zig-zag encoding.
size_t Decode(ConstByteSpan input, int64_t* value);

}  // namespace pw::varint
