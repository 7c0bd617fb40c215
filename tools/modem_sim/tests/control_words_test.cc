#include "corvane/control_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::modem_sim {
namespace {

using namespace std::string_view_literals;

TEST(ControlWordsTest, DecodeHex) {
  struct Case {
    std::string_view hex;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"00", std::string(1, '\0')},
      {"0a7fFF80", std::string("\x0a\x7f\xff\x80", 4)},
      {"DeadBeef", std::string("\xde\xad\xbe\xef", 4)},
      {"0", std::nullopt},           // half a byte
      {"abc", std::nullopt},         // a byte and a half
      {"0g", std::nullopt},          // not a digit
      {"g0", std::nullopt},          // not a digit, first of the pair
      {"0x10", std::nullopt},        // no prefix
      {"+1", std::nullopt},          // no sign
      {"-1", std::nullopt},          // no sign
      {" 1", std::nullopt},          // no blank
      {"1 ", std::nullopt},          // no blank
      {"00\0\x30"sv, std::nullopt},  // no NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHex(c.hex), c.bytes) << "\"" << c.hex << "\"";
  }
}

TEST(ControlWordsTest, EncodeHexIsLowerCaseAndReadsBack) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string hex = EncodeHex(every_byte);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0x7e, 8), "7e7f8081");
  EXPECT_EQ(hex.substr(2 * 0xfc), "fcfdfeff");
  EXPECT_EQ(DecodeHex(hex), every_byte);
  EXPECT_EQ(EncodeHex(""), "");
}

}  // namespace
}  // namespace corvane::modem_sim
