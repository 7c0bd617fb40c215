// A full disk, played with a file-size limit on the daemon (RLIMIT_FSIZE with SIGXFSZ ignored: a
// write past the limit fails with EFBIG as on a full disk, part way through when it crosses it).
// For every writer that replaces a whole file or appends: the old file is whole, no partial new
// file is left, an append that failed left the file as it was, and the failure is answered as one.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr uint64_t kLimit = 16384;
constexpr size_t kNearlyFull = 16000;  // an old file the next append carries past the limit

class FullDiskTest : public E2eTest {
 protected:
  FullDiskTest() {
    daemon_file_size_limit_ = kLimit;
    for (const char* dir :
         {"/data/vendor/rfs", "/data/vendor/radio/mds", "/data/vendor/radio/modem_temp_file",
          "/data/vendor/radio/extended_logs"}) {
      root_.MakeDirs(dir);
    }
  }

  // The names in a directory of the root, sorted.
  std::vector<std::string> Entries(std::string_view device_dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path(device_dir), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FullDiskTest, EveryWriterKeepsTheOldFileAndLeavesNothingPartial) {
  const std::string nearly_full(kNearlyFull, 'o');
  root_.WriteFile("/data/vendor/rfs/whole", "old whole file");
  root_.WriteFile("/data/vendor/rfs/appended", nearly_full);
  root_.WriteFile("/data/vendor/radio/mds/appended", nearly_full);
  root_.WriteFile("/data/vendor/radio/modem_temp_file/chunked", nearly_full);
  for (const char* log : {"whole", "timeline", "legacy"}) {
    root_.WriteFile(std::string("/data/vendor/radio/extended_logs/extended_log_") + log + ".txt",
                    nearly_full);
  }
  StartOnlineSystem();

  const std::string too_big = "%rep:20000:n";
  const std::string crossing(1000, 'n');
  struct Case {
    std::string line;
    std::string marker;
    std::string expected;  // part of the outcome line
  };
  const Case cases[] = {
      // Remote file system: a whole-file write over a file and of a new file, appends.
      {"rfs write a /data/vendor/rfs/whole truncate " + too_big, "rfs Write a ",
       "answered DATA_LOSS written_size=0"},
      {"rfs write b /data/vendor/rfs/new - " + too_big, "rfs Write b ",
       "answered DATA_LOSS written_size=0"},
      {"rfs write c /data/vendor/rfs/appended append " + crossing, "rfs Write c ",
       "answered DATA_LOSS written_size=0"},
      {"rfs write d /data/vendor/rfs/new2 append " + too_big, "rfs Write d ",
       "answered DATA_LOSS written_size=0"},
      // Legacy link: an append, and a chunk appended to its temporary file.
      {"legacy request file-append 1 appended " + crossing, "FileAppendResponse", "result=5"},
      {"legacy request file-chunk 1 chunked 20000 16000 " + crossing, "FileWriteResponse",
       "result=5 file_result=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    const std::string answer = Ask(c.line, c.marker);
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
  }

  // Extended logs: the whole-file write of a message that does not fit, a time
  // line that crosses the limit, and a legacy entry that crosses it.
  SimSteps("rpc logind whole - " + crossing);
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to write to extended log file")) << daemon_->Output();
  const std::string fits(kLimit - kNearlyFull - 5, 'm');  // leaves 5 bytes of the time line
  SimSteps("rpc logind timeline - " + fits);
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open extended log file")) << daemon_->Output();
  SimSteps("legacy indication extended-log legacy " + crossing);
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open extended log file", 2)) << daemon_->Output();

  EXPECT_EQ(ReadFile("/data/vendor/rfs/whole"), "old whole file");
  EXPECT_EQ(ReadFile("/data/vendor/rfs/appended"), nearly_full);
  EXPECT_EQ(Entries("/data/vendor/rfs"), (std::vector<std::string>{"appended", "whole"}));
  EXPECT_EQ(ReadFile("/data/vendor/radio/mds/appended"), nearly_full);
  EXPECT_EQ(Entries("/data/vendor/radio/mds"), std::vector<std::string>{"appended"});
  EXPECT_EQ(ReadFile("/data/vendor/radio/modem_temp_file/chunked"), nearly_full);
  EXPECT_EQ(Entries("/data/vendor/radio/modem_temp_file"), std::vector<std::string>{"chunked"});
  EXPECT_EQ(ReadFile("/data/vendor/radio/extended_logs/extended_log_whole.txt"), nearly_full);
  EXPECT_EQ(ReadFile("/data/vendor/radio/extended_logs/extended_log_timeline.txt"),
            nearly_full + fits);
  EXPECT_EQ(ReadFile("/data/vendor/radio/extended_logs/extended_log_legacy.txt"), nearly_full);
  EXPECT_EQ(Entries("/data/vendor/radio/extended_logs"),
            (std::vector<std::string>{"extended_log_legacy.txt", "extended_log_timeline.txt",
                                      "extended_log_whole.txt"}));

  // What fits is still written, and a retry of a failed append adds its bytes once.
  SimSteps("rfs write e /data/vendor/rfs/whole truncate fits");
  EXPECT_NE(Ask("rfs write-end e", "rfs Write e ").find("answered OK written_size=4"),
            std::string::npos);
  EXPECT_EQ(ReadFile("/data/vendor/rfs/whole"), "fits");
  EXPECT_NE(
      Ask("legacy request file-append 1 appended tail", "FileAppendResponse").find("result=0"),
      std::string::npos);
  EXPECT_EQ(ReadFile("/data/vendor/radio/mds/appended"), nearly_full + "tail");
  EXPECT_TRUE(daemon_->IsRunning());
}

// The UART capture of a failed boot that no longer fits: the old capture stays whole and the
// failure is logged with the capture's own error line.
TEST_F(FullDiskTest, TheUartCaptureKeepsTheOldOneWhole) {
  constexpr std::string_view kCapture = "/data/vendor/radio/modem_uart_logs.txt";
  std::string old;
  for (int i = 0; i < 300; ++i) {
    std::string line = "old capture line " + std::to_string(i) + " ";
    line.resize(49, '.');
    old += line + "\n";
  }
  ASSERT_LT(old.size(), kLimit);
  root_.WriteFile(kCapture, old);
  StartSim("offline", {"--uart"});
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"));
  SimSteps("booting");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from OFFLINE to BOOTING"));
  SimSteps("uart lines 100 console");
  ASSERT_TRUE(daemon_->WaitForOutput("UART Data: console 99")) << daemon_->Output();
  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("UART logger: Modem boot failure detected!!!"));
  EXPECT_TRUE(daemon_->WaitForOutput(
      "Error: Could not open file for writing: data/vendor/radio/modem_uart_logs.txt"))
      << daemon_->Output();
  EXPECT_EQ(ReadFile(kCapture), old);
  for (const std::string& name : Entries("/data/vendor/radio")) {
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
  EXPECT_TRUE(daemon_->IsRunning());
}

}  // namespace
}  // namespace corvane::e2e
