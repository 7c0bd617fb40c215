// The 65599 hash that turns a format string into its token. pw_rpc derives service and method ids
// from the same function, so it is usable at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pw::tokenizer {

inline constexpr uint32_t k65599HashConstant = 65599u;

// Hashes every byte of `string`; the length is folded in first so that strings differing only in
// trailing NULs still differ. All arithmetic wraps modulo 2^32.
constexpr uint32_t Hash(std::string_view string) {
  uint32_t hash = static_cast<uint32_t>(string.size());
  uint32_t coefficient = k65599HashConstant;
  for (char c : string) {
    hash += coefficient * static_cast<uint8_t>(c);
    coefficient *= k65599HashConstant;
  }
  return hash;
}

// String literals: the terminating NUL is not part of the hashed text.
template <size_t kSize>
constexpr uint32_t Hash(const char (&string)[kSize]) {
  static_assert(kSize > 0);
  return Hash(std::string_view(string, kSize - 1));
}

}  // namespace pw::tokenizer
