// The UART logger on a pseudo-terminal standing in for the modem's console.
#include "corvane_platform/kesto/uart_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/root.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::kesto {
namespace {

using namespace std::chrono_literals;
using corvane_platform_core::ModemStateTypeCommon;
using corvane_platform_core::testing::LogCapture;

constexpr std::string_view kCapture = "/data/vendor/radio/modem_uart_logs.txt";

template <typename F>
bool Eventually(F condition, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class UartLoggerTest : public ::testing::Test {
 protected:
  UartLoggerTest() {
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_GE(master_.get(), 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    options_.device = ptsname(master_);
    options_.capture_file = std::string(kCapture);
    options_.stop_delay = 50ms;
    options_.poll_timeout = 20ms;
    root_.WriteFile(kUartBindFile, "");
    root_.WriteFile(kUartUnbindFile, "");
    std::filesystem::create_directories(corvane::RootPath("/data/vendor/radio"));
  }
  ~UartLoggerTest() override { logger_.reset(); }

  UartLogger& Logger() {
    if (!logger_) logger_ = std::make_unique<UartLogger>(options_);
    return *logger_;
  }
  void Console(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::vector<std::string> FileLines() const {
    std::ifstream file(root_.Path(kCapture));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The captured text, without its time stamp.
  static std::string Text(const std::string& line) {
    const size_t space = line.find(' ', line.find(' ') + 1);
    return space == std::string::npos ? line : line.substr(space + 1);
  }
  void Boot() {
    Logger().UpdateModemStatus(ModemStateTypeCommon::OFFLINE);
    Logger().UpdateModemStatus(ModemStateTypeCommon::BOOTING);
    ASSERT_TRUE(Logger().running());
  }

  corvane::testing::TempRoot root_;
  android::base::unique_fd master_;
  UartLoggerOptions options_;
  std::unique_ptr<UartLogger> logger_;
  LogCapture logs_;
};

TEST_F(UartLoggerTest, OnlyThePlatformWithTheConsole) {
  corvane_platform_core::DeviceProfile profile;
  profile.cdt.platform = 7;
  EXPECT_TRUE(Logger().IsUartSupported(profile));
  profile.cdt.platform = 8;
  EXPECT_FALSE(Logger().IsUartSupported(profile));
}

TEST_F(UartLoggerTest, BootThenCrashAppendsTheCapture) {
  Boot();
  EXPECT_EQ(root_.ReadFile(kUartBindFile), kUartDeviceName);
  // The console's line discipline hands out one line per read: one entry each, as read.
  Console("boot line 1\nboot line 2\n");
  ASSERT_TRUE(Eventually([&] { return Logger().CapturedLines().size() == 2; }));
  const std::string first = Logger().CapturedLines()[0];
  // "MM-DD HH:MM:SS.mmm " and the bytes read, line break included.
  EXPECT_EQ(first.size(), 18 + 1 + 12u) << first;
  EXPECT_EQ(first[14], '.');
  EXPECT_EQ(Text(first), "boot line 1\n");

  Logger().UpdateModemStatus(ModemStateTypeCommon::CRASH);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "UART logger: Modem boot failure detected!!!"));
  // Still running: the restart is refused and said so.
  EXPECT_TRUE(logs_.Has(android::base::INFO,
                        "UART logger: Failed to start UART logger, task might already started!"));
  // Each entry is written with a line break of its own after the one it holds.
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kUartLogSeparator);
  EXPECT_EQ(Text(lines[1]), "boot line 1");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Text(lines[3]), "boot line 2");
  EXPECT_EQ(lines[4], "");
  struct stat st {};
  ASSERT_EQ(stat(root_.Path(kCapture).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_TRUE(Logger().CapturedLines().empty());
}

// The modem's console ends each line with "\r\n": no empty time-stamped entry follows each line.
TEST_F(UartLoggerTest, ConsoleLineEndsMakeNoEntriesOfTheirOwn) {
  Boot();
  Console("line 1\r\nline 2\r\n");
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> lines = Logger().CapturedLines();
    return !lines.empty() && Text(lines.back()).starts_with("line 2");
  }));
  const std::vector<std::string> lines = Logger().CapturedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Text(lines[0]), "line 1\n");
}

TEST_F(UartLoggerTest, OnlineStopsAfterTheDelayAndUnbinds) {
  options_.stop_delay = 500ms;  // long enough to see the pending stop under load
  Boot();
  Logger().UpdateModemStatus(ModemStateTypeCommon::ONLINE);
  // While the stop is pending the logger still runs.
  EXPECT_EQ(Logger().Start(), pw::Status::FailedPrecondition());
  ASSERT_TRUE(Eventually([&] { return !Logger().running(); }));
  EXPECT_EQ(root_.ReadFile(kUartUnbindFile), kUartDeviceName);
  // The line follows the flag on the stop thread.
  EXPECT_TRUE(
      Eventually([&] { return logs_.Has(android::base::WARNING, "UART logger thread Stopped."); }));
  EXPECT_FALSE(
      (access(corvane::RootPath("/data/vendor/radio/modem_uart_logs.txt").c_str(), F_OK) == 0));
  // Online then crash is not a failed boot; nothing is written, and the capture starts again.
  Logger().UpdateModemStatus(ModemStateTypeCommon::CRASH);
  EXPECT_TRUE(Logger().running());
  EXPECT_FALSE(
      (access(corvane::RootPath("/data/vendor/radio/modem_uart_logs.txt").c_str(), F_OK) == 0));
  Logger().Stop().IgnoreError();
  ASSERT_TRUE(Eventually([&] { return !Logger().running(); }));
  Logger().Stop().IgnoreError();
  EXPECT_TRUE(logs_.Has(android::base::WARNING, "UART logger thread not running"));
}

TEST_F(UartLoggerTest, TheFirstStateOnlyRecords) {
  Logger().UpdateModemStatus(ModemStateTypeCommon::CRASH);
  EXPECT_FALSE(Logger().running());
  Logger().UpdateModemStatus(ModemStateTypeCommon::CRASH);
  EXPECT_FALSE(Logger().running());
}

TEST_F(UartLoggerTest, LineCaps) {
  std::string old;
  for (int i = 0; i < 1990; ++i) old += "old " + std::to_string(i) + "\n";
  root_.WriteFile("/data/vendor/radio/modem_uart_logs.txt", old);
  Boot();
  // More reads (one line each) than entries are kept in memory.
  for (int i = 0; i < 520; ++i) Console("line " + std::to_string(i) + "\n");
  ASSERT_TRUE(Eventually([&] {
    const auto lines = Logger().CapturedLines();
    return !lines.empty() && Text(lines.back()) == "line 519\n";
  }));
  const auto captured = Logger().CapturedLines();
  ASSERT_EQ(captured.size(), 500u);
  EXPECT_EQ(Text(captured.front()), "line 20\n");

  Logger().UpdateModemStatus(ModemStateTypeCommon::OFFLINE);
  std::vector<std::string> lines = FileLines();
  // 1990 old lines + separator + 500 entries, cut to the last 2000 of those: 1499 old lines, the
  // separator and the entries, each of which adds two lines to the file.
  ASSERT_EQ(lines.size(), 1499u + 1 + 2 * 500);
  EXPECT_EQ(lines[0], "old 491");
  EXPECT_EQ(lines[1498], "old 1989");
  EXPECT_EQ(lines[1499], kUartLogSeparator);
  EXPECT_EQ(Text(lines[1500]), "line 20");
  EXPECT_EQ(lines[1501], "");
  EXPECT_EQ(Text(lines[2498]), "line 519");

  // The next failure counts the file's lines as read back (the empty ones too): 2500 and the
  // separator, cut to the last 2000.
  const std::vector<std::string> before = lines;
  Logger().UpdateModemStatus(ModemStateTypeCommon::BOOTING);
  Logger().UpdateModemStatus(ModemStateTypeCommon::OFFLINE);
  lines = FileLines();
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front(), before[501]);
  EXPECT_EQ(lines.back(), kUartLogSeparator);
}

TEST_F(UartLoggerTest, MissingConsoleEndsTheReader) {
  options_.device = corvane::RootPath("/dev/ttyS2");
  Boot();
  EXPECT_TRUE(Eventually([&] { return logs_.AnyContains("Error opening serial port: "); }));
}

// The capture goes below its directory as every file the daemon writes: a directory link below the
// root is refused, a final link is neither read nor written through (it is replaced, as anything
// that is not a regular file is), and a FIFO never holds the caller.
TEST_F(UartLoggerTest, TheCaptureFollowsNoLinkAndNeverBlocks) {
  root_.WriteFile("/outside/secret", "OUTSIDE BYTES\n");
  ASSERT_EQ(chmod(root_.Path("/outside/secret").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool written;  // a capture below the root holds the boot failure's lines
  };
  const std::string radio = root_.Path("/data/vendor/radio");
  const Case cases[] = {
      {"final link",
       [&] {
         ASSERT_EQ(symlink(root_.Path("/outside/secret").c_str(), root_.Path(kCapture).c_str()), 0);
       },
       true},
      {"fifo", [&] { ASSERT_EQ(mkfifo(root_.Path(kCapture).c_str(), 0600), 0); }, true},
      {"directory link",
       [&] {
         std::filesystem::rename(radio, radio + ".real");
         ASSERT_EQ(symlink(root_.Path("/outside").c_str(), radio.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root_.Path(kCapture));
    c.plant();
    logger_.reset();
    Boot();
    Console("boot line\n");
    ASSERT_TRUE(Eventually([&] { return Logger().CapturedLines().size() == 1; }));
    Logger().UpdateModemStatus(ModemStateTypeCommon::CRASH);
    EXPECT_EQ(root_.ReadFile("/outside/secret"), "OUTSIDE BYTES\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path("/outside")), {}), 1);
    if (c.written) {
      const std::vector<std::string> lines = FileLines();
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], kUartLogSeparator);
      EXPECT_EQ(Text(lines[1]), "boot line");
      EXPECT_TRUE(
          std::filesystem::is_regular_file(std::filesystem::symlink_status(root_.Path(kCapture))));
    } else {
      EXPECT_TRUE(logs_.Has(android::base::ERROR,
                            "Error: Could not open file for writing: " + std::string(kCapture)));
      std::filesystem::remove(radio);
      std::filesystem::rename(radio + ".real", radio);
    }
  }
}

}  // namespace
}  // namespace norrel_modem::kesto
