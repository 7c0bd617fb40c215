#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::modem_sim {

// Splits the first blank-separated word off `rest`; empty when nothing is left.
std::string_view NextWord(std::string_view& rest);

// A whole word as a number: decimal, or hexadecimal after "0x" when `base` is 16.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (base == 16 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A signed decimal or 0x-hexadecimal word that fits in 64 bits ("-0x10" included).
bool ParseInteger(std::string_view text, int64_t& value);

// Bytes as lower-case hexadecimal text, two digits a byte.
std::string EncodeHex(std::string_view bytes);

// Hexadecimal text (either case, two digits a byte, nothing else) as bytes; "" is no bytes.
std::optional<std::string> DecodeHex(std::string_view hex);

// Control lines are single lines split at blanks: "\n", "\t", "\s" and "\\" stand for a line feed,
// a tab, a blank and a backslash; a backslash before any other character keeps that character.
std::string Unescape(std::string_view text);

}  // namespace corvane::modem_sim
