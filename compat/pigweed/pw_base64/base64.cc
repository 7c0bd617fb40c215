#include "pw_base64/base64.h"

#include <cstdint>

#include "pw_assert/assert.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// 0 to 63 for alphabet characters, -1 for everything else (padding included).
constexpr int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

extern "C" void pw_Base64Encode(const void* binary_data, size_t binary_size_bytes, char* output) {
  const auto* in = static_cast<const uint8_t*>(binary_data);
  size_t i = 0;
  for (; i + 3 <= binary_size_bytes; i += 3) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *output++ = kAlphabet[(group >> 18) & 0x3f];
    *output++ = kAlphabet[(group >> 12) & 0x3f];
    *output++ = kAlphabet[(group >> 6) & 0x3f];
    *output++ = kAlphabet[group & 0x3f];
  }
  const size_t rest = binary_size_bytes - i;
  if (rest != 0) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    *output++ = kAlphabet[(group >> 18) & 0x3f];
    *output++ = kAlphabet[(group >> 12) & 0x3f];
    *output++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : kPad;
    *output++ = kPad;
  }
}

extern "C" bool pw_Base64IsValid(const char* base64, size_t base64_size_bytes) {
  if (base64_size_bytes % 4 != 0) {
    return false;
  }
  if (base64_size_bytes == 0) {
    return true;
  }
  size_t padding = 0;
  if (base64[base64_size_bytes - 1] == kPad) {
    padding = base64[base64_size_bytes - 2] == kPad ? 2 : 1;
  }
  for (size_t i = 0; i < base64_size_bytes - padding; ++i) {
    if (DecodeChar(base64[i]) < 0) {
      return false;
    }
  }
  return true;
}

extern "C" size_t pw_Base64Decode(const char* base64, size_t base64_size_bytes, void* output) {
  if (!pw_Base64IsValid(base64, base64_size_bytes)) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(output);
  size_t written = 0;
  for (size_t i = 0; i < base64_size_bytes; i += 4) {
    uint32_t group = 0;
    size_t chars = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int value = DecodeChar(base64[i + j]);
      if (value >= 0) {
        group |= static_cast<uint32_t>(value) << (18 - 6 * j);
        ++chars;
      }
    }
    out[written++] = static_cast<uint8_t>(group >> 16);
    if (chars > 2) out[written++] = static_cast<uint8_t>(group >> 8);
    if (chars > 3) out[written++] = static_cast<uint8_t>(group);
  }
  return written;
}

namespace pw::base64 {

size_t Encode(ConstByteSpan binary, span<char> output_buffer) {
  const size_t size = EncodedSize(binary.size());
  if (output_buffer.size() < size) {
    return 0;
  }
  Encode(binary, output_buffer.data());
  return size;
}

void Encode(ConstByteSpan binary, InlineString<>& output) {
  const size_t old_size = output.size();
  const size_t size = EncodedSize(binary.size());
  PW_ASSERT(size <= output.capacity() - old_size);
  output.resize(old_size + size);
  Encode(binary, output.data() + old_size);
}

size_t Decode(std::string_view base64, ByteSpan output_buffer) {
  if (!IsValid(base64)) {
    return 0;
  }
  size_t needed = base64.size() / 4 * 3;
  if (!base64.empty() && base64.back() == kPad) {
    needed -= base64[base64.size() - 2] == kPad ? 2 : 1;
  }
  if (output_buffer.size() < needed) {
    return 0;
  }
  return Decode(base64, output_buffer.data());
}

}  // namespace pw::base64
