// The modem's periphery end to end: the UART console captured around boot, the IPC throughput
// tests on the test node, and the GNSS blanking table sent through the RIL client library.
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr std::string_view kCapture = "/data/vendor/radio/modem_uart_logs.txt";
constexpr std::string_view kUnbind = "/sys/bus/platform/drivers/olva-dw-apb-uart/unbind";
constexpr std::string_view kSeparator =
    "===================Modem Uart Log Starts===================";
constexpr std::string_view kGnssFile = "/data/vendor/radio/gnss_blanking.csv";

class PeripheryTest : public E2eTest {
 protected:
  PeripheryTest() {
    // Short fixed waits, for the daemon started by the test.
    for (const auto& [name, value] : kWaits) setenv(name, value, 1);
    // The sanitizer's dlopen does not search the daemon's run path; the library path does.
    setenv("LD_LIBRARY_PATH", KESTORIL_CLIENT_DIR, 1);
  }
  ~PeripheryTest() override {
    for (const auto& [name, value] : kWaits) unsetenv(name);
    unsetenv("LD_LIBRARY_PATH");
  }

  // As StartOnlineSystem, with control lines sent to the simulator before the daemon starts.
  void Boot(const std::vector<std::string>& sim_args, std::string_view first_lines = "") {
    StartSim("offline", sim_args);
    if (!first_lines.empty()) SimSteps(first_lines);
    StartDaemon();
    ASSERT_TRUE(DaemonSaid("Modem state changed from INVALID to OFFLINE"));
    BootToOnline("OFFLINE");
    ASSERT_TRUE(DaemonSaid("Set active handler to ")) << daemon_->Output();
  }
  // The modem boots, prints three console lines and crashes: a failed boot, whose capture the
  // daemon has written once its restart of the logger is refused.
  void FailBootAfterConsoleLines() {
    SimSteps("booting");
    ASSERT_TRUE(DaemonSaid("Modem state changed from OFFLINE to BOOTING"));
    SimSteps("uart lines 3 console");
    ASSERT_TRUE(DaemonSaid("UART Data: console 2")) << daemon_->Output();
    SimSteps("crash");
    ASSERT_TRUE(DaemonSaid("UART logger: Modem boot failure detected!!!")) << daemon_->Output();
    ASSERT_TRUE(
        DaemonSaid("UART logger: Failed to start UART logger, task might already started!", 2));
  }
  bool SimSaid(std::string_view text, int count = 1) { return sim_->WaitForOutput(text, count); }
  bool DaemonSaid(std::string_view text, int count = 1, milliseconds timeout = kDefaultWait) {
    return daemon_->WaitForOutput(text, count, timeout);
  }
  std::vector<std::string> CaptureLines() const {
    std::istringstream in(ReadFile(kCapture));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static constexpr std::pair<const char*, const char*> kWaits[] = {
      {"CORVANE_UART_STOP_DELAY_MS", "300"},  {"CORVANE_TPUT_SAMPLE_LIMIT_MS", "1000"},
      {"CORVANE_TPUT_UPLINK_PAUSE_MS", "10"}, {"CORVANE_RIL_RESPONSE_WAIT_MS", "300"},
      {"CORVANE_RIL_SECOND_MS", "5"},         {"CORVANE_LEGACY_REQUEST_WAIT_MS", "1000"},
  };
};

// ---- UART ---------------------------------------------------------------------------------------

TEST_F(PeripheryTest, UartBootThenCrashAppendsTheConsole) {
  StartSim("offline", {"--uart"});
  StartDaemon();
  ASSERT_TRUE(DaemonSaid("Device info: Spruce")) << daemon_->Output();
  ASSERT_TRUE(DaemonSaid("Modem state changed from INVALID to OFFLINE"));
  ASSERT_NO_FATAL_FAILURE(FailBootAfterConsoleLines());
  const std::vector<std::string> lines = CaptureLines();
  ASSERT_GE(lines.size(), 8u) << ReadFile(kCapture);
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_NE(lines[1].find("modem: boot loader started"), std::string::npos) << lines[1];
  EXPECT_NE(ReadFile(kCapture).find(" console 2\n"), std::string::npos);
  EXPECT_EQ(ReadFile("/sys/bus/platform/drivers/olva-dw-apb-uart/bind"), "3a322000.uart");
}

// The modem plants every name the daemon once gave the capture's temporary file
// ("<capture>.tmp.<pid>.<counter>"): the capture of the failed boot is written all the same.
TEST_F(PeripheryTest, UartCaptureIsWrittenWhereOldTemporaryNamesArePlanted) {
  StartSim("offline", {"--uart"});
  StartDaemon();
  ASSERT_TRUE(DaemonSaid("Modem state changed from INVALID to OFFLINE"));
  const std::string planted =
      std::string(kCapture) + ".tmp." + std::to_string(daemon_->pid()) + ".";
  constexpr int kPlanted = 64;
  for (int n = 0; n < kPlanted; ++n) root_.WriteFile(planted + std::to_string(n), "planted");
  ASSERT_NO_FATAL_FAILURE(FailBootAfterConsoleLines());
  EXPECT_EQ(daemon_->CountOutput("Error: Could not open file for writing"), 0);
  const std::vector<std::string> lines = CaptureLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kSeparator);
  EXPECT_NE(ReadFile(kCapture).find(" console 2\n"), std::string::npos);
  for (int n = 0; n < kPlanted; ++n) EXPECT_EQ(ReadFile(planted + std::to_string(n)), "planted");
}

TEST_F(PeripheryTest, UartBootThenOnlineUnbindsAfterTheDelay) {
  Boot({"--uart"});
  ASSERT_TRUE(DaemonSaid("UART logger thread Stopped.")) << daemon_->Output();
  EXPECT_EQ(ReadFile(kUnbind), "3a322000.uart");
  EXPECT_FALSE(FileExists(kCapture));
}

TEST_F(PeripheryTest, UartLineCaps) {
  std::string old;
  for (int i = 0; i < 1990; ++i) old += "old " + std::to_string(i) + "\n";
  root_.WriteFile(kCapture, old);
  StartSim("offline", {"--uart"});
  StartDaemon();
  ASSERT_TRUE(DaemonSaid("Modem state changed from INVALID to OFFLINE"));
  SimSteps("booting");
  ASSERT_TRUE(DaemonSaid("Modem state changed from OFFLINE to BOOTING"));
  SimSteps("uart lines 600 x");
  ASSERT_TRUE(DaemonSaid("UART Data: x 599")) << daemon_->Output();
  SimSteps("offline");
  // The restart that follows the capture is refused while the reader still runs.
  ASSERT_TRUE(
      DaemonSaid("UART logger: Failed to start UART logger, task might already started!", 2));
  const std::vector<std::string> lines = CaptureLines();
  // 1990 old lines, the separator and the last 500 reads, cut to 2000 of those. Each read is one
  // console line (its "\r\n" makes no entry of its own) and keeps its line break, so it adds two
  // lines to the file.
  ASSERT_EQ(lines.size(), 1499u + 1 + 2 * 500);
  EXPECT_EQ(lines[0], "old 491");
  EXPECT_EQ(lines[1499], kSeparator);
  EXPECT_TRUE(lines[1500].ends_with(" x 100")) << lines[1500];
  EXPECT_EQ(lines[1501], "");
  EXPECT_TRUE(lines[1502].ends_with(" x 101")) << lines[1502];
  EXPECT_TRUE(lines[2498].ends_with(" x 599")) << lines[2498];
}

// ---- Throughput ---------------------------------------------------------------------------------

TEST_F(PeripheryTest, RpcThroughputTests) {
  Boot({});
  SimSteps("tput source 50000000 60000");
  SimSteps("tput call ipc downlink");
  ASSERT_TRUE(SimSaid("tput call ipc downlink answered OK data_transferred=")) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("data_transferred=0 "), 0) << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Throughput_test[IPC-DL]: Results: Average Throughput: "));
  EXPECT_TRUE(DaemonSaid("Throughput_test: Finish test request: ipc downlink"));

  SimSteps("tput call ipc uplink");
  ASSERT_TRUE(SimSaid("tput call ipc uplink answered OK data_transferred=0 test_duration_msec=0"))
      << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Throughput_test: IPC UL test done, good write: "));

  SimSteps("tput call ipc Downlink");
  EXPECT_TRUE(SimSaid("tput call ipc Downlink answered INTERNAL")) << sim_->Output();
}

TEST_F(PeripheryTest, LegacyThroughputTest) {
  Boot({"--rpc-capability", "unsupported"});
  ASSERT_TRUE(DaemonSaid("Set active handler to Legacy!"));
  SimSteps("tput source 50000000 60000");
  EXPECT_EQ(RunClient({"--ipctputtest"}).exit_status, 0);
  ASSERT_TRUE(DaemonSaid("Done run DL tput", 1, milliseconds(60000))) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Throughput_test: IPC UL test done, good write: 100000 || bad write: 0"));
  EXPECT_TRUE(DaemonSaid("Throughput_test: IPC DL:Tput : "));
  EXPECT_TRUE(DaemonSaid("Throughput_test: IPC DL Results: Average Tput: "));
  EXPECT_EQ(daemon_->CountOutput("Failed to run DL tput test"), 0);
  EXPECT_TRUE(SimSaid("legacy got ModemTestTput", 4));
  EXPECT_TRUE(SimSaid("downlink=1 end=0 params=60000,200,3000"));

  // With the modem offline, neither direction starts.
  SimSteps("offline");
  ASSERT_TRUE(DaemonSaid("to OFFLINE", 2));
  EXPECT_EQ(RunClient({"--ipctputtest"}).exit_status, 0);
  ASSERT_TRUE(DaemonSaid("Failed to run DL tput test")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Modem Failed to initiate UL(AP2CP) Tput transmission"));
  EXPECT_TRUE(DaemonSaid("Modem Failed to initiate DL(CP2AP) Tput transmission"));
}

// ---- GNSS ---------------------------------------------------------------------------------------

TEST_F(PeripheryTest, GnssTableGoesThroughTheRil) {
  root_.WriteFile(kGnssFile, "5\nB3,10\nN41,2.7,B3,1\nB1,5,B3,6\n900,1\n450,1\nB3,10,N41\n");
  Boot({"--rpc-capability", "unsupported"});
  ASSERT_TRUE(SimSaid("ril got 227 value=5")) << sim_->Output() << daemon_->Output();
  for (const char* record : {"(2, 1, 3, 10, 0, 0)", "(5, 1, 41, 2, 3, 1)", "(4, 1, 1, 5, 3, 6)",
                             "(0, 1, 3, 1, 0, 0)", "(0, 1, 4, 1, 0, 0)"}) {
    EXPECT_TRUE(SimSaid(std::string("ril got 226 record=") + record)) << record;
  }
  EXPECT_TRUE(SimSaid("ril got 226 record=(2, 1, 3, 10, 0, 0)", 2));
}

TEST_F(PeripheryTest, SilentRilEachRequestTimesOut) {
  root_.WriteFile(kGnssFile, "5\nB3,10\n");
  Boot({"--rpc-capability", "unsupported"}, "ril answer silent");
  ASSERT_TRUE(SimSaid("ril got 226 record=(2, 1, 3, 10, 0, 0)")) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("ril got 227"), 1);
  // The request still succeeds: the RIL's answers are not examined.
  EXPECT_EQ(daemon_->CountOutput("failed to send request: ConfigureGnssCoex"), 0);
}

TEST_F(PeripheryTest, RetryingRilGetsTwelveSends) {
  root_.WriteFile(kGnssFile, "5\n");
  Boot({"--rpc-capability", "unsupported"}, "ril answer retry");
  ASSERT_TRUE(SimSaid("ril got 227 value=5", 12)) << sim_->Output();
  ASSERT_TRUE(DaemonSaid("Set active handler to Legacy!"));
  SimSteps("ril answer 0");
  // Nothing more after the twelfth.
  SimSteps("uart lines 0");
  EXPECT_EQ(sim_->CountOutput("ril got 227"), 12);
}

TEST_F(PeripheryTest, LateRilAnswersAreMatchedByTheirRequestId) {
  root_.WriteFile(kGnssFile, "5\nB3,10\nB4,11\n");
  // Every answer comes after its sender gave up (300 ms), while the next request waits. The 227
  // answer arrives while a 226 record waits and is dropped; the first record's answer may
  // complete the second record's send (same request id); the last finds no send waiting and is
  // dropped.
  Boot({"--rpc-capability", "unsupported"}, "ril answer late:450:0");
  ASSERT_TRUE(DaemonSaid("Dropped a RIL response to request 227")) << daemon_->Output();
  ASSERT_TRUE(DaemonSaid("Dropped a RIL response to request 226")) << daemon_->Output();
  EXPECT_TRUE(SimSaid("ril got 226 record=(2, 1, 4, 11, 0, 0)"));
}

}  // namespace
}  // namespace corvane::e2e
