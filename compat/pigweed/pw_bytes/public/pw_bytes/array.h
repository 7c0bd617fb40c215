#pragma once

#include <array>
#include <cstddef>

namespace pw::bytes {

// A std::array of std::byte from integer literals: pw::bytes::Array<0x0a, 0x01>().
template <auto... kValues>
constexpr std::array<std::byte, sizeof...(kValues)> Array() {
  return {static_cast<std::byte>(kValues)...};
}

// The bytes of a string literal, without its terminating NUL.
template <size_t kSize>
constexpr std::array<std::byte, kSize - 1> String(const char (&str)[kSize]) {
  std::array<std::byte, kSize - 1> bytes{};
  for (size_t i = 0; i + 1 < kSize; ++i) {
    bytes[i] = static_cast<std::byte>(str[i]);
  }
  return bytes;
}

}  // namespace pw::bytes
