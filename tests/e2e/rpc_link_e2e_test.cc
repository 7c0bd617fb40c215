// The RPC link end to end: the daemon against the simulated modem's pw_rpc endpoint on
// "/dev/oem_ipc3". The capability check, the requests at RPC_READY, the statistics report, the
// extended-log flush, the modem's userspace log, and the failures of named requests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "corvane/test_names.h"
#include "corvane_testing/property_store.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr std::string_view kModuleList = "/data/vendor/radio/modem_stat.conf";
constexpr std::string_view kUserspaceLogList = "/data/vendor/radio/modem_userspace_logging.conf";
constexpr std::string_view kReportFile = "/data/vendor/modem_stat/debug.txt";
constexpr std::string_view kExtendedLogs = "/data/vendor/radio/extended_logs/";
constexpr const char* kTimeLine = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)";

class RpcLinkE2eTest : public E2eTest {
 protected:
  RpcLinkE2eTest() {
    root_.MakeDirs("/data/vendor/modem_stat");
    root_.MakeDirs(kExtendedLogs);
    // The daemon gives up on a silent capability check after this long (its reader may still be
    // in its 2 s offline pause when the modem comes online, so the answer can take that long).
    setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1);
  }
  ~RpcLinkE2eTest() override { unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS"); }

  // The simulator with the given capability answer, the daemon, booting, online; returns once the
  // daemon has chosen its active handler.
  void StartSystem(const std::string& capability = "supported") {
    StartSim("offline", {"--rpc-capability", capability});
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
        << daemon_->Output();
    ASSERT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3")) << sim_->Output();
    BootToOnline("OFFLINE");
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ")) << daemon_->Output();
  }

  bool SimSaid(std::string_view text, int count = 1) { return sim_->WaitForOutput(text, count); }
};

TEST_F(RpcLinkE2eTest, ACapableModemGetsTheRequestsOfRpcReady) {
  root_.WriteFile(kModuleList, "A:v=2,t=30|B\n:::\nC:t=7");
  root_.WriteFile(kUserspaceLogList, "first\n\nthird");
  StartSystem("supported");
  EXPECT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  EXPECT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));
  EXPECT_TRUE(SimSaid("rpc Check")) << sim_->Output();
  EXPECT_TRUE(SimSaid("rpc EnableModule name=A verbose_level=2 timer=30")) << sim_->Output();
  EXPECT_TRUE(SimSaid("rpc EnableModule name=B timer=0")) << sim_->Output();
  EXPECT_TRUE(SimSaid("rpc EnableModule name=C timer=7")) << sim_->Output();
  EXPECT_TRUE(SimSaid("rpc Enable name=third")) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("rpc EnableModule "), 3) << sim_->Output();
  // One Enable per line, the empty line as an empty name.
  EXPECT_EQ(sim_->CountOutput("rpc Enable name="), 3) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("rpc Enable name=first"), 1);
  EXPECT_EQ(sim_->CountOutput("rpc Enable name=\n"), 1) << sim_->Output();
  // The requests without an RPC sender are not the RPC server's.
  EXPECT_TRUE(
      daemon_->WaitForOutput("Failed to send service request: ConfigureGnssCoex, Error: NOT_FOUND"))
      << daemon_->Output();
}

TEST_F(RpcLinkE2eTest, ModemStatReportLandsAtItsOffsets) {
  StartSystem();
  SimSteps("rpc report-clear");
  SimSteps("rpc report-add - header: 0123456789\\n");
  SimSteps("rpc report-add 8 ABCD");
  SimSteps("rpc report-add 23 tail\\n");
  const RunResult run = RunClient({"--modemstat"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  ASSERT_TRUE(SimSaid("rpc Report")) << sim_->Output();
  ASSERT_TRUE(SimSaid("rpc sent SendReport offset=23")) << sim_->Output();
  // The legacy link is asked first, and answers.
  EXPECT_TRUE(SimSaid("legacy got ModemStatReport token=")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Got modemstat report response successful"));
  EXPECT_EQ(daemon_->CountOutput("Sending legacy modem stats report request failed!"), 0);
  EXPECT_TRUE(WaitForFile(kReportFile, std::string("header: ABCD456789\n\0\0\0\0tail\n", 28)))
      << ReadFile(kReportFile);
}

TEST_F(RpcLinkE2eTest, ExtendedLogFlushFillsThePerSubsystemFiles) {
  const std::string big(1048577, 'x');
  root_.WriteFile(std::string(kExtendedLogs) + "extended_log_big.txt", big);
  StartSystem();
  SimSteps("rpc flush-clear");
  SimSteps("rpc flush-add gps internal gps line\\n");
  SimSteps("rpc flush-add nas - nas line\\n");
  SimSteps("rpc flush-add big external fresh\\n");
  const RunResult run = RunClient({"--extendedlog"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  ASSERT_TRUE(SimSaid("rpc LogFlushReq")) << sim_->Output();
  ASSERT_TRUE(daemon_->WaitForOutput("Extended log flush response: OK")) << daemon_->Output();
  EXPECT_TRUE(SimSaid("legacy got ExtendedLog token=")) << sim_->Output();
  ASSERT_TRUE(SimSaid("rpc sent LogInd subsys=big")) << sim_->Output();

  const std::string dir(kExtendedLogs);
  auto matches = [&](const std::string& name, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (FileExists(dir + name) &&
          std::regex_match(ReadFile(dir + name), std::regex(text + kTimeLine))) {
        return true;
      }
      usleep(50 * 1000);
    }
    return false;
  };
  EXPECT_TRUE(matches("internal_extended_log_gps.txt", "gps line\n"));
  EXPECT_TRUE(matches("extended_log_nas.txt", "nas line\n"));
  // Above 1 MiB: the old file moves aside and the message starts a new one.
  EXPECT_TRUE(matches("extended_log_big.txt", "fresh\n"));
  EXPECT_EQ(ReadFile(dir + "extended_log_big.txt.old"), big);
}

TEST_F(RpcLinkE2eTest, AFailedLegacyFlushStillFlushesOverRpc) {
  StartSystem();
  SimSteps("legacy answer ExtendedLog 7");
  EXPECT_EQ(RunClient({"--extendedlog"}).exit_status, 0);
  EXPECT_TRUE(daemon_->WaitForOutput("Got extended log response failed")) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Sending legacy extenedlog flush request failed!"))
      << daemon_->Output();
  EXPECT_TRUE(SimSaid("rpc LogFlushReq")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Extended log flush response: OK")) << daemon_->Output();
}

TEST_F(RpcLinkE2eTest, ModemUserspaceLogLinesAppearAtTheirSeverity) {
  StartSystem();
  SimSteps("rpc sentlog 0 modem error line");
  SimSteps("rpc sentlog 1 modem info line");
  SimSteps("rpc sentlog 2 modem debug line");
  SimSteps("rpc sentlog 9 modem level nine");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem: modem level nine")) << daemon_->Output();
  const std::string out = daemon_->Output();
  EXPECT_NE(out.find("E trisk   : Modem: modem error line"), std::string::npos) << out;
  EXPECT_NE(out.find("I trisk   : Modem: modem info line"), std::string::npos) << out;
  EXPECT_NE(out.find("D trisk   : Modem: modem debug line"), std::string::npos) << out;
  EXPECT_NE(out.find("D trisk   : Modem: modem level nine"), std::string::npos) << out;
}

struct CapabilityCase {
  const char* name;
  const char* capability;
  const char* warning;
};

class RpcCapabilityE2eTest : public RpcLinkE2eTest,
                             public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(RpcCapabilityE2eTest, WithoutACapableModemTheLegacyLinkIsChosen) {
  StartSystem(GetParam().capability);
  EXPECT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput(GetParam().warning)) << daemon_->Output();
  EXPECT_TRUE(WaitForFile(kActiveHandlerFile, "LEGACY"));
  EXPECT_TRUE(SimSaid("rpc Check"));
  // The requests of RPC_READY went to the legacy link: the modem gets none of them.
  EXPECT_EQ(sim_->CountOutput("rpc EnableModule"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RpcCapabilityE2eTest,
    ::testing::Values(
        CapabilityCase{"Unsupported", "unsupported", "Rpc Capability not supported!!"},
        CapabilityCase{"Silent", "silent", "Rpc Capability request sent ERROR: DEADLINE_EXCEEDED"},
        CapabilityCase{"Error", "error:UNAVAILABLE",
                       "Rpc Capability request sent ERROR: UNAVAILABLE"}),
    corvane::testing::RowName());

TEST_F(RpcLinkE2eTest, NamedRequestsWhileTheModemIsOfflineAreAborted) {
  StartSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  SimSteps("offline");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from RPC_READY to OFFLINE"))
      << daemon_->Output();
  RunClient({"--modemstat"});
  EXPECT_TRUE(daemon_->WaitForOutput("Modem is not online")) << daemon_->Output();
  EXPECT_TRUE(
      daemon_->WaitForOutput("Ossel failed to send request: ModemStatReport, Error: ABORTED"))
      << daemon_->Output();
  EXPECT_EQ(sim_->CountOutput("rpc Report"), 0);
}

// The daemon's answer to a request of the secure service (an error: it serves no such service)
// takes the secure path on a device with the secure data route, where this platform refuses it;
// on other devices, and for the secure service's other methods, it reaches the modem.
struct SecureRouteCase {
  const char* device;
  const char* hardware_id;
  bool secure;
};

class SecureRouteE2eTest : public RpcLinkE2eTest,
                           public ::testing::WithParamInterface<SecureRouteCase> {};

TEST_P(SecureRouteE2eTest, SecureRoutesFollowTheDeviceFeature) {
  const SecureRouteCase& c = GetParam();
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.boot.cdt_hwid", c.hardware_id));
  StartSystem();
  ASSERT_TRUE(daemon_->WaitForOutput(std::string("Device info: ") + c.device)) << daemon_->Output();
  SimSteps("rpc call 7f66ace 2a2de411");
  SimSteps("rpc call 7f66ace abc190cf");
  SimSteps("rpc call 7f66ace 12345678");
  // Calls are answered in order: once the last is, the first two have been handled.
  ASSERT_TRUE(SimSaid("rpc call 0x7f66ace/0x12345678 failed NOT_FOUND")) << sim_->Output();
  EXPECT_EQ(
      daemon_->CountOutput("Sending pw_rpc packet: service_id=0x7f66ace, method_id=0x2a2de411"), 1);
  EXPECT_EQ(daemon_->CountOutput("Routing to SendSecureData for service_id=0x7f66ace, "
                                 "method_id=0x12345678"),
            0);
  for (const char* method : {"2a2de411", "abc190cf"}) {
    SCOPED_TRACE(method);
    const std::string routed =
        std::string("Routing to SendSecureData for service_id=0x7f66ace, method_id=0x") + method;
    const std::string answered =
        std::string("rpc call 0x7f66ace/0x") + method + " failed NOT_FOUND";
    EXPECT_EQ(daemon_->CountOutput(routed), c.secure ? 1 : 0) << daemon_->Output();
    EXPECT_EQ(sim_->CountOutput(answered), c.secure ? 0 : 1) << sim_->Output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SecureRouteE2eTest,
    ::testing::Values(SecureRouteCase{"Walnut", "0x00080103000000000000000000000000", true},
                      SecureRouteCase{"Alder", "0x00020003000000000000000000000000", false}),
    [](const ::testing::TestParamInfo<SecureRouteCase>& info) { return info.param.device; });

}  // namespace
}  // namespace corvane::e2e
