// Decoding of tokenized arguments against a printf-style format string. The format string comes
// from a token database and is never handed to printf: it is parsed once into literal text and
// conversions, each conversion is checked, and only a format rebuilt from the checked parts is
// used, one argument at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pw_bytes/span.h"

namespace pw::tokenizer {

// Markers around decoding errors in DecodedFormatString::value_with_errors().
inline constexpr std::string_view kArgDecodingErrorPrefix = "<[";
inline constexpr std::string_view kArgDecodingErrorSuffix = "]>";

// Width and precision above this are refused: they would only pad the output.
inline constexpr int kMaxFieldWidth = 512;

// The result of decoding one conversion (or copying one piece of literal text).
class DecodedArg {
 public:
  enum Status : uint8_t {
    kOk,
    kMissing,      // the arguments ended before this conversion
    kDecodeError,  // malformed bytes, or a conversion that cannot be decoded safely
    kSkipped,      // not decoded because an earlier argument failed
  };

  DecodedArg(Status status, std::string conversion, std::string value, size_t raw_size_bytes)
      : status_(status),
        conversion_(std::move(conversion)),
        value_(std::move(value)),
        raw_size_bytes_(raw_size_bytes) {}

  static DecodedArg Literal(std::string_view text) {
    return DecodedArg(kOk, "", std::string(text), 0);
  }

  bool ok() const { return status_ == kOk; }
  Status status() const { return status_; }

  // The conversion as written in the format string, e.g. "%-5d"; empty for literal text.
  const std::string& conversion() const { return conversion_; }

  // The formatted argument; for a failed argument, the conversion text itself.
  const std::string& value() const { return ok() ? value_ : conversion_; }

  // Like value(), with a failed argument shown as an error marker.
  std::string value_with_errors() const;

  size_t raw_size_bytes() const { return raw_size_bytes_; }

 private:
  Status status_;
  std::string conversion_;
  std::string value_;
  size_t raw_size_bytes_;
};

// One piece of a parsed format string: literal text or one conversion.
class StringSegment {
 public:
  enum Type : uint8_t {
    kLiteral,
    kSignedInt,
    kUnsignedInt,
    kChar,
    kString,
    kPointer,
    kFloat,
    kInvalid,  // unsupported or malformed conversion, including %n
  };

  enum Length : uint8_t {
    kNone,
    kChar8,
    kShort,
    kLong,
    kLongLong,
    kIntMax,
    kSize,
    kPtrDiff,
    kLongDouble
  };

  static constexpr int kStarred = -1;  // width or precision taken from the arguments
  static constexpr int kUnset = -2;    // no precision given

  // Parses the piece of `format` that starts at `position` and advances `position` past it.
  static StringSegment Parse(std::string_view format, size_t& position);

  Type type() const { return type_; }
  const std::string& text() const { return text_; }

  // Decodes this conversion from the front of `arguments` and drops the bytes it used.
  DecodedArg Decode(ConstByteSpan& arguments) const;

  // The result for a conversion that follows a failed one.
  DecodedArg Skip() const;

 private:
  StringSegment(Type type, std::string text) : type_(type), text_(std::move(text)) {}

  DecodedArg Format(int64_t value_bits, int width, int precision, bool left_justify,
                    size_t raw_size) const;
  DecodedArg FormatText(std::string_view bytes, bool truncated, int width, int precision,
                        bool left_justify, size_t raw_size) const;
  DecodedArg Error(DecodedArg::Status status, size_t raw_size) const {
    return DecodedArg(status, text_, "", raw_size);
  }

  Type type_;
  std::string text_;  // literal text, or the whole conversion as written
  char conversion_ = '\0';
  Length length_ = kNone;
  bool left_justify_ = false;
  bool plus_ = false;
  bool space_ = false;
  bool alternate_ = false;
  bool zero_pad_ = false;
  int width_ = 0;
  int precision_ = kUnset;
};

// A format string decoded with one set of argument bytes.
class DecodedFormatString {
 public:
  DecodedFormatString(std::vector<DecodedArg> segments, size_t remaining_bytes);

  // Every argument decoded and every byte used.
  bool ok() const { return decoding_errors_ == 0 && remaining_bytes_ == 0; }

  std::string value() const;
  std::string value_with_errors() const;

  size_t argument_count() const { return argument_count_; }
  size_t decoding_errors() const { return decoding_errors_; }
  size_t remaining_bytes() const { return remaining_bytes_; }

 private:
  std::vector<DecodedArg> segments_;
  size_t remaining_bytes_;
  size_t argument_count_ = 0;
  size_t decoding_errors_ = 0;
};

// A format string parsed once, for decoding any number of messages.
class FormatString {
 public:
  explicit FormatString(std::string_view format);

  DecodedFormatString Format(ConstByteSpan arguments) const;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<StringSegment> segments_;
};

}  // namespace pw::tokenizer
