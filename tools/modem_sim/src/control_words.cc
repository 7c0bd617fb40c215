/*
 * Helpers for reading control lines and carrying bytes as text: splitting words on spaces, strict
 * integer parsing, lower-case hexadecimal encoding and decoding, and backslash escapes.
 */
#include "corvane/control_words.h"

#include <android-base/parseint.h>

#include <cctype>

namespace corvane::modem_sim {

// Only ' ' separates words, so tabs stay inside a word. `rest` advances past the word and one
// space. When no word is left, both `rest` and the result are empty.
std::string_view NextWord(std::string_view& rest) {
  const size_t begin = rest.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(begin);
  const size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return word;
}

bool ParseInteger(std::string_view text, int64_t& value) {
  // ParseInt would skip leading white space and stop at a NUL; a word is taken whole.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
      text.find('\0') != std::string_view::npos) {
    return false;
  }
  // ParseInt accepts a sign and 0x hexadecimal and rejects trailing text.
  return android::base::ParseInt(std::string(text), &value);
}

std::string EncodeHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 0xf];
  }
  return out;
}

// The input must have even length, and each pair must be two hexadecimal digits; "abc" and "0g"
// both give nullopt.
std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    uint8_t byte = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// \n, \t and \s become newline, tab and space, and any other escaped character stands for itself,
// so "\\" gives one backslash. A lone backslash at the end is kept.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 's' ? ' ' : next);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace corvane::modem_sim
