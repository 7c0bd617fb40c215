// The logging facade: entries cut at 4000 bytes on line breaks, NUL bytes, tag and prefix, and the
// one-time configuration.
#include "corvane_platform/core/umi/kernel_metrics/log_facade.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core::kernel_metrics {
namespace {

// One call of the writer's callback, as WriteThrough records it.
struct Entry {
  int priority;
  std::string tag;
  std::string text;
};

std::vector<Entry> WriteThrough(const std::vector<std::string>& pieces) {
  std::vector<Entry> entries;
  {
    // Writes are buffered across calls, as the joined-pieces case shows. Leaving this block
    // destroys the writer, and only after that are trailing pieces such as "one line" or "y"
    // expected among the entries.
    PlatformLogWriter writer(ANDROID_LOG_INFO, "tag",
                             [&](int priority, const std::string& tag, const std::string& text) {
                               entries.push_back({priority, tag, text});
                             });
    for (const auto& piece : pieces) writer.Write(piece);
  }
  return entries;
}

std::vector<std::string> Texts(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

TEST(LogFacadeTest, EntriesAreCutAtTheLastLineBreak) {
  const std::string a(3000, 'a');
  const std::string b(1500, 'b');
  const std::string x4000(4000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> entries;
  };
  // Traced: a + "\n" + b is 4501 bytes, so the cut falls at the line break, which is dropped,
  // giving entries of 3000 and 1500 bytes. A break at position 0 would leave an empty entry, so
  // that case cuts at the 4000-byte limit instead, keeping the leading "\n".
  const Case cases[] = {
      {"short", {"one line"}, {"one line"}},
      {"empty text writes nothing", {""}, {}},
      {"lines stay in one entry", {"a\nb\n"}, {"a\nb\n"}},
      {"exactly 4000 bytes", {x4000}, {x4000}},
      {"4001 bytes without a line break", {x4000 + "y"}, {x4000, "y"}},
      {"cut after the last line break", {a + "\n" + b}, {a, b}},
      {"pieces join before the cut", {"p: ", a, "\n", b}, {"p: " + a, b}},
      {"a line break at the very start does not cut",
       // Built by appending: GCC 12 at -O3 takes `"\n" + std::string(...)` for an overlapping copy.
       {std::string("\n").append(4000, 'z')},
       {std::string("\n").append(3999, 'z'), "z"}},
      {"NUL becomes a space", {std::string("a\0b", 3)}, {"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Entry> entries = WriteThrough(c.pieces);
    EXPECT_EQ(Texts(entries), c.entries);
    for (const auto& e : entries) {
      EXPECT_EQ(e.priority, ANDROID_LOG_INFO);
      EXPECT_EQ(e.tag, "tag");
      // No case, including the 4001-byte ones, may produce an entry longer than the limit.
      EXPECT_LE(e.text.size(), kLogEntryMaxText);
    }
  }
}

TEST(LogFacadeTest, LongTextAcrossSeveralEntriesLosesOnlyTheCutLineBreaks) {
  std::string text;
  // A thousand numbered lines come to several thousand bytes, more than one entry holds.
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> entries = Texts(WriteThrough({text}));
  ASSERT_GT(entries.size(), 1u);
  std::string joined;
  // Rejoining with "\n" gives back the original only if each cut removed exactly one line break
  // and nothing else was lost or added.
  for (size_t i = 0; i < entries.size(); ++i) joined += (i ? "\n" : "") + entries[i];
  EXPECT_TRUE(joined == text);
}

TEST(LogFacadeTest, FirstConfigurationHoldsForTheProcess) {
  InitLogFacade({.tag = "corvane_platform", .max_level = LogLevel::kTrace});
  // The second configuration is refused and changes nothing, which the check below confirms:
  // kTrace is still enabled.
  EXPECT_FALSE(InitLogFacade({.tag = "other", .max_level = LogLevel::kError}));
  EXPECT_TRUE(LogFacadeEnabled(LogLevel::kInfo));
  EXPECT_TRUE(LogFacadeEnabled(LogLevel::kTrace));

  testing::LogCapture log;
  LogFacadeWrite(LogLevel::kError, "kernel_metrics_main", "bad");
  LogFacadeWrite(LogLevel::kWarn, "kernel_metrics_main", "warned");
  LogFacadeWrite(LogLevel::kInfo, "kernel_metrics_main", std::string(5000, 'i'));
  const auto entries = log.entries();
  // Three writes give four entries because the 5000-byte text is split in two.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].severity, android::base::ERROR);
  EXPECT_EQ(entries[0].message, "kernel_metrics_main: bad");
  // Everything that is not an error goes out at info.
  EXPECT_EQ(entries[1].severity, android::base::INFO);
  EXPECT_EQ(entries[1].message, "kernel_metrics_main: warned");
  // The prefix counts towards the first entry.
  EXPECT_EQ(entries[2].message, "kernel_metrics_main: " + std::string(4000 - 21, 'i'));
  EXPECT_EQ(entries[3].message, std::string(5000 - 3979, 'i'));
}

TEST(LogFacadeTest, TagReachesThePlatformLog) {
  InitLogFacade({.tag = "corvane_platform", .max_level = LogLevel::kTrace});
  // The platform log's own writer prints "<priority> <tag>: <text>".
  ::testing::internal::CaptureStderr();
  LogFacadeWrite(LogLevel::kInfo, "kernel_metrics_main", "tagged");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The leading space and the trailing newline pin the whole line: the facade's tag, then the
  // prefix, then the text.
  EXPECT_NE(err.find(" I corvane_platform: kernel_metrics_main: tagged\n"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::kernel_metrics
