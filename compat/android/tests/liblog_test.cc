/*
 * Tests the liblog functions through what they write to stderr, which StderrCapture collects line
 * by line. Most checks strip the "threadtime" header with Body, which also checks that the pid and
 * tid are the caller's, and compare only the rest. The fixture saves and restores the process-wide
 * minimum priority, logger and default tag, so each test starts from the defaults. Other tests
 * cover tag padding and size limits, priority filtering, custom logger functions, errno
 * preservation and the fatal paths.
 */
#include <errno.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "android/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/log.h"
#include "stderr_capture.h"

namespace {

using android_compat_test::StderrCapture;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// Restores the process-wide logging state that a test changes.
class LiblogTest : public ::testing::Test {
 protected:
  // The setter returns the previous minimum, which is kept here for TearDown.
  void SetUp() override { old_minimum_ = __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT); }
  void TearDown() override {
    __android_log_set_minimum_priority(old_minimum_);
    // This leaves the default tag as the program name, which DefaultTagIsTheProgramName expects.
    __android_log_set_logger(nullptr);
    __android_log_set_default_tag(program_invocation_short_name);
  }

  // The part of a "threadtime" line after the timestamp, pid and tid, checked against them.
  static std::string Body(const std::string& line) {
    // Only the header goes through the regex: std::regex recurses once per character matched.
    static const std::regex kHeader(
        R"((\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) ( {0,4}\d+) ( {0,4}\d+) )");
    // The header holds month-day, time with milliseconds, then pid and tid, each right-aligned
    // with up to four leading spaces. match_continuous anchors the match at the start of the line.
    std::smatch m;
    if (!std::regex_search(line, m, kHeader, std::regex_constants::match_continuous)) {
      return "<malformed: " + line + ">";
    }
    // Groups 7 and 8 are compared with the calling thread's ids, so Body only suits lines written
    // by that thread. The fork and thread test checks ids by hand instead.
    if (std::stoi(m[7]) != getpid()) return "<wrong pid: " + line + ">";
    if (std::stol(m[8]) != syscall(SYS_gettid)) return "<wrong tid: " + line + ">";
    return m.suffix();
  }

  static std::vector<std::string> Bodies(StderrCapture& capture) {
    std::vector<std::string> bodies;
    for (const std::string& line : capture.Lines()) bodies.push_back(Body(line));
    return bodies;
  }

  int32_t old_minimum_ = ANDROID_LOG_DEFAULT;
};

struct FormatCase {
  const char* name;
  int priority;
  const char* tag;
  const char* message;
  std::vector<std::string> bodies;
};

TEST_F(LiblogTest, ThreadtimeLines) {
  // 20 characters, well past the 8 columns that short tags are padded to.
  const std::string long_tag(20, 't');
  // An entry of many lines, several times as long as any single line.
  std::string many_lines;
  std::vector<std::string> many_bodies;
  for (int i = 0; i < 200; ++i) {
    many_lines += "line " + std::to_string(i) + "\n";
    many_bodies.push_back("I " + long_tag + ": line " + std::to_string(i));
  }
  // Each body is the priority letter, the tag left-aligned and padded to 8 columns, then ": " and
  // one message line. For example, "trisk" gets three spaces and "t" gets seven.
  const std::vector<FormatCase> cases = {
      {"single line", ANDROID_LOG_INFO, "trisk", "hello", {"I trisk   : hello"}},
      {"priority letters V", ANDROID_LOG_VERBOSE, "t", "v", {"V t       : v"}},
      {"priority letters D", ANDROID_LOG_DEBUG, "t", "d", {"D t       : d"}},
      {"priority letters W", ANDROID_LOG_WARN, "t", "w", {"W t       : w"}},
      {"priority letters E", ANDROID_LOG_ERROR, "t", "e", {"E t       : e"}},
      {"priority letters F", ANDROID_LOG_FATAL, "t", "f", {"F t       : f"}},
      {"each line gets a prefix",
       ANDROID_LOG_INFO,
       "t",
       "a\nb",
       {"I t       : a", "I t       : b"}},
      {"trailing newline ends the entry", ANDROID_LOG_INFO, "t", "abc\n", {"I t       : abc"}},
      {"empty line inside is kept",
       ANDROID_LOG_INFO,
       "t",
       "a\n\nb",
       {"I t       : a", "I t       : ", "I t       : b"}},
      {"empty message", ANDROID_LOG_INFO, "t", "", {"I t       : "}},
      {"long tag is not cut", ANDROID_LOG_INFO, long_tag.c_str(), "x", {"I " + long_tag + ": x"}},
      {"many lines", ANDROID_LOG_INFO, long_tag.c_str(), many_lines.c_str(), many_bodies},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case means each case sees only its own lines.
    StderrCapture capture;
    EXPECT_EQ(__android_log_write(c.priority, c.tag, c.message), 1);
    EXPECT_EQ(Bodies(capture), c.bodies);
  }
}

TEST_F(LiblogTest, PrintFormatsAndUsesDefaultTagWithoutTag) {
  __android_log_set_default_tag("trisk");
  StderrCapture capture;
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "value %d of %s", 7, "x");
  ALOGE("from the macro %u", 3u);
  EXPECT_THAT(Bodies(capture),
              ElementsAre("D trisk   : value 7 of x", "E trisk   : from the macro 3"));
}

// Process and thread ids are cached; a forked child must still name itself, and a new thread too.
TEST_F(LiblogTest, ForkedChildAndOtherThreadsLogTheirOwnIds) {
  StderrCapture capture;
  __android_log_write(ANDROID_LOG_INFO, "t", "parent");
  long other_tid = 0;
  // other_tid is written in the thread and read only after join, which orders the write before the
  // read.
  std::thread other([&] {
    other_tid = syscall(SYS_gettid);
    __android_log_write(ANDROID_LOG_INFO, "t", "other");
  });
  other.join();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child logs and then leaves with _exit, which skips atexit handlers and the test
  // framework's teardown in the forked copy.
  if (child == 0) {
    __android_log_write(ANDROID_LOG_INFO, "t", "child");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_THAT(lines, SizeIs(3));
  // For pid 812 and tid 815 this builds "   812   815 I ".
  auto ids = [](long pid, long tid) {
    char text[64];
    snprintf(text, sizeof(text), " %5ld %5ld I ", pid, tid);
    return std::string(text);
  };
  EXPECT_NE(lines[0].find(ids(getpid(), syscall(SYS_gettid))), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(ids(getpid(), other_tid)), std::string::npos) << lines[1];
  // A child's main thread has tid equal to its pid, so both columns should show the child's pid
  // and not the parent's cached ids.
  EXPECT_NE(lines[2].find(ids(child, child)), std::string::npos) << lines[2];
}

TEST_F(LiblogTest, ALongDefaultTagIsWrittenWhole) {
  const std::string tag(300, 'g');
  __android_log_set_default_tag(tag.c_str());
  StderrCapture capture;
  __android_log_write(ANDROID_LOG_INFO, nullptr, "m");
  EXPECT_THAT(Bodies(capture), ElementsAre("I " + tag + ": m"));
}

TEST_F(LiblogTest, DefaultTagIsTheProgramName) {
  StderrCapture capture;
  __android_log_write(ANDROID_LOG_INFO, nullptr, "m");
  std::string name = program_invocation_short_name;
  // Pads a short program name to 8 columns, matching the formatted line.
  if (name.size() < 8) name.append(8 - name.size(), ' ');
  EXPECT_THAT(Bodies(capture), ElementsAre("I " + name + ": m"));
}

TEST_F(LiblogTest, FormattedMessagesAreCutAt1023Bytes) {
  std::string big(5000, 'a');
  StderrCapture capture;
  __android_log_print(ANDROID_LOG_INFO, "t", "%s", big.c_str());
  // Of the 5000 'a's, only 1023 survive formatting.
  EXPECT_THAT(Bodies(capture), ElementsAre("I t       : " + std::string(1023, 'a')));
}

TEST_F(LiblogTest, EntriesAreCutToThePayloadLimit) {
  // Priority byte, tag, NUL, message, NUL: 4068 bytes in all.
  std::string big(5000, 'b');
  StderrCapture capture;
  __android_log_write(ANDROID_LOG_INFO, "tag", big.c_str());
  // 4068 minus the priority byte, the 3-byte tag and two NULs leaves 4068 - 3 - 3 = 4062 bytes of
  // message.
  EXPECT_THAT(Bodies(capture), ElementsAre("I tag     : " + std::string(4068 - 3 - 3, 'b')));
}

TEST_F(LiblogTest, MinimumPriority) {
  struct Case {
    int32_t minimum;
    int priority;
    bool written;
  };
  // Without a minimum every priority passes, as liblog's default is VERBOSE.
  const Case cases[] = {
      {ANDROID_LOG_DEFAULT, ANDROID_LOG_VERBOSE, true},
      {ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE, false},
      {ANDROID_LOG_DEBUG, ANDROID_LOG_DEBUG, true},
      {ANDROID_LOG_ERROR, ANDROID_LOG_WARN, false},
      {ANDROID_LOG_ERROR, ANDROID_LOG_FATAL, true},
      {ANDROID_LOG_SILENT, ANDROID_LOG_FATAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minimum " << c.minimum << " priority " << c.priority);
    __android_log_set_minimum_priority(c.minimum);
    StderrCapture capture;
    int result = __android_log_print(c.priority, "t", "x");
    EXPECT_EQ(result, c.written ? 1 : -EPERM);
    EXPECT_THAT(capture.Lines(), SizeIs(c.written ? 1 : 0));
    // With a default of VERBOSE, is_loggable agrees with whether the line was written.
    EXPECT_EQ(__android_log_is_loggable(c.priority, "t", ANDROID_LOG_VERBOSE) != 0, c.written);
  }
  // The last case left ANDROID_LOG_SILENT as the minimum, and the setter returns it.
  EXPECT_EQ(__android_log_set_minimum_priority(ANDROID_LOG_INFO), ANDROID_LOG_SILENT);
  EXPECT_EQ(__android_log_get_minimum_priority(), ANDROID_LOG_INFO);
}

// The logger is a plain function pointer with no context, so the output vector is reached through
// this global, set only while the test runs.
std::vector<std::string>* g_seen = nullptr;
void RecordingLogger(const __android_log_message* m) {
  // Records buffer|priority|tag|file|message, with "-" for a missing file.
  g_seen->push_back(std::to_string(m->buffer_id) + "|" + std::to_string(m->priority) + "|" +
                    m->tag + "|" + (m->file != nullptr ? m->file : "-") + "|" + m->message);
}

TEST_F(LiblogTest, LoggerFunctionReceivesEveryEntry) {
  std::vector<std::string> seen;
  g_seen = &seen;
  __android_log_set_default_tag("dflt");
  __android_log_set_logger(&RecordingLogger);
  __android_log_write(ANDROID_LOG_INFO, "a", "one");
  __android_log_buf_write(LOG_ID_RADIO, ANDROID_LOG_WARN, nullptr, "two");
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, "c", "%s", "three");
  // Fields in order: struct size, buffer id, priority, tag, file, line, message. The null tag is
  // expected to reach the logger as the default tag "dflt".
  __android_log_message m = {sizeof(m), LOG_ID_DEFAULT, ANDROID_LOG_DEBUG, nullptr, "f.cc", 12,
                             "4"};
  __android_log_write_log_message(&m);
  EXPECT_EQ(m.tag, nullptr) << "the caller's entry is left as it was";
  __android_log_set_logger(nullptr);
  g_seen = nullptr;
  // Buffer ids are main 0, radio 1 and system 3, while LOG_ID_DEFAULT reaches the logger unchanged
  // as 2147483647. Priorities run from DEBUG 3 to ERROR 6.
  EXPECT_THAT(seen, ElementsAre("0|4|a|-|one", "1|5|dflt|-|two", "3|6|c|-|three",
                                "2147483647|3|dflt|f.cc|4"));
}

TEST_F(LiblogTest, LoggingKeepsErrno) {
  StderrCapture capture;
  // Preset so any change made while logging would show.
  errno = EBADF;
  __android_log_print(ANDROID_LOG_INFO, "t", "x");
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LiblogTest, FatalLogdLineNamesTheSource) {
  __android_log_message m = {sizeof(m), LOG_ID_MAIN, ANDROID_LOG_FATAL, "t", "src/a.cc",
                             42,        "boom"};
  StderrCapture capture;
  __android_log_logd_logger(&m);
  // For a fatal entry the logd logger puts "file:line] " before the message.
  EXPECT_THAT(Bodies(capture), ElementsAre("F t       : src/a.cc:42] boom"));
}

TEST_F(LiblogTest, StderrLoggerForm) {
  __android_log_message m = {sizeof(m), LOG_ID_MAIN, ANDROID_LOG_WARN, "tg", "f.cc", 9, "a\nb"};
  StderrCapture capture;
  __android_log_stderr_logger(&m);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_THAT(lines, SizeIs(2));
  // This form begins with the tag and priority letter, has a time without milliseconds, puts
  // "file:line] " before the text, and gives each message line its own output line.
  std::regex form(R"(^tg W \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ f\.cc:9\] (a|b)$)");
  EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], form)) << lines[1];
}

TEST(LiblogDeathTest, AssertLogsAndAborts) {
  // EXPECT_DEATH runs the statement in a child and matches the child's stderr against the pattern.
  // The condition is true, so LOG_ALWAYS_FATAL_IF fires.
  EXPECT_DEATH(__android_log_assert("x > 1", "t", "bad %d", 5), "F t       : bad 5");
  EXPECT_DEATH(LOG_ALWAYS_FATAL_IF(1 + 1 == 2, "cond %s", "held"), "cond held");
}

}  // namespace
