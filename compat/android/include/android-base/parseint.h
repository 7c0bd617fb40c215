#pragma once

// Strict integer parsing: the whole string must be a number in range, decimal or "0x"
// hexadecimal; leading white space is skipped. On failure errno is EINVAL or ERANGE.

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>
#include <type_traits>

namespace android {
namespace base {

template <typename T>
bool ParseUint(const char* s, T* out, T max = std::numeric_limits<T>::max(),
               bool allow_suffixes = false) {
  static_assert(std::is_unsigned_v<T>, "ParseUint takes an unsigned type");
  if (s == nullptr) return false;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  if (*s == '-') {
    errno = EINVAL;
    return false;
  }
  int base = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  unsigned long long result = strtoull(s, &end, base);
  if (errno != 0) return false;
  if (end == s) {
    errno = EINVAL;
    return false;
  }
  if (*end != '\0') {
    const char* suffixes = "bkmgtpe";
    const char* suffix = nullptr;
    if (!allow_suffixes || end[1] != '\0' ||
        (suffix = strchr(suffixes, tolower(*end))) == nullptr) {
      errno = EINVAL;
      return false;
    }
    for (const char* p = suffixes; p < suffix; ++p) {
      if (__builtin_mul_overflow(result, 1024ULL, &result)) {
        errno = ERANGE;
        return false;
      }
    }
  }
  if (result > max) {
    errno = ERANGE;
    return false;
  }
  if (out != nullptr) *out = static_cast<T>(result);
  return true;
}

template <typename T>
bool ParseUint(const std::string& s, T* out, T max = std::numeric_limits<T>::max(),
               bool allow_suffixes = false) {
  return ParseUint(s.c_str(), out, max, allow_suffixes);
}

template <typename T>
bool ParseInt(const char* s, T* out, T min = std::numeric_limits<T>::min(),
              T max = std::numeric_limits<T>::max()) {
  static_assert(std::is_signed_v<T>, "ParseInt takes a signed type");
  if (s == nullptr) return false;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  long long result = strtoll(s, &end, base);
  if (errno != 0) return false;
  if (end == s || *end != '\0') {
    errno = EINVAL;
    return false;
  }
  if (result < min || max < result) {
    errno = ERANGE;
    return false;
  }
  if (out != nullptr) *out = static_cast<T>(result);
  return true;
}

template <typename T>
bool ParseInt(const std::string& s, T* out, T min = std::numeric_limits<T>::min(),
              T max = std::numeric_limits<T>::max()) {
  return ParseInt(s.c_str(), out, min, max);
}

}  // namespace base
}  // namespace android
