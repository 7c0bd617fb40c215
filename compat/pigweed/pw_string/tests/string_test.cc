#include "pw_string/string.h"

#include "gtest/gtest.h"
#include "pw_string/util.h"

namespace pw {
namespace {

size_t LengthThroughGeneric(const InlineString<>& s) { return s.size(); }

TEST(InlineString, BasicUse) {
  InlineString<8> s("abc");
  s += "de";
  s.push_back('f');
  EXPECT_EQ(s, "abcdef");
  EXPECT_EQ(LengthThroughGeneric(s), 6u);
  EXPECT_EQ(s.c_str()[6], '\0');
  EXPECT_EQ(s.capacity(), 8u);
  s.resize(2);
  EXPECT_EQ(std::string_view(s), "ab");
  InlineString<4> copy = s;
  EXPECT_EQ(copy, s);
  InlineString<>& generic = copy;
  generic = "wxyz";
  EXPECT_TRUE(copy.full());
  EXPECT_LT(s, copy);
}

TEST(InlineString, SelfOverlappingAssign) {
  InlineString<8> s("abcdef");
  s.assign(std::string_view(s).substr(2));
  EXPECT_EQ(s, "cdef");
}

TEST(InlineString, UtilTruncatesWithResourceExhausted) {
  InlineString<4> s("ab");
  EXPECT_EQ(string::Append(s, "cdef"), Status::ResourceExhausted());
  EXPECT_EQ(s, "abcd");
  EXPECT_EQ(string::Assign(s, "xy"), OkStatus());
  EXPECT_EQ(s, "xy");
}

TEST(InlineStringDeathTest, OverflowAborts) {
  InlineString<2> s("ab");
  EXPECT_DEATH(s.push_back('c'), "capacity");
}

}  // namespace
}  // namespace pw
