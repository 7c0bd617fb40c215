#include "pw_varint/varint.h"

namespace pw::varint {

size_t EncodeLittleEndianBase128(uint64_t integer, ByteSpan output) {
  const size_t size = EncodedSize(integer);
  if (output.size() < size) {
    return 0;
  }
  for (size_t i = 0; i + 1 < size; ++i) {
    output[i] = static_cast<std::byte>((integer & 0x7f) | 0x80);
    integer >>= 7;
  }
  output[size - 1] = static_cast<std::byte>(integer);
  return size;
}

namespace internal {

size_t DecodeLong(ConstByteSpan input, uint64_t* value) {
  uint64_t result = 0;
  for (size_t i = 0; i < input.size() && i < kMaxVarint64SizeBytes; ++i) {
    const uint64_t byte = static_cast<uint64_t>(input[i]);
    // The tenth byte holds only the 64th bit.
    if (i == kMaxVarint64SizeBytes - 1 && byte > 1) {
      return 0;
    }
    result |= (byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      *value = result;
      return i + 1;
    }
  }
  return 0;
}

}  // namespace internal

size_t Decode(ConstByteSpan input, int64_t* value) {
  uint64_t raw = 0;
  const size_t size = Decode(input, &raw);
  if (size != 0) {
    *value = ZigZagDecode(raw);
  }
  return size;
}

}  // namespace pw::varint
