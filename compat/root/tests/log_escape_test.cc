#include "corvane/log_escape.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corvane/test_names.h"

namespace {

struct Case {
  std::string input;
  std::string expected;
};

class EscapeForLogTest : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeForLogTest, Escapes) {
  EXPECT_EQ(corvane::EscapeForLog(GetParam().input), GetParam().expected);
  std::ostringstream streamed;
  streamed << "[" << corvane::LogEscaped{GetParam().input} << "]";
  EXPECT_EQ(streamed.str(), "[" + GetParam().expected + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeForLogTest,
    ::testing::Values(Case{"plain text 123", "plain text 123"},
                      Case{"a\nI trisk : forged", "a\\nI trisk : forged"},
                      Case{"cr\r tab\t", "cr\\r tab\\t"},
                      Case{std::string("nul\0x", 5), "nul\\x00x"},
                      Case{"\x1b[31mred", "\\x1b[31mred"}, Case{"del\x7f", "del\\x7f"},
                      Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6",
                           "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6"},
                      Case{"bad \xff\xfe", "bad \\xff\\xfe"},
                      Case{"cut \xe2\x82", "cut \\xe2\\x82"},
                      Case{"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
                      Case{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
                      Case{"c1 \xc2\x85 nel", "c1 \\xc2\\x85 nel"},
                      Case{"back\\slash", "back\\slash"}, Case{"", ""}),
    corvane::testing::FieldName<&Case::input>());

}  // namespace
