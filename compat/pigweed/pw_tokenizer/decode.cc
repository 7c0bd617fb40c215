#include "pw_tokenizer/internal/decode.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace pw::tokenizer {
namespace {

enum class Read { kOk, kMissing, kMalformed };

struct Varint {
  Read result;
  int64_t value;
  size_t size;
};

// Arguments are ZigZag-encoded LEB128 varints of at most 64 bits.
Varint ReadZigZagVarint(ConstByteSpan bytes) {
  if (bytes.empty()) {
    return {Read::kMissing, 0, 0};
  }
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 10; ++i) {
    const uint64_t byte = static_cast<uint64_t>(bytes[i]);
    if (i == 9 && byte > 1) {
      return {Read::kMalformed, 0, 0};  // more than 64 bits
    }
    value |= (byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      const int64_t decoded = static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
      return {Read::kOk, decoded, i + 1};
    }
  }
  return {Read::kMalformed, 0, 0};
}

DecodedArg::Status StatusOf(Read result) {
  return result == Read::kMissing ? DecodedArg::kMissing : DecodedArg::kDecodeError;
}

std::string Pad(std::string text, int width, bool left_justify) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    const size_t fill = static_cast<size_t>(width) - text.size();
    if (left_justify) {
      text.append(fill, ' ');
    } else {
      text.insert(0, fill, ' ');
    }
  }
  return text;
}

// Formats one value with a format assembled by this file from checked parts. Nearly every value
// fits the stack buffer, so it is formatted once; a longer one is formatted again at its size.
template <typename T>
std::string FormatOne(const char* vetted_format, T value) {
  char small[64];
  const int size = std::snprintf(small, sizeof(small), vetted_format, value);
  if (size <= 0) {
    return std::string();
  }
  if (static_cast<size_t>(size) < sizeof(small)) {
    return std::string(small, static_cast<size_t>(size));
  }
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), vetted_format, value);
  text.resize(static_cast<size_t>(size));
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal field; values above the limit are reported as kMaxFieldWidth + 1.
int ParseNumber(std::string_view format, size_t& position) {
  int value = 0;
  while (position < format.size() && IsDigit(format[position])) {
    if (value <= kMaxFieldWidth) {
      value = value * 10 + (format[position] - '0');
    }
    ++position;
  }
  return value > kMaxFieldWidth ? kMaxFieldWidth + 1 : value;
}

}  // namespace

std::string DecodedArg::value_with_errors() const {
  if (ok()) {
    return value_;
  }
  const char* what = status_ == kMissing ? " MISSING" : status_ == kSkipped ? " SKIPPED" : " ERROR";
  std::string text(kArgDecodingErrorPrefix);
  text.append(conversion_).append(what).append(kArgDecodingErrorSuffix);
  return text;
}

StringSegment StringSegment::Parse(std::string_view format, size_t& position) {
  const size_t start = position;
  if (format[position] != '%') {
    const size_t next = format.find('%', position);
    position = next == std::string_view::npos ? format.size() : next;
    return StringSegment(kLiteral, std::string(format.substr(start, position - start)));
  }
  if (position + 1 < format.size() && format[position + 1] == '%') {
    position += 2;
    return StringSegment(kLiteral, "%");
  }

  StringSegment segment(kInvalid, "");
  bool valid = true;
  ++position;

  for (; position < format.size(); ++position) {
    const char flag = format[position];
    if (flag == '-') {
      segment.left_justify_ = true;
    } else if (flag == '+') {
      segment.plus_ = true;
    } else if (flag == ' ') {
      segment.space_ = true;
    } else if (flag == '#') {
      segment.alternate_ = true;
    } else if (flag == '0') {
      segment.zero_pad_ = true;
    } else {
      break;
    }
  }

  if (position < format.size() && format[position] == '*') {
    segment.width_ = kStarred;
    ++position;
  } else {
    segment.width_ = ParseNumber(format, position);
    valid = valid && segment.width_ <= kMaxFieldWidth;
  }

  if (position < format.size() && format[position] == '.') {
    ++position;
    if (position < format.size() && format[position] == '*') {
      segment.precision_ = kStarred;
      ++position;
    } else {
      segment.precision_ = ParseNumber(format, position);
      valid = valid && segment.precision_ <= kMaxFieldWidth;
    }
  }

  auto next_is = [&](char c) { return position < format.size() && format[position] == c; };
  if (next_is('h')) {
    ++position;
    segment.length_ = next_is('h') ? (++position, kChar8) : kShort;
  } else if (next_is('l')) {
    ++position;
    segment.length_ = next_is('l') ? (++position, kLongLong) : kLong;
  } else if (next_is('j')) {
    ++position, segment.length_ = kIntMax;
  } else if (next_is('z')) {
    ++position, segment.length_ = kSize;
  } else if (next_is('t')) {
    ++position, segment.length_ = kPtrDiff;
  } else if (next_is('L')) {
    ++position, segment.length_ = kLongDouble;
  }

  if (position >= format.size()) {
    segment.text_ = std::string(format.substr(start));
    return segment;  // the format ends inside the conversion
  }
  segment.conversion_ = format[position++];
  segment.text_ = std::string(format.substr(start, position - start));

  const Length length = segment.length_;
  switch (segment.conversion_) {
    case 'd':
    case 'i':
      segment.type_ = kSignedInt;
      valid = valid && length != kLongDouble;
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      segment.type_ = kUnsignedInt;
      valid = valid && length != kLongDouble;
      break;
    case 'c':
      segment.type_ = kChar;
      valid = valid && length == kNone;
      break;
    case 's':
      segment.type_ = kString;
      valid = valid && length == kNone;
      break;
    case 'p':
      segment.type_ = kPointer;
      valid = valid && length == kNone;
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      segment.type_ = kFloat;
      valid = valid && (length == kNone || length == kLong || length == kLongDouble);
      break;
    default:  // %n and anything unknown: never decoded
      valid = false;
      break;
  }
  if (!valid) {
    segment.type_ = kInvalid;
  }
  return segment;
}

DecodedArg StringSegment::Skip() const {
  if (type_ == kLiteral) {
    return DecodedArg::Literal(text_);
  }
  return DecodedArg(DecodedArg::kSkipped, text_, "", 0);
}

DecodedArg StringSegment::Decode(ConstByteSpan& arguments) const {
  if (type_ == kLiteral) {
    return DecodedArg::Literal(text_);
  }
  if (type_ == kInvalid) {
    return Error(DecodedArg::kDecodeError, 0);
  }

  size_t used = 0;
  int width = width_;
  bool left_justify = left_justify_;
  if (width_ == kStarred) {
    const Varint star = ReadZigZagVarint(arguments);
    if (star.result != Read::kOk) {
      return Error(StatusOf(star.result), 0);
    }
    used += star.size;
    // The value was an int on the sender; a negative width means left-justified.
    int64_t requested = static_cast<int32_t>(star.value);
    if (requested < 0) {
      left_justify = true;
      requested = -requested;
    }
    if (requested > kMaxFieldWidth) {
      return Error(DecodedArg::kDecodeError, 0);
    }
    width = static_cast<int>(requested);
  }

  int precision = precision_;
  if (precision_ == kStarred) {
    const Varint star = ReadZigZagVarint(arguments.subspan(used));
    if (star.result != Read::kOk) {
      return Error(StatusOf(star.result), 0);
    }
    used += star.size;
    const int64_t requested = static_cast<int32_t>(star.value);
    if (requested > kMaxFieldWidth) {
      return Error(DecodedArg::kDecodeError, 0);
    }
    precision = requested < 0 ? kUnset : static_cast<int>(requested);
  }

  const ConstByteSpan rest = arguments.subspan(used);
  DecodedArg result = Error(DecodedArg::kDecodeError, 0);
  if (type_ == kString) {
    if (rest.empty()) {
      return Error(DecodedArg::kMissing, 0);
    }
    const uint8_t status = static_cast<uint8_t>(rest[0]);
    const size_t size = status & 0x7Fu;
    if (rest.size() - 1 < size) {
      return Error(DecodedArg::kDecodeError, 0);
    }
    used += 1 + size;
    result = FormatText(std::string_view(reinterpret_cast<const char*>(rest.data()) + 1, size),
                        (status & 0x80u) != 0, width, precision, left_justify, used);
  } else if (type_ == kFloat) {
    if (rest.empty()) {
      return Error(DecodedArg::kMissing, 0);
    }
    if (rest.size() < sizeof(float)) {
      return Error(DecodedArg::kDecodeError, 0);
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < sizeof(float); ++i) {
      bits |= static_cast<uint32_t>(rest[i]) << (8 * i);
    }
    used += sizeof(float);
    result = Format(static_cast<int64_t>(bits), width, precision, left_justify, used);
  } else {
    const Varint value = ReadZigZagVarint(rest);
    if (value.result != Read::kOk) {
      return Error(StatusOf(value.result), 0);
    }
    used += value.size;
    result = Format(value.value, width, precision, left_justify, used);
  }
  arguments = arguments.subspan(used);
  return result;
}

DecodedArg StringSegment::FormatText(std::string_view bytes, bool truncated, int width,
                                     int precision, bool left_justify, size_t raw_size) const {
  std::string text(bytes.substr(0, precision >= 0 ? static_cast<size_t>(precision) : bytes.size()));
  if (truncated) {
    text.append("[...]");  // the sender cut the string to fit its buffer
  }
  return DecodedArg(DecodedArg::kOk, text_, Pad(std::move(text), width, left_justify), raw_size);
}

DecodedArg StringSegment::Format(int64_t value, int width, int precision, bool left_justify,
                                 size_t raw_size) const {
  auto ok = [&](std::string text) {
    return DecodedArg(DecodedArg::kOk, text_, std::move(text), raw_size);
  };

  if (type_ == kChar) {
    return ok(Pad(std::string(1, static_cast<char>(static_cast<unsigned char>(value))), width,
                  left_justify));
  }
  if (type_ == kPointer) {
    return ok(Pad(FormatOne("0x%08X", static_cast<unsigned>(static_cast<uint32_t>(value))), width,
                  left_justify));
  }

  // Rebuild the conversion from its checked parts: only flags that are defined for it, bounded
  // width and precision, and the length that matches the C type passed below.
  char format[32];
  size_t n = 0;
  format[n++] = '%';
  const bool is_signed = type_ == kSignedInt;
  const bool is_float = type_ == kFloat;
  const bool radix = conversion_ == 'o' || conversion_ == 'x' || conversion_ == 'X';
  if (left_justify) format[n++] = '-';
  if (plus_ && (is_signed || is_float)) format[n++] = '+';
  if (space_ && (is_signed || is_float)) format[n++] = ' ';
  if (alternate_ && (radix || is_float)) format[n++] = '#';
  if (zero_pad_) format[n++] = '0';
  if (width > 0) {
    n += static_cast<size_t>(std::snprintf(format + n, sizeof(format) - n, "%d", width));
  }
  if (precision >= 0) {
    n += static_cast<size_t>(std::snprintf(format + n, sizeof(format) - n, ".%d", precision));
  }
  if (!is_float) {
    format[n++] = 'l';
    format[n++] = 'l';
  }
  format[n++] = is_signed ? 'd' : conversion_;
  format[n] = '\0';

  if (is_float) {
    float number;
    const uint32_t bits = static_cast<uint32_t>(value);
    std::memcpy(&number, &bits, sizeof(number));
    return ok(FormatOne(format, static_cast<double>(number)));
  }
  if (is_signed) {
    // The sender passed an int (or shorter) unless the length says otherwise; printf would have
    // narrowed hh and h.
    long long number = value;
    if (length_ == kChar8) number = static_cast<signed char>(value);
    if (length_ == kShort) number = static_cast<short>(value);
    return ok(FormatOne(format, number));
  }
  // Unsigned values travel as their signed reinterpretation; only ll and j are 64 bits wide.
  unsigned long long number = static_cast<uint32_t>(value);
  if (length_ == kLongLong || length_ == kIntMax) number = static_cast<uint64_t>(value);
  if (length_ == kChar8) number = static_cast<unsigned char>(value);
  if (length_ == kShort) number = static_cast<unsigned short>(value);
  return ok(FormatOne(format, number));
}

DecodedFormatString::DecodedFormatString(std::vector<DecodedArg> segments, size_t remaining_bytes)
    : segments_(std::move(segments)), remaining_bytes_(remaining_bytes) {
  for (const DecodedArg& segment : segments_) {
    if (segment.conversion().empty()) {
      continue;  // literal text
    }
    if (segment.ok()) {
      ++argument_count_;
    } else if (segment.status() != DecodedArg::kSkipped) {
      ++decoding_errors_;
    }
  }
}

std::string DecodedFormatString::value() const {
  std::string text;
  for (const DecodedArg& segment : segments_) {
    text.append(segment.value());
  }
  return text;
}

std::string DecodedFormatString::value_with_errors() const {
  std::string text;
  for (const DecodedArg& segment : segments_) {
    text.append(segment.value_with_errors());
  }
  return text;
}

FormatString::FormatString(std::string_view format) : text_(format) {
  size_t position = 0;
  while (position < format.size()) {
    segments_.push_back(StringSegment::Parse(format, position));
  }
}

DecodedFormatString FormatString::Format(ConstByteSpan arguments) const {
  std::vector<DecodedArg> results;
  results.reserve(segments_.size());
  bool failed = false;
  for (const StringSegment& segment : segments_) {
    if (failed) {
      results.push_back(segment.Skip());
      continue;
    }
    results.push_back(segment.Decode(arguments));
    failed = !results.back().ok();
  }
  return DecodedFormatString(std::move(results), arguments.size());
}

}  // namespace pw::tokenizer
