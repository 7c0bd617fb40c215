#pragma once

// Names for the cases of value-parameterised suites. Without a generator ctest lists each case by
// its printed parameter: pointer addresses and raw object bytes, hundreds of columns wide.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, FooTest, ::testing::Values(...), corvane::testing::RowName());
//   ... corvane::testing::FieldName<&FooCase::input>()   // a row named by one of its fields
//   ... corvane::testing::ValueName()                    // text, number or bool parameters

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::testing {

// A test name from any text, as words: letters and digits stay, each run of spaces and punctuation
// separates words with '_', a sign before digits is a word ("minus"), so is a hex prefix ("hex"),
// and every other byte is a word in hex ("xff"). Never empty, and never digits alone (ctest would
// show the printed parameter in place of such a name).
inline std::string NameFromText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  bool gap = false;
  auto word = [&](std::string_view part) {
    if (gap && !name.empty()) name += '_';
    gap = false;
    name += part;
  };
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool sign = (c == '-' || c == '+') && i + 1 < text.size() && text[i + 1] >= '0' &&
                      text[i + 1] <= '9' && (i == 0 || !alnum(text[i - 1]));
    const bool hex_prefix = c == '0' && i + 2 < text.size() && text[i + 1] == 'x' &&
                            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
                            (i == 0 || !alnum(text[i - 1]));
    if (hex_prefix) {
      // Spelt out: a name holding "0x" reads like an address.
      word("hex");
      gap = true;
      ++i;
    } else if (alnum(c)) {
      word(std::string_view(&c, 1));
    } else if (sign) {
      gap = true;
      word(c == '-' ? "minus" : "plus");
      gap = true;
    } else if (byte >= ' ' && byte < 0x7f) {
      gap = true;
    } else {
      gap = true;
      const char hex[] = {'x', kHex[byte >> 4], kHex[byte & 0xf]};
      word(std::string_view(hex, 3));
      gap = true;
    }
  }
  if (name.empty()) return "empty";
  if (name.find_first_not_of("0123456789") == std::string::npos) return "number_" + name;
  return name;
}

// "<index> <text>" as a name, for tables whose texts differ only where NameFromText drops them.
inline std::string NumberedName(std::size_t index, std::string_view text) {
  return NameFromText(std::to_string(index) + " " + std::string(text));
}

// The text of a case's value: itself for text ("unset" for a null pointer), "true" or "false",
// the decimal digits of a number.
inline std::string TextOf(const char* text) { return text == nullptr ? "unset" : text; }
inline std::string TextOf(std::string_view text) { return std::string(text); }
inline std::string TextOf(const std::string& text) { return text; }
template <typename T>
requires std::is_arithmetic_v<T> std::string TextOf(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else {
    return std::to_string(value);
  }
}

// Generator for rows that carry a `name`.
struct RowName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NameFromText(TextOf(info.param.name));
  }
};

// Generator for rows named by one of their fields.
template <auto kField>
struct FieldName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NameFromText(TextOf(info.param.*kField));
  }
};

// Generator for a parameter that is itself text, a number or a truth value.
struct ValueName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NameFromText(TextOf(info.param));
  }
};

}  // namespace corvane::testing
