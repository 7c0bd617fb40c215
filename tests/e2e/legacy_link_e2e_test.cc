// The legacy link end to end: a modem that fails the RPC capability check is served over
// "/dev/oem_ipc1" by the daemon's legacy message server, against the simulator's legacy peer.
#include <stdlib.h>

#include <chrono>
#include <string>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

using std::chrono::steady_clock;

constexpr std::string_view kModuleList = "/data/vendor/radio/modem_stat.conf";
constexpr std::string_view kVendorModuleList = "/vendor/etc/modem_stat.conf";
constexpr std::string_view kUserspaceLogList = "/data/vendor/radio/modem_userspace_logging.conf";

class LegacyLinkE2eTest : public E2eTest {
 protected:
  ~LegacyLinkE2eTest() override { unsetenv("CORVANE_LEGACY_REQUEST_WAIT_MS"); }

  // The simulator without RPC, the daemon, booting, online: the legacy link is active.
  void StartLegacySystem() {
    StartOnlineSystem({"--rpc-capability", "unsupported"});
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
    ASSERT_TRUE(WaitForFile(kActiveHandlerFile, "LEGACY"));
  }
  bool SimSaid(std::string_view text, int count = 1) { return sim_->WaitForOutput(text, count); }
  bool DaemonSaid(std::string_view text, int count = 1) {
    return daemon_->WaitForOutput(text, count);
  }
};

TEST_F(LegacyLinkE2eTest, AtOnlineTheEnableRequestsGoOverTheLegacyLink) {
  root_.WriteFile(kVendorModuleList, "VENDOR:v=9");
  root_.WriteFile(kModuleList, "A:v=3,t=10|B:t=5\r\nNONAME\nC:");
  root_.WriteFile(kUserspaceLogList, "first\n\nthird\n");
  StartLegacySystem();
  EXPECT_TRUE(SimSaid("module=A v=3 t=10")) << sim_->Output();
  EXPECT_TRUE(SimSaid("module=B t=5\n")) << sim_->Output();
  EXPECT_TRUE(SimSaid("module=C\n")) << sim_->Output();
  EXPECT_TRUE(SimSaid("legacy got UserspaceLogEnable", 3)) << sim_->Output();
  EXPECT_TRUE(SimSaid(" name=third\n")) << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Got modemstat enable response successful", 3)) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Got userspace enable response successful", 3)) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Failed to get module name")) << daemon_->Output();
  // The data partition's file hides the vendor one; the empty line goes out without a name.
  EXPECT_EQ(sim_->CountOutput("legacy got ModemStatEnable"), 3) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("module=VENDOR"), 0);
  EXPECT_EQ(sim_->CountOutput(" name=first\n"), 1);
  EXPECT_EQ(sim_->CountOutput(" name="), 2) << sim_->Output();
  // Nothing went over the RPC link but the capability check.
  EXPECT_EQ(sim_->CountOutput("rpc EnableModule"), 0);
  EXPECT_EQ(sim_->CountOutput("rpc Enable "), 0);
  // Without a blanking file (or a RIL to send it to) the GNSS coexistence request fails.
  EXPECT_TRUE(DaemonSaid("Configuring GNSS coex")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("KestoLegacy failed to send request: ConfigureGnssCoex, Error: INTERNAL"))
      << daemon_->Output();
}

TEST_F(LegacyLinkE2eTest, ReportAndFlushRequestsAreAnswered) {
  StartLegacySystem();
  EXPECT_EQ(RunClient({"--modemstat"}).exit_status, 0);
  EXPECT_TRUE(SimSaid("legacy got ModemStatReport token=")) << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Got modemstat report response successful")) << daemon_->Output();

  EXPECT_EQ(RunClient({"--extendedlog"}).exit_status, 0);
  EXPECT_TRUE(SimSaid("legacy got ExtendedLog token=")) << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Got extended log response successful")) << daemon_->Output();

  // A modem that refuses the flush fails the request.
  SimSteps("legacy answer ExtendedLog 7");
  EXPECT_EQ(RunClient({"--extendedlog"}).exit_status, 0);
  EXPECT_TRUE(DaemonSaid("Got extended log response failed")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("KestoLegacy failed to send request: ExtendedLog, Error: INTERNAL"))
      << daemon_->Output();
  // Nothing of it went over the RPC link.
  EXPECT_EQ(sim_->CountOutput("rpc Report"), 0);
  EXPECT_EQ(sim_->CountOutput("rpc LogFlushReq"), 0);
}

TEST_F(LegacyLinkE2eTest, AnswersInReverseOrderReachTheirOwnRequests) {
  // Both requests wait while a second client starts: give them room on a loaded machine.
  setenv("CORVANE_LEGACY_REQUEST_WAIT_MS", "10000", 1);
  StartLegacySystem();
  SimSteps("legacy hold on");
  // The report is answered with a failure and the flush with success: a swap would show.
  SimSteps("legacy answer ModemStatReport 7");
  ASSERT_EQ(RunClient({"--modemstat"}).exit_status, 0);
  ASSERT_TRUE(SimSaid("legacy holding answer to ModemStatReport")) << sim_->Output();
  // A second request from another thread of the daemon (a UMI connection) while the first waits.
  std::unique_ptr<Process> flush = Process::Start(
      PlatformPath(), {"umi", "-c", "extendedlog", "-a", "flush"}, root_.Path("/flush.log"));
  ASSERT_NE(flush, nullptr);
  flush->CloseInput();
  ASSERT_TRUE(SimSaid("legacy holding answer to ExtendedLog")) << sim_->Output();
  SimSteps("legacy release-reverse");
  EXPECT_TRUE(DaemonSaid("Got modemstat report response failed")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Got extended log response successful")) << daemon_->Output();
  EXPECT_EQ(flush->Wait(kDefaultWait), 0);
  EXPECT_NE(flush->Output().find("Extended Log Flushed successfully!"), std::string::npos)
      << flush->Output();
  // The flush was answered first.
  const std::string out = sim_->Output();
  EXPECT_LT(out.find("legacy sent answer to ExtendedLog"),
            out.find("legacy sent answer to ModemStatReport"))
      << out;
  EXPECT_EQ(daemon_->CountOutput("Dropped a legacy response"), 0);
}

TEST_F(LegacyLinkE2eTest, ASilentModemTimesOutAndTheLateAnswerFindsNoRequest) {
  StartLegacySystem();
  SimSteps("legacy answer ModemStatReport late:4500");
  const auto start = steady_clock::now();
  ASSERT_EQ(RunClient({"--modemstat"}).exit_status, 0);
  ASSERT_TRUE(DaemonSaid("Failed to send request, status:5")) << daemon_->Output();
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_TRUE(DaemonSaid("KestoLegacy failed to send request: ModemStatReport, Error: INTERNAL"));
  // The timed-out request's record is gone: its answer is dropped.
  ASSERT_TRUE(SimSaid("legacy sent answer to ModemStatReport")) << sim_->Output();
  EXPECT_TRUE(DaemonSaid("Dropped a legacy response with token")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("ProcessReceivedMessage returns error: INTERNAL")) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("Got modemstat report response"), 0);
}

TEST_F(LegacyLinkE2eTest, UnknownTokensAndBrokenFramesAreRefused) {
  StartLegacySystem();
  SimSteps("legacy response 4242");
  EXPECT_TRUE(DaemonSaid("Dropped a legacy response with token 4242: no request waits for it"))
      << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("ProcessReceivedMessage returns error: INTERNAL")) << daemon_->Output();

  SimSteps("legacy truncated");
  EXPECT_TRUE(DaemonSaid("ParseFromArray failed")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Refused a legacy frame of ")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("ProcessReceivedMessage returns error: INTERNAL", 2)) << daemon_->Output();

  // A request answered with another token: the answer is dropped and the request times out.
  SimSteps("legacy answer ModemStatReport token:77");
  ASSERT_EQ(RunClient({"--modemstat"}).exit_status, 0);
  EXPECT_TRUE(DaemonSaid("Dropped a legacy response with token 77")) << daemon_->Output();
  EXPECT_TRUE(DaemonSaid("Failed to send request, status:5")) << daemon_->Output();
  // The daemon goes on serving the link.
  EXPECT_EQ(RunClient({"--extendedlog"}).exit_status, 0);
  EXPECT_TRUE(DaemonSaid("Got extended log response successful")) << daemon_->Output();
}

}  // namespace
}  // namespace corvane::e2e
