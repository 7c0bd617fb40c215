/*
 * Tests the bounded in-memory log ring: the layout of each line, which oldest lines are dropped
 * once the ring is full, and where DumpToFile may write. Every test logs through Log and reads the
 * result back only through a dump, so both the format checks and the path checks go through
 * DumpToFile. Dump paths are device paths. The fixture's temporary root holds the files they
 * reach, and its ReadFile, Path and WriteFile take the same device paths. The last test uses the
 * process-wide ring and routes the platform logger into it.
 */
#include "corvane_platform/core/circular_log_buffer.h"

#include <android-base/logging.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using android::base::LogSeverity;
using testing::LogCapture;

// Splits on newlines with getline, so text ending in a newline yields no trailing empty element
// and empty text yields no lines; a message that itself ends in a newline still adds an empty
// line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class CircularLogBufferTest : public ::testing::Test {
 protected:
  // The ring's lines as a dump writes them.
  std::vector<std::string> DumpLines(const CircularLogBuffer& ring) {
    // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function that
    // returns a value; each call overwrites the same check file.
    EXPECT_TRUE(ring.DumpToFile("/data/vendor/radio/trisk/check.log").ok());
    return SplitLines(root_.ReadFile("/data/vendor/radio/trisk/check.log"));
  }

  // The ring's dumps to /data/... land under this root, which is why the tests read them back by
  // the same device path.
  corvane::testing::TempRoot root_;
};

TEST_F(CircularLogBufferTest, LineFormatWithAndWithoutSourceFile) {
  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "trisk", "core/thing.cc", 42, "hello world");
  ring.Log(android::base::MAIN, android::base::WARNING, nullptr, nullptr, 0, "no file here");
  const auto lines = DumpLines(ring);
  ASSERT_EQ(lines.size(), 2u);

  // pid and tid columns are at least five characters wide.
  char ids[64];
  // The pid and tid columns as the ring should print them for this thread; "%5d" pads to five
  // characters, so pid 812 becomes "  812".
  snprintf(ids, sizeof(ids), "%5d %5lu", static_cast<int>(getpid()),
           static_cast<unsigned long>(android::base::GetThreadId()));
  // "%m-%d %H:%M:%S.uuuuuu %5d %5lu %c %-8s: [file:line ]message"
  const std::string time = R"(\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})";
  // The tag "trisk" is padded to eight characters by %-8s, hence three spaces before the colon;
  // file and line are joined as "core/thing.cc:42".
  const std::regex with_file("^" + time + " " + ids +
                             " I trisk   : core/thing\\.cc:42 hello world$");
  // A null tag prints as NOTAG, already eight characters, and a null file leaves out the
  // "file:line " part entirely.
  const std::regex without_file("^" + time + " " + ids + " W NOTAG   : no file here$");
  EXPECT_TRUE(std::regex_match(lines[0], with_file)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], without_file)) << lines[1];
}

// Process and thread ids are cached; a forked child must still log its own.
TEST_F(CircularLogBufferTest, ForkedChildLogsItsOwnIds) {
  // The parent logs before the fork so that any ids the ring caches are filled in with the
  // parent's values first.
  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "parent");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit: returning into gtest would run the rest of the suite in
  // two processes, and _exit also skips atexit handlers and static destructors.
  if (child == 0) {
    ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "child");
    // Exit code 2 marks a failed dump in the child; the parent accepts only 0.
    if (!ring.DumpToFile("/data/vendor/radio/trisk/child.log").ok()) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A crash, a failed dump and a failed assertion in the child all end up failing here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto lines = SplitLines(root_.ReadFile("/data/vendor/radio/trisk/child.log"));
  ASSERT_EQ(lines.size(), 2u);
  char ids[64];
  // In a forked child the only thread's tid equals its pid, so both columns must show the child's
  // pid.
  snprintf(ids, sizeof(ids), " %5d %5d I ", static_cast<int>(child), static_cast<int>(child));
  EXPECT_NE(lines[1].find(ids), std::string::npos) << lines[1];
  // The line logged before the fork keeps the parent's pid.
  snprintf(ids, sizeof(ids), " %5d ", static_cast<int>(getpid()));
  EXPECT_NE(lines[0].find(ids), std::string::npos) << lines[0];
}

TEST_F(CircularLogBufferTest, SeverityLetters) {
  // FATAL and FATAL_WITHOUT_ABORT both print F; the test expects a line for each, so logging FATAL
  // into the ring does not abort.
  const std::vector<std::pair<LogSeverity, char>> cases = {
      {android::base::VERBOSE, 'V'}, {android::base::DEBUG, 'D'},
      {android::base::INFO, 'I'},    {android::base::WARNING, 'W'},
      {android::base::ERROR, 'E'},   {android::base::FATAL_WITHOUT_ABORT, 'F'},
      {android::base::FATAL, 'F'},
  };
  CircularLogBuffer ring(100);
  for (const auto& [severity, letter] : cases) {
    ring.Log(android::base::MAIN, severity, "t", "f.cc", 1, "m");
  }
  const auto lines = DumpLines(ring);
  ASSERT_EQ(lines.size(), cases.size());
  // Date, time, pid and tid are matched only by shape and only the letter is captured; "t {7}" is
  // the one-letter tag padded to eight characters.
  const std::regex letter_column(R"(^\S+ \S+ +\d+ +\d+ (\S) t {7}: f\.cc:1 m$)");
  for (size_t i = 0; i < cases.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, letter_column)) << lines[i];
    EXPECT_EQ(match[1].str(), std::string(1, cases[i].second));
  }
}

TEST_F(CircularLogBufferTest, LongTagAndMessageNewlineKept) {
  CircularLogBuffer ring(10);
  // The expected text holds all 600 characters, so a long source name is written whole.
  const std::string long_file(600, 'f');
  ring.Log(android::base::MAIN, android::base::INFO, "a_longer_tag", long_file.c_str(), 7,
           "ends with newline\n");
  const std::string dump_path = "/data/vendor/radio/trisk/nl.log";
  ASSERT_TRUE(ring.DumpToFile(dump_path).ok());
  const std::string text = root_.ReadFile(dump_path);
  // The twelve-character tag is neither padded nor cut, and the message's own newline is kept, so
  // the line ends in two newlines.
  EXPECT_NE(text.find(" a_longer_tag: " + long_file + ":7 ends with newline\n\n"),
            std::string::npos)
      << text;
}

TEST_F(CircularLogBufferTest, LineTenThousandAndOneEvictsTheFirst) {
  CircularLogBuffer ring;
  for (int i = 1; i <= 10001; ++i) {
    ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0,
             ("line " + std::to_string(i)).c_str());
  }
  const auto lines = DumpLines(ring);
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_TRUE(lines.front().ends_with(": line 2")) << lines.front();
  EXPECT_TRUE(lines.back().ends_with(": line 10001")) << lines.back();
}

struct DumpCase {
  const char* path;
  // OK for paths that must be written, PERMISSION_DENIED for refused ones.
  pw::Status status;
  const char* written;  // device path of the file written, for OK
};

class DumpPathTest : public CircularLogBufferTest,
                     public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpPathTest, OnlyBelowTheDumpDirectory) {
  const DumpCase& c = GetParam();
  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "payload");
  LogCapture logs;
  // The log capture starts before the dump, so both the success line and the refusal line are
  // seen.
  EXPECT_EQ(ring.DumpToFile(c.path), c.status);
  if (c.status.ok()) {
    // A written dump is announced at INFO under the normalised path, not the one asked for.
    EXPECT_NE(root_.ReadFile(c.written).find("payload"), std::string::npos);
    EXPECT_TRUE(logs.Has(android::base::INFO,
                         std::string("Successfully dumped trisk logs to ") + c.written));
  } else {
    // A refused path is logged at ERROR exactly as it was given.
    EXPECT_TRUE(
        logs.Has(android::base::ERROR,
                 std::string("Refusing to dump trisk log to unauthorized path: ") + c.path));
    // Nothing was created anywhere in the root.
    EXPECT_FALSE(std::filesystem::exists(root_.Path("/data")));
  }
}

// Paths are normalised before the check: "a/../b.log" and "//./" collapse and pass, while
// "../x.log" climbs out and is refused. Only names strictly below the directory pass: the
// directory itself with or without a trailing slash, a subdirectory ending in "/" or "/.", the
// sibling "triskish" that only shares the prefix, relative paths, the empty path and paths
// elsewhere are all refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, DumpPathTest,
    ::testing::Values(
        DumpCase{"/data/vendor/radio/trisk/a.log", pw::OkStatus(),
                 "/data/vendor/radio/trisk/a.log"},
        DumpCase{"/data/vendor/radio/trisk/a/../b.log", pw::OkStatus(),
                 "/data/vendor/radio/trisk/b.log"},
        DumpCase{"/data/vendor/radio/trisk//./c.log", pw::OkStatus(),
                 "/data/vendor/radio/trisk/c.log"},
        DumpCase{"/data/vendor/radio/trisk/sub/dir/d.log", pw::OkStatus(),
                 "/data/vendor/radio/trisk/sub/dir/d.log"},
        DumpCase{"/data/vendor/radio/trisk/../x.log", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/data/vendor/radio/trisk/", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/data/vendor/radio/trisk", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/data/vendor/radio/trisk/sub/", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/data/vendor/radio/trisk/sub/.", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/data/vendor/radio/triskish/x.log", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"data/vendor/radio/trisk/x.log", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"trisk/x.log", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"x.log", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"", pw::Status::PermissionDenied(), nullptr},
        DumpCase{"/tmp/x.log", pw::Status::PermissionDenied(), nullptr}),
    // Paths that differ in their slashes and dots only: numbered.
    [](const auto& info) { return corvane::testing::NumberedName(info.index, info.param.path); });

TEST_F(CircularLogBufferTest, DumpOverExistingFileTruncatesWithMode0640) {
  // The old file is larger than the new content and has mode 0600; the dump must cut it, so one
  // line and no 'x' is left.
  root_.WriteFile("/data/vendor/radio/trisk/old.log", std::string(5000, 'x'));
  chmod(root_.Path("/data/vendor/radio/trisk/old.log").c_str(), 0600);
  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "fresh");
  ASSERT_TRUE(ring.DumpToFile("/data/vendor/radio/trisk/old.log").ok());
  const std::string text = root_.ReadFile("/data/vendor/radio/trisk/old.log");
  EXPECT_EQ(SplitLines(text).size(), 1u);
  EXPECT_EQ(text.find('x'), std::string::npos);

  // With umask 0 the mode on disk is exactly the one the dump asks for at creation, so 0640 is
  // checked without the process mask clearing bits; it is restored right after.
  const mode_t old_umask = umask(0);
  ASSERT_TRUE(ring.DumpToFile("/data/vendor/radio/trisk/new.log").ok());
  umask(old_umask);
  struct stat st {};
  ASSERT_EQ(stat(root_.Path("/data/vendor/radio/trisk/new.log").c_str(), &st), 0);
  // Only the newly created file's mode is checked, not that of old.log.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A name in the dump directory that is another name of one of the daemon's files is refused as a
// file that cannot be opened, and the file is neither cut nor written.
TEST_F(CircularLogBufferTest, ADumpNeverReachesTheDaemonsOwnFiles) {
  // Besides the platform rows, the table lists own_pid as one of the daemon's files.
  const FileAccess table(FileAccess::PlatformRows(), {{"/data/vendor/radio/own_pid"}});
  root_.WriteFile("/data/vendor/radio/own_pid", "4242");
  root_.MakeDirs("/data/vendor/radio/trisk");
  // A hard link gives own_pid a second name inside the dump directory, so by path alone alias.log
  // is an allowed dump target.
  ASSERT_EQ(link(root_.Path("/data/vendor/radio/own_pid").c_str(),
                 root_.Path("/data/vendor/radio/trisk/alias.log").c_str()),
            0);
  CircularLogBuffer ring(10, &table);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "line");
  // INVALID_ARGUMENT, the status of a file that cannot be opened, not the PERMISSION_DENIED of a
  // path outside the directory.
  EXPECT_EQ(ring.DumpToFile("/data/vendor/radio/trisk/alias.log"), pw::Status::InvalidArgument());
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/own_pid"), "4242");
  // The refusal concerns that one file only: another name in the same directory still dumps.
  EXPECT_TRUE(ring.DumpToFile("/data/vendor/radio/trisk/other.log").ok());
}

TEST_F(CircularLogBufferTest, EmptyRingDumpsEmptyFile) {
  CircularLogBuffer ring;
  // An empty ring still creates the file, with zero bytes.
  EXPECT_TRUE(ring.DumpToFile("/data/vendor/radio/trisk/empty.log").ok());
  EXPECT_TRUE(std::filesystem::exists(root_.Path("/data/vendor/radio/trisk/empty.log")));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/trisk/empty.log"), "");
}

// A symbolic link planted anywhere below the dump directory must not redirect the dump.
struct LinkCase {
  const char* link;   // device path of the link
  const char* dump;   // device path asked for
  const char* error;  // start of the ERROR line
};

class DumpSymlinkTest : public CircularLogBufferTest,
                        public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DumpSymlinkTest, LinkBelowDumpDirectoryIsRefused) {
  const LinkCase& c = GetParam();
  // /outside sits beside /data in the root, outside the dump directory.
  root_.MakeDirs("/outside");
  root_.WriteFile("/outside/target.log", "keep");
  const std::string link = root_.Path(c.link);
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  // A link ending in .log stands for the dump file itself and points at a file; any other link
  // stands for a directory on the way and points at /outside.
  const std::string target = std::string(c.link).ends_with(".log")
                                 ? root_.Path("/outside/target.log")
                                 : root_.Path("/outside");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "secret line");
  LogCapture logs;
  EXPECT_EQ(ring.DumpToFile(c.dump), pw::Status::InvalidArgument());
  // The case's error text is only the start of the line, so it is matched as a substring.
  EXPECT_TRUE(logs.AnyContains(c.error)) << c.error;
  EXPECT_EQ(root_.ReadFile("/outside/target.log"), "keep");
  // Nothing was written or created through the link: the target still reads "keep", and /outside
  // holds only target.log, checked by its first entry and by a count of one.
  EXPECT_EQ(std::filesystem::directory_iterator(root_.Path("/outside"))->path().filename(),
            "target.log");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path("/outside")),
                          std::filesystem::directory_iterator()),
            1);
}

// The links sit at the final name, at a directory right below the dump directory, and one level
// deeper with a further directory to create under it; the first is refused when the file is
// opened, the others when a directory at or below the link would be created.
INSTANTIATE_TEST_SUITE_P(
    Links, DumpSymlinkTest,
    ::testing::Values(
        LinkCase{"/data/vendor/radio/trisk/final.log", "/data/vendor/radio/trisk/final.log",
                 "Failed to open file /data/vendor/radio/trisk/final.log: "},
        LinkCase{"/data/vendor/radio/trisk/dir", "/data/vendor/radio/trisk/dir/new.log",
                 "Failed to create directory \"/data/vendor/radio/trisk/dir\", error: "},
        LinkCase{"/data/vendor/radio/trisk/a/b", "/data/vendor/radio/trisk/a/b/c/new.log",
                 "Failed to create directory \"/data/vendor/radio/trisk/a/b/c\", error: "}),
    corvane::testing::FieldName<&LinkCase::dump>());

TEST_F(CircularLogBufferTest, AFifoAtTheDumpPathIsRefusedWithoutBlocking) {
  root_.MakeDirs("/data/vendor/radio/trisk");
  // A FIFO with no reader: an ordinary open for writing would block until a reader appears, so
  // this test would hang rather than fail if the dump opened it that way.
  ASSERT_EQ(mkfifo(root_.Path("/data/vendor/radio/trisk/fifo.log").c_str(), 0600), 0);
  CircularLogBuffer ring(10);
  ring.Log(android::base::MAIN, android::base::INFO, "t", nullptr, 0, "line");
  // Only a failure is required here; the exact status is not pinned.
  EXPECT_FALSE(ring.DumpToFile("/data/vendor/radio/trisk/fifo.log").ok());
}

TEST_F(CircularLogBufferTest, FileInPlaceOfDirectoryFails) {
  // A regular file stands where the dump needs a directory, so creating "plain" fails and the dump
  // reports INVALID_ARGUMENT.
  root_.WriteFile("/data/vendor/radio/trisk/plain", "file");
  CircularLogBuffer ring(10);
  LogCapture logs;
  EXPECT_EQ(ring.DumpToFile("/data/vendor/radio/trisk/plain/x.log"), pw::Status::InvalidArgument());
  EXPECT_TRUE(logs.AnyContains("Failed to create directory \"/data/vendor/radio/trisk/plain\""));
}

TEST_F(CircularLogBufferTest, LoggingDuringDumpsKeepsCapacity) {
  // Four writers log 3000 lines each, 12000 in all and far past the 500 lines of capacity, while
  // the main thread dumps twenty times.
  CircularLogBuffer ring(500);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&ring, w] {
      for (int i = 0; i < 3000; ++i) {
        ring.Log(android::base::MAIN, android::base::INFO, "t", "f.cc", static_cast<unsigned>(w),
                 "concurrent");
      }
    });
  }
  for (int d = 0; d < 20; ++d) {
    const std::string path = "/data/vendor/radio/trisk/during" + std::to_string(d) + ".log";
    EXPECT_TRUE(ring.DumpToFile(path).ok());  // not ASSERT: the writers are still joinable
    // Each dump taken mid-stream still holds no more than the capacity.
    EXPECT_LE(SplitLines(root_.ReadFile(path)).size(), 500u);
  }
  for (auto& t : writers) t.join();
  // Once every writer is done the ring is exactly full.
  EXPECT_EQ(DumpLines(ring).size(), 500u);
}

TEST_F(CircularLogBufferTest, RegisteredRingReceivesPlatformLogLines) {
  // SetLogger returns the logger it replaces, which is put back once the test's two lines are
  // logged.
  android::base::LogFunction previous = android::base::SetLogger(android::base::StderrLogger);
  CircularLogBuffer* ring = GetCircularLogBufferInstance();
  // The instance is process-wide: a second call returns the same pointer.
  EXPECT_EQ(ring, GetCircularLogBufferInstance());
  // The process's ring keeps what earlier tests of this program logged through it.
  const size_t before = DumpLines(*ring).size();
  // From here platform LOG calls also reach the ring.
  ring->RegisterToLoggingFramework();
  LOG(INFO) << "through the tee";
  // Only one line must be added, so this DEBUG line stays out of the ring.
  LOG(DEBUG) << "below the minimum severity";
  android::base::SetLogger(std::move(previous));

  const auto lines = DumpLines(*ring);
  // If earlier tests filled the ring, the new line evicts one and the count stays at the capacity;
  // hence the min.
  ASSERT_EQ(lines.size(), std::min(before + 1, CircularLogBuffer::kDefaultCapacity));
  // The tee records this source file's path and line, with whatever tag the platform logger
  // passes.
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex(R"(^.* I \S+ *: core/tests/circular_log_buffer_test\.cc:\d+ through the tee$)")))
      << lines.back();
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
