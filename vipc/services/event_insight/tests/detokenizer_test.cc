/*
 * Checks Detokenizer's loading and decoding: each case writes a file under a temporary root,
 * builds a Detokenizer over it and compares loaded(), the captured log lines or the Detokenize
 * result. Databases come from the token_db_builder helpers, so the cases vary only the header
 * count, truncations and entries that make a match good, unknown or ambiguous.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"
#include "corvane_testing/log_capture.h"
#include "token_db_builder.h"

namespace vems::event_insight {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;
using testing::Database;
using testing::DbEntry;
using testing::Message;
using testing::StringArg;

constexpr uint32_t kValueToken = 0x388A8390;  // "Value %d, name %s"

// A view over the string's own bytes, not a copy; the string must outlive the span, which holds
// here because each message lives in its case vector for the whole loop.
pw::ConstByteSpan Bytes(const std::string& text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// One file content and whether the constructor should accept it.
struct AcceptanceCase {
  const char* name;
  std::string contents;
  bool loaded;
};

// Overwrites the 32-bit entry count at bytes 8 to 11, least significant byte first, the order
// IsAcceptable reads with le32toh; count 2 writes 02 00 00 00. Only the header changes, so the
// rest of the file stays as built.
std::string WithCount(std::string database, uint32_t count) {
  for (int i = 0; i < 4; ++i) database[8 + i] = static_cast<char>(count >> (8 * i));
  return database;
}

TEST(DetokenizerTest, AcceptsOnlyCompleteDatabasesAndLogsOnlyWhatItLoads) {
  const std::string one = Database({{kValueToken, 0xFFFFFFFFu, "Value %d, name %s"}});
  // With count 2 the table claims a second 8-byte entry, which covers the start of the only
  // string, and the scan past the table finds one terminator where two are needed. With count
  // 0x20000000 the 64-bit table size is 2^32 bytes, far past a file of one byte beyond the header,
  // so the size check refuses it. With 0xFFFFFFFF the table alone is about 32 GiB, refused the
  // same way before any scan.
  const std::vector<AcceptanceCase> cases = {
      {"header only, count 0", Database({}), true},
      {"one entry", one, true},
      {"trailing bytes after the strings", one + "extra", true},
      {"15 bytes", Database({}).substr(0, 15), false},
      {"empty file", "", false},
      {"wrong magic", "TOKENX" + Database({}).substr(6), false},
      {"version bytes not zero", "TOKENS\1\0" + Database({}).substr(8), false},
      {"count beyond the file", WithCount(one, 2), false},
      {"entries without their strings", one.substr(0, 24), false},
      {"string without its terminator", one.substr(0, one.size() - 1), false},
      // 8 * 2^29 is 2^32: in 32 bits the entry table would wrap to nothing.
      {"count whose table size wraps 32 bits", WithCount(Database({}), 0x20000000u) + "x", false},
      {"largest count", WithCount(one, 0xFFFFFFFFu), false},
  };
  // Each case gets its own root and log capture, so one file's lines never count toward the next
  // case.
  for (const AcceptanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempRoot root;
    root.WriteFile("/db", c.contents);
    LogCapture logs;
    Detokenizer detokenizer(root.Path("/db"));
    EXPECT_EQ(detokenizer.loaded(), c.loaded);
    EXPECT_EQ(logs.Has(android::base::DEBUG, "[Event Insight] Successfully got token database"),
              c.loaded);
    // A refused database is dropped without a line.
    EXPECT_EQ(logs.entries().size(), c.loaded ? 1u : 0u);
  }
}

// When ReadHostFile fails, the constructor logs both lines together, whether the path is absent or
// is a directory, which the bounded read refuses without opening.
TEST(DetokenizerTest, AMissingOrUnreadableFileIsLogged) {
  corvane::testing::TempRoot root;
  {
    LogCapture logs;
    const std::string path = root.Path("/missing");
    Detokenizer detokenizer(path);
    EXPECT_FALSE(detokenizer.loaded());
    EXPECT_TRUE(logs.Has(android::base::ERROR, "[TEA] Couldn't open file: " + path));
    EXPECT_TRUE(logs.Has(android::base::ERROR, "[TEA] Couldn't read from file: " + path));
  }
  {
    LogCapture logs;
    root.MakeDirs("/dir");
    const std::string path = root.Path("/dir");
    Detokenizer detokenizer(path);  // a directory is not opened at all
    EXPECT_FALSE(detokenizer.loaded());
    EXPECT_TRUE(logs.Has(android::base::ERROR, "[TEA] Couldn't open file: " + path));
    EXPECT_TRUE(logs.Has(android::base::ERROR, "[TEA] Couldn't read from file: " + path));
  }
}

struct DetokenizeCase {
  const char* name;
  std::string message;
  std::optional<std::string> text;  // nothing: FAILED_PRECONDITION
};

// The database mixes a duplicated token, a %n format and an entry carrying a date, so
// FAILED_PRECONDITION covers unknown tokens, ambiguous matches and argument errors alike; the
// wrapper collapses every library failure into that single status.
TEST(DetokenizerTest, DetokenizesOnlyGoodUnambiguousMatches) {
  corvane::testing::TempRoot root;
  root.WriteFile("/db", Database({
                            {kValueToken, 0xFFFFFFFFu, "Value %d, name %s"},
                            {0x11111111, 0x07E80101u, "removed but known %u"},
                            {0x22222222, 0xFFFFFFFFu, "first %d"},
                            {0x22222222, 0xFFFFFFFFu, "second %d"},
                            {0x33333333, 0xFFFFFFFFu, "count %n"},
                            {0x44444444, 0xFFFFFFFFu, "no arguments"},
                            {0x55555555, 0xFFFFFFFFu, "text %s!"},
                        }));
  Detokenizer detokenizer(root.Path("/db"));
  ASSERT_TRUE(detokenizer.loaded());
  const std::vector<DetokenizeCase> cases = {
      // The reference example: -1 as ZigZag varint 01, "ab" as 02 'a' 'b'.
      {"integer and string", Message(kValueToken, std::string("\x01\x02") + "ab"),
       "Value -1, name ab"},
      {"entry with a date removed", Message(0x11111111, "\x0e"), "removed but known 7"},
      {"no arguments", Message(0x44444444), "no arguments"},
      {"short token without arguments", std::string("\x44\x44\x44\x44", 3), std::nullopt},
      {"unknown token", Message(0x12345678), std::nullopt},
      {"two strings decode: ambiguous", Message(0x22222222, "\x02"), std::nullopt},
      {"%n is never decoded", Message(0x33333333, "\x02"), std::nullopt},
      {"missing argument", Message(kValueToken, "\x01"), std::nullopt},
      {"bytes left over", Message(0x44444444, "\x01"), std::nullopt},
      // A string argument is text, whatever it looks like.
      {"format text inside an argument", Message(0x55555555, StringArg("%s%n%x")), "text %s%n%x!"},
      {"empty message", "", std::nullopt},
  };
  for (const DetokenizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // On failure only the status is compared; the wrapper never returns the library's partial
    // text.
    const pw::Result<std::string> result = detokenizer.Detokenize(Bytes(c.message));
    if (c.text) {
      ASSERT_TRUE(result.ok()) << result.status().str();
      EXPECT_EQ(*result, *c.text);
    } else {
      EXPECT_EQ(result.status(), pw::Status::FailedPrecondition());
    }
  }
}

// loaded_ is false, so Detokenize fails before the message is looked at, whatever bytes it holds.
TEST(DetokenizerTest, AnUnloadedDetokenizerRefusesEverything) {
  corvane::testing::TempRoot root;
  Detokenizer detokenizer(root.Path("/missing"));
  EXPECT_EQ(detokenizer.Detokenize(Bytes(Message(kValueToken, "\x01\x00"))).status(),
            pw::Status::FailedPrecondition());
}

}  // namespace
}  // namespace vems::event_insight
