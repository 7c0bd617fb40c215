#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "pw_preprocessor/util.h"

PW_EXTERN_C_START

// Standard alphabet (RFC 4648) with '=' padding. `output` holds the encoded size of the input.
void pw_Base64Encode(const void* binary_data, size_t binary_size_bytes, char* output);

// Returns the number of bytes written, 0 when `base64` is not valid base64.
size_t pw_Base64Decode(const char* base64, size_t base64_size_bytes, void* output);

bool pw_Base64IsValid(const char* base64, size_t base64_size_bytes);

PW_EXTERN_C_END

#ifdef __cplusplus

#include <string_view>

#include "pw_bytes/span.h"
#include "pw_string/string.h"

namespace pw::base64 {

constexpr size_t EncodedSize(size_t binary_size_bytes) { return (binary_size_bytes + 2) / 3 * 4; }

// An upper bound; padding makes the real size up to two bytes smaller.
constexpr size_t MaxDecodedSize(size_t base64_size_bytes) {
  return (base64_size_bytes + 3) / 4 * 3;
}

inline void Encode(ConstByteSpan binary, char* output) {
  pw_Base64Encode(binary.data(), binary.size_bytes(), output);
}

// Returns the characters written, or 0 when `output_buffer` is too small.
size_t Encode(ConstByteSpan binary, span<char> output_buffer);

// Appends the encoding to `output`, which must have room for it.
void Encode(ConstByteSpan binary, InlineString<>& output);

template <size_t kMaxBinaryDataSizeBytes>
InlineString<EncodedSize(kMaxBinaryDataSizeBytes)> Encode(ConstByteSpan binary) {
  InlineString<EncodedSize(kMaxBinaryDataSizeBytes)> output;
  Encode(binary, output);
  return output;
}

// `output` holds MaxDecodedSize(base64.size()) bytes. Returns the bytes written, 0 when the input
// is not valid base64.
inline size_t Decode(std::string_view base64, void* output) {
  return pw_Base64Decode(base64.data(), base64.size(), output);
}

// Returns the bytes written, or 0 when the input is not valid or `output_buffer` is too small.
size_t Decode(std::string_view base64, ByteSpan output_buffer);

inline bool IsValid(std::string_view base64) {
  return pw_Base64IsValid(base64.data(), base64.size());
}

constexpr bool IsValidChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace pw::base64

#endif  // __cplusplus
