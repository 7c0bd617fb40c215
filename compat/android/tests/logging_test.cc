/*
 * Tests the logging compatibility layer by routing every log line into a recording logger and
 * checking what arrives. The LoggingTest fixture installs a logger in SetUp that copies each call
 * into entries_ under mutex_. Each test then logs through the LOG, PLOG and CHECK macros or the
 * liblog calls, and reads the copies back through Messages() or Entries(). TearDown puts back the
 * logd logger, the minimum priority and the default tag, so no test sees another's settings. The
 * death tests use plain TEST without the fixture, because their logging runs in a child that
 * aborts.
 */
#include "android-base/logging.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <iomanip>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "android/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pw_sync/mutex.h"
#include "stderr_capture.h"

// Code of the system lives in namespaces whose generated protobuf enums use the same names as the
// log severities; logging from there must still use the platform's severities.
namespace colliding {
// Inside this namespace these enumerators hide the severity names, and their values differ from
// the platform's: SeverityFromAVariable shows that 2 is INFO there, so ERROR = 2 picked from here
// would come out as INFO.
enum ProtoLevel { VERBOSE = 6, DEBUG = 5, INFO = 4, WARNING = 3, ERROR = 2, FATAL = 0 };
inline void LogEveryName() {
  LOG(VERBOSE) << "v";
  LOG(DEBUG) << "d";
  LOG(INFO) << "i";
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  // The non-aborting fatal variant keeps the test process alive.
  LOG(FATAL_WITHOUT_ABORT) << "f";
}
}  // namespace colliding

namespace {

using android::base::LogId;
using android::base::LogSeverity;
using android_compat_test::StderrCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The logger's arguments are copied into owned strings so they outlive the call; a null pointer
// becomes "<null>" because a std::string cannot be built from a null char pointer.
struct Entry {
  LogId id;
  LogSeverity severity;
  std::string tag;   // "<null>" for a null tag
  std::string file;  // "<null>" without a source file
  unsigned int line;
  std::string message;
};

// Installs a logger that records every line, and puts the process-wide state back afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ANDROID_LOG_DEFAULT restores the default threshold, which the MinimumSeverity cases show to
    // be INFO; the previous value is kept for TearDown.
    old_minimum_ = __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
    // The lambda captures this and may be called from other threads, as in the format and stress
    // tests, so each push happens under mutex_.
    android::base::SetLogger([this](LogId id, LogSeverity severity, const char* tag,
                                    const char* file, unsigned int line, const char* message) {
      std::lock_guard lock(mutex_);
      entries_.push_back({id, severity, tag != nullptr ? tag : "<null>",
                          file != nullptr ? file : "<null>", line, message});
    });
  }
  void TearDown() override {
    // This must run before the fixture is destroyed, or the installed lambda would still point at
    // this fixture's entries_.
    android::base::SetLogger(android::base::LogdLogger());
    __android_log_set_minimum_priority(old_minimum_);
    // Several tests change the tag; the program's short name is put back.
    android::base::SetDefaultTag(program_invocation_short_name);
  }

  // Copies the messages out under the lock, so callers never touch entries_ while a logging thread
  // appends.
  std::vector<std::string> Messages() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.message);
    return out;
  }
  std::vector<Entry> Entries() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  pw::sync::Mutex mutex_;
  std::vector<Entry> entries_ PW_GUARDED_BY(mutex_);
  int32_t old_minimum_ = ANDROID_LOG_DEFAULT;
};

TEST_F(LoggingTest, LineCarriesSeverityTagSourceAndMessage) {
  android::base::SetDefaultTag("trisk");
  // __LINE__ + 1 is the line of the LOG statement below, so the two must stay adjacent.
  const unsigned int line = __LINE__ + 1;
  LOG(WARNING) << "value " << 42 << " and " << std::string("text");
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, android::base::DEFAULT);
  EXPECT_EQ(entries[0].severity, android::base::WARNING);
  EXPECT_EQ(entries[0].tag, "trisk");
  EXPECT_EQ(entries[0].line, line);
  // Source paths are relative to the source root.
  EXPECT_EQ(entries[0].file, "compat/android/tests/logging_test.cc");
  EXPECT_EQ(entries[0].message, "value 42 and text");
}

TEST_F(LoggingTest, MessageIsPassedUnaltered) {
  LOG(INFO) << "abc\n";
  LOG(INFO) << "two\nlines";
  // Longer than a line usually is, in pieces of every kind, crossing that length on the way.
  const std::string piece(100, 'p');
  // std::hex comes last, so only 255 is formatted in hex ("ff"); the message comes to about 310
  // characters.
  LOG(INFO) << piece << 12345 << 'c' << piece << -7 << ' ' << piece << std::hex << 255;
  errno = ENOENT;
  // PLOG appends ": " and strerror(errno) after the streamed text.
  PLOG(ERROR) << std::string(300, 'q');
  EXPECT_THAT(Messages(),
              ElementsAre("abc\n", "two\nlines", piece + "12345c" + piece + "-7 " + piece + "ff",
                          std::string(300, 'q') + ": " + strerror(ENOENT)));
}

// Streams are reused from line to line: no line may inherit another's format, also when one
// line is logged while another is being built.
TEST_F(LoggingTest, ALineNeverInheritsTheFormatOfAnEarlierLine) {
  // Expected "0XFF**true1.2": setw(6) pads only the next item, so "0XFF" is left-aligned with '*'
  // fill to six characters, true prints as "true", and fixed with precision 1 prints 1.25 as
  // "1.2".
  LOG(INFO) << std::hex << std::uppercase << std::showbase << std::boolalpha << std::fixed
            << std::setprecision(1) << std::setfill('*') << std::left << std::setw(6) << 255 << true
            << 1.25;
  // With a fresh format, setw(4) right-aligns 255 with spaces, true prints as "1", and "x" is
  // padded to five characters, giving " 25511.25    x".
  LOG(INFO) << std::setw(4) << 255 << true << 1.25 << std::setw(5) << "x";
  // The inner line is logged in full while the outer one is half built, and must not pick up the
  // outer std::hex: 10 and false give "100".
  auto inner = [] {
    LOG(INFO) << 10 << false;
    return "outer";
  };
  // The stream operands run left to right, so "a" is written before inner() logs its line; the
  // second 10 still shows as "a". The inner line therefore reaches the logger first.
  LOG(INFO) << std::hex << 10 << inner() << 10;
  // A new thread starts with default formatting, giving "16 0.5".
  std::thread([] { LOG(INFO) << 16 << ' ' << 0.5; }).join();
  EXPECT_THAT(Messages(),
              ElementsAre("0XFF**true1.2", " 25511.25    x", "100", "aoutera", "16 0.5"));
}

TEST_F(LoggingTest, SeverityNamesIgnoreTheCallersEnums) {
  // The threshold is lowered so that all six calls reach the logger.
  android::base::SetMinimumLogSeverity(android::base::VERBOSE);
  colliding::LogEveryName();
  std::vector<LogSeverity> severities;
  for (const Entry& e : Entries()) severities.push_back(e.severity);
  // FATAL_WITHOUT_ABORT reaches the logger with the fatal priority, as on the device.
  EXPECT_THAT(severities,
              ElementsAre(android::base::VERBOSE, android::base::DEBUG, android::base::INFO,
                          android::base::WARNING, android::base::ERROR, android::base::FATAL));
}

TEST_F(LoggingTest, SeverityFromAVariable) {
  // The casts give INFO for 2 and ERROR for 4, as the checks below expect.
  for (int value : {2, 4}) {
    LOG(static_cast<LogSeverity>(value)) << "n" << value;
  }
  LogSeverity severity = android::base::ERROR;
  LOG(severity) << "var";
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].severity, android::base::INFO);
  EXPECT_EQ(entries[1].severity, android::base::ERROR);
  EXPECT_EQ(entries[2].severity, android::base::ERROR);
}

TEST_F(LoggingTest, MinimumSeverity) {
  struct Case {
    const char* name;
    bool set;
    LogSeverity minimum;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"default drops DEBUG and VERBOSE", false, android::base::INFO, {"I", "W", "E"}},
      {"DEBUG as the daemon sets it", true, android::base::DEBUG, {"D", "I", "W", "E"}},
      {"ERROR", true, android::base::ERROR, {"E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting before each case keeps the cases independent; for the unset case this checks that
    // the default is INFO.
    __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
    if (c.set) android::base::SetMinimumLogSeverity(c.minimum);
    EXPECT_EQ(android::base::GetMinimumLogSeverity(), c.minimum);
    {
      std::lock_guard lock(mutex_);
      entries_.clear();
    }
    LOG(VERBOSE) << "V";
    LOG(DEBUG) << "D";
    LOG(INFO) << "I";
    LOG(WARNING) << "W";
    LOG(ERROR) << "E";
    EXPECT_EQ(Messages(), c.logged);
    // ShouldLog with a null tag must agree with the threshold the LOG lines obeyed.
    EXPECT_EQ(android::base::ShouldLog(android::base::DEBUG, nullptr),
              c.minimum <= android::base::DEBUG);
  }
}

TEST_F(LoggingTest, MinimumAppliesToLiblogCallsToo) {
  android::base::SetMinimumLogSeverity(android::base::DEBUG);
  // VERBOSE is below the DEBUG minimum set just above, so only "kept" is recorded.
  __android_log_print(ANDROID_LOG_VERBOSE, "t", "dropped");
  __android_log_print(ANDROID_LOG_DEBUG, "t", "kept");
  EXPECT_THAT(Messages(), ElementsAre("kept"));
}

TEST_F(LoggingTest, ScopedLogSeverityRestores) {
  android::base::SetMinimumLogSeverity(android::base::WARNING);
  {
    // The scoped severity holds VERBOSE only for this block; afterwards WARNING applies again and
    // drops the INFO line.
    android::base::ScopedLogSeverity scoped(android::base::VERBOSE);
    LOG(VERBOSE) << "inside";
  }
  LOG(INFO) << "outside";
  EXPECT_THAT(Messages(), ElementsAre("inside"));
  EXPECT_EQ(android::base::GetMinimumLogSeverity(), android::base::WARNING);
}

TEST_F(LoggingTest, DroppedLinesAreNotEvaluated) {
  int calls = 0;
  auto count = [&calls] { return ++calls; };
  // DEBUG is below the default INFO, so the streamed expression is never evaluated and count() is
  // not called.
  LOG(DEBUG) << count();
  EXPECT_EQ(calls, 0);
  LOG(INFO) << count();
  EXPECT_EQ(calls, 1);
}

TEST_F(LoggingTest, PlogAppendsTheErrorAndKeepsErrno) {
  errno = ENOENT;
  // Neither PLOG nor LOG may change errno, so code may log and then still inspect the error.
  PLOG(ERROR) << "open failed";
  EXPECT_EQ(errno, ENOENT);
  errno = EACCES;
  LOG(INFO) << "plain";
  EXPECT_EQ(errno, EACCES);
  EXPECT_THAT(Messages(), ElementsAre(std::string("open failed: ") + strerror(ENOENT), "plain"));
}

TEST_F(LoggingTest, LiblogCallsReachTheLoggerWithoutSourceFile) {
  android::base::SetDefaultTag("trisk");
  // A null tag falls back to the default tag; liblog calls carry no file or line, so the record
  // shows "<null>" and 0.
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "event %d", 3);
  // LOG_ID_RADIO arrives as the RADIO log id.
  __android_log_buf_write(LOG_ID_RADIO, ANDROID_LOG_ERROR, "ril", "radio line");
  std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].severity, android::base::DEBUG);
  EXPECT_EQ(entries[0].tag, "trisk");
  EXPECT_EQ(entries[0].file, "<null>");
  EXPECT_EQ(entries[0].line, 0u);
  EXPECT_EQ(entries[0].message, "event 3");
  EXPECT_EQ(entries[1].id, android::base::RADIO);
  EXPECT_EQ(entries[1].severity, android::base::ERROR);
  EXPECT_EQ(entries[1].tag, "ril");
}

TEST_F(LoggingTest, SetLoggerReturnsThePreviousLogger) {
  std::vector<std::string> second;
  // The returned logger is the fixture's recorder; installing it again sends later lines back to
  // entries_.
  android::base::LogFunction previous =
      android::base::SetLogger([&second](LogId, LogSeverity, const char*, const char*, unsigned int,
                                         const char* message) { second.push_back(message); });
  LOG(INFO) << "to second";
  android::base::SetLogger(std::move(previous));
  LOG(INFO) << "to first";
  EXPECT_THAT(second, ElementsAre("to second"));
  EXPECT_THAT(Messages(), ElementsAre("to first"));
}

TEST_F(LoggingTest, TeeLoggerCallsBothInOrder) {
  std::vector<std::string> calls;
  auto make = [&calls](std::string name) {
    return [&calls, name](LogId, LogSeverity, const char* tag, const char* file, unsigned int line,
                          const char* message) {
      calls.push_back(name + ":" + (tag != nullptr ? tag : "<null>") + ":" +
                      (file != nullptr ? file : "<null>") + ":" + std::to_string(line) + ":" +
                      message);
    };
  };
  // The tee forwards the same arguments to the first logger and then to the second.
  android::base::TeeLogger tee(make("first"), make("second"));
  tee(android::base::MAIN, android::base::INFO, nullptr, "f.cc", 3, "m");
  EXPECT_THAT(calls, ElementsAre("first:<null>:f.cc:3:m", "second:<null>:f.cc:3:m"));
}

TEST_F(LoggingTest, LogdLoggerWritesThreadtimeLines) {
  android::base::LogdLogger logd(android::base::MAIN);
  StderrCapture capture;
  // The message holds a newline, so it is written as two lines with the same header; three lines
  // are expected in all.
  logd(android::base::DEFAULT, android::base::ERROR, "trisk", "a.cc", 1, "first\nsecond");
  logd(android::base::RADIO, android::base::INFO, "x", nullptr, 0, "third");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The groups capture the pid, the thread id, the severity letter, the tag padded to at least
  // eight characters, and the message text.
  const std::regex form(
      R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(\d+) +(\d+) ([VDIWEF]) (.{8,}): (.*)$)");
  const char* expected[][3] = {
      {"E", "trisk   ", "first"}, {"E", "trisk   ", "second"}, {"I", "x       ", "third"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
    EXPECT_EQ(std::stoi(m[1]), getpid());
    EXPECT_EQ(std::stoull(m[2]), android::base::GetThreadId());
    EXPECT_EQ(m[3], expected[i][0]);
    EXPECT_EQ(m[4], expected[i][1]);
    EXPECT_EQ(m[5], expected[i][2]);
  }
}

TEST_F(LoggingTest, StderrLoggerNamesTheSource) {
  StderrCapture capture;
  // The stderr form puts the tag and letter first, then a time without milliseconds, the pid and
  // tid, and "file:line]" before the message.
  android::base::StderrLogger(android::base::MAIN, android::base::WARNING, "tg", "x/y.cc", 17,
                              "msg");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(^tg W \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ x/y\.cc:17\] msg$)")))
      << lines[0];
}

TEST_F(LoggingTest, ThreadIdIsTheKernelsAndDiffersPerThread) {
  uint64_t main_id = android::base::GetThreadId();
  // The id must equal the kernel's gettid, not a library-level thread handle.
  EXPECT_EQ(main_id, static_cast<uint64_t>(syscall(SYS_gettid)));
  uint64_t other_id = 0;
  std::thread([&other_id] { other_id = android::base::GetThreadId(); }).join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, main_id);
}

TEST_F(LoggingTest, ChecksThatHoldLogNothing) {
  int a = 1;
  CHECK(a == 1) << "never";
  CHECK_EQ(a, 1);
  CHECK_NE(a, 2);
  CHECK_LT(a, 2);
  CHECK_LE(a, 1);
  CHECK_GT(a, 0);
  CHECK_GE(a, 1);
  CHECK_STREQ("x", "x");
  CHECK_STRNE("x", "y");
  DCHECK(a == 1);
  DCHECK_EQ(a, 1);
  int evaluations = 0;
  // The operand has a side effect, so a second evaluation would leave evaluations at 2.
  CHECK_EQ(++evaluations, 1);
  EXPECT_EQ(evaluations, 1) << "operands are evaluated once";
  EXPECT_THAT(Messages(), IsEmpty());
}

// Four threads log while the logger and default tag are swapped 200 times. The first wait makes
// sure they are all logging during the swaps, and the wait on seen makes sure at least one line
// reached a replaced logger before they are stopped.
TEST_F(LoggingTest, LoggingWhileTheLoggerIsReplaced) {
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop, &running] {
      running.fetch_add(1);
      while (!stop.load()) LOG(INFO) << "line";
    });
  }
  while (running.load() < 4) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    android::base::SetLogger([&seen](LogId, LogSeverity, const char*, const char*, unsigned int,
                                     const char*) { seen.fetch_add(1); });
    android::base::SetDefaultTag(i % 2 ? "a" : "bb");
  }
  while (seen.load() == 0) std::this_thread::yield();
  stop.store(true);
  for (std::thread& t : threads) t.join();
}

// The expected text must appear on the child's stderr; the fixture's recorder is not installed
// here.
TEST(LoggingDeathTest, FatalLinesAbort) {
  int one = 1;
  int two = 2;
  EXPECT_DEATH(LOG(FATAL) << "the end", "the end");
  EXPECT_DEATH(CHECK(one == two) << "ctx", R"(Check failed: one == two ctx)");
  // CHECK_EQ adds the text and value of each operand after the failed comparison.
  EXPECT_DEATH(CHECK_EQ(one, two) << "ctx", R"(Check failed: one == two \(one=1, two=2\) ctx)");
  EXPECT_DEATH(CHECK_STREQ("a", "b"), R"(Check failed: "a" == "b")");
  errno = EPERM;
  EXPECT_DEATH(PCHECK(one == two), "Check failed: one == two .*Operation not permitted");
  const char* null_text = nullptr;
  // A null const char* operand prints as "(null)".
  EXPECT_DEATH(CHECK_EQ(null_text, "x"), R"(null_text=\(null\))");
}

// SetAborter is called inside the death statement, so only the child that aborts is changed; the
// aborter receives the bare message "bye".
TEST(LoggingDeathTest, AborterRunsBeforeTheAbort) {
  EXPECT_DEATH(
      {
        android::base::SetAborter(
            [](const char* message) { fprintf(stderr, "aborter got <%s>\n", message); });
        LOG(FATAL) << "bye";
      },
      "aborter got <bye>");
}

// Even with the minimum at SILENT, LOG(FATAL) still aborts; the empty pattern accepts any output.
TEST(LoggingDeathTest, FatalAbortsEvenWhenSilenced) {
  EXPECT_DEATH(
      {
        __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
        LOG(FATAL) << "quiet";
      },
      "");
}

}  // namespace
