#include "pw_tokenizer/hash.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace pw::tokenizer {
namespace {

// Tokens must be known at compile time; the values are the reference's worked examples.
static_assert(Hash("") == 0u);
static_assert(Hash("?") == 0x003F0F82u);
static_assert(Hash("Pigweed?") == 0x63D43D8Cu);
static_assert(Hash("Value %d, name %s") == 0x388A8390u);
static_assert(Hash("This is an example: %d!") == 0x4B016E66u);
static_assert(Hash("You can go about your business.") == 0xDAC9A244u);
static_assert(Hash("pw.rpc.EchoService") == 0x14FBD052u);

struct HashCase {
  std::string_view text;
  uint32_t expected;
};

TEST(HashTest, MatchesKnownTokensAndRpcIds) {
  const HashCase cases[] = {
      {"Read", 0x5B7866DAu},
      {"Write", 0xD4630586u},
      {"Check", 0x179F1AFDu},
      {"Echo", 0x8B470EE9u},
      {"PushEvents", 0xE742C79Du},
      {"TriggerPushEvents", 0x3B1BBDE6u},
      // Bytes above 0x7F are hashed as unsigned values.
      {"\xA1", 10561440u},
  };
  for (const HashCase& c : cases) {
    EXPECT_EQ(Hash(c.text), c.expected) << c.text;
  }
}

TEST(HashTest, LiteralOverloadExcludesOnlyTheTerminator) {
  // An embedded NUL is part of the text; the length keeps "a" and "a\0" apart.
  EXPECT_EQ(Hash("a\0"), Hash(std::string_view("a\0", 2)));
  EXPECT_NE(Hash("a\0"), Hash("a"));
}

TEST(HashTest, LongStringsAreHashedWholly) {
  // There is no length limit: strings that share a long prefix still get different tokens.
  const std::string prefix(300, 'x');
  EXPECT_NE(Hash(prefix + "a"), Hash(prefix + "b"));
}

}  // namespace
}  // namespace pw::tokenizer
