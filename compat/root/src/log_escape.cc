#include "corvane/log_escape.h"

#include <cstdint>
#include <ostream>

namespace corvane {
namespace {

template <typename Append>
void AppendHex(Append& append, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const char hex[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
  append(hex, sizeof(hex));
}

// Length of the valid UTF-8 sequence that starts at text[i] (2 to 4), or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint8_t low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

// Hands the escaped text to `append(data, size)` in pieces: plain runs whole.
template <typename Append>
void Escape(std::string_view text, Append&& append) {
  const auto printable = [](char c) {
    return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7f;
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (printable(text[i])) {
      size_t end = i + 1;
      while (end < text.size() && printable(text[end])) ++end;
      append(text.data() + i, end - i);
      i = end;
      continue;
    }
    switch (c) {
      case '\n':
        append("\\n", 2);
        ++i;
        continue;
      case '\r':
        append("\\r", 2);
        ++i;
        continue;
      case '\t':
        append("\\t", 2);
        ++i;
        continue;
      default:
        break;
    }
    size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    // C1 controls (U+0080..U+009F) drive terminals as C0 ones do.
    bool c1_control = length == 2 && c == 0xc2 && static_cast<uint8_t>(text[i + 1]) < 0xa0;
    if (length == 0 || c1_control) {
      const size_t count = c1_control ? 2 : 1;
      for (size_t k = 0; k < count; ++k) AppendHex(append, static_cast<uint8_t>(text[i + k]));
      i += count;
      continue;
    }
    append(text.data() + i, length);
    i += length;
  }
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Escape(text, [&out](const char* data, size_t size) { out.append(data, size); });
  return out;
}

std::ostream& operator<<(std::ostream& out, LogEscaped escaped) {
  Escape(escaped.text, [&out](const char* data, size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
  });
  return out;
}

}  // namespace corvane
