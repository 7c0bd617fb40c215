// UE-capability files end to end: the simulated modem installs files made from the schema, reads
// them from the daemon in blocks, with and without a band filter, and prints what it decoded.
#include <cstdlib>
#include <string>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr std::string_view kCopyDir = "/data/vendor/radio/modem_temp_file/";

class UecapFileE2eTest : public E2eTest {
 protected:
  UecapFileE2eTest() {
    root_.MakeDirs("/vendor/firmware/uecapconfig");
    root_.MakeDirs("/data/vendor/radio/ota_uecap");
    root_.MakeDirs(kCopyDir);
    setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1);
  }
  ~UecapFileE2eTest() override { unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS"); }

  bool SimSaid(std::string_view text) { return sim_->WaitForOutput(text); }
};

TEST_F(UecapFileE2eTest, TheModemReadsTheGroupsOfItsBands) {
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  SimSteps("uecap write default uecap.binarypb version=3");
  ASSERT_TRUE(SimSaid("uecap wrote /vendor/firmware/uecapconfig/uecap.binarypb")) << sim_->Output();

  SimSteps("uecap read uecap.binarypb 100 nw=B3,n78 mcc=B3");
  ASSERT_TRUE(SimSaid("uecap read uecap.binarypb: OK, ")) << sim_->Output();
  EXPECT_TRUE(
      SimSaid("uecap version=3 carrier_category_id=3 integrity_protection_field=1 "
              "extra_feat_req=yes fs_dl=2 fs_ul=2 fs_dl_pcc=3 fs_ul_pcc=3 groups=2 endc=1 "
              "sa=1"))
      << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 0 EN-DC B3+n78 combos=2")) << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 1 SA n78 combos=1")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Requested file name uecap.binarypb"));
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] NW requested band [10078] is not in MCC band list"))
      << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Respond with filtered content, size: "));
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] DONE write filtered content to file " +
                                     std::string(kCopyDir) + "uecap_log_file-"))
      << daemon_->Output();
}

TEST_F(UecapFileE2eTest, TheNewerOtaCopyIsStreamedWhole) {
  StartOnlineSystem();
  SimSteps("uecap write default uecap.binarypb version=300000000");
  SimSteps("uecap write ota uecap.binarypb version=300000001 groups=B1+n78/B1+B3+n78,n78,n257");
  ASSERT_TRUE(SimSaid("uecap wrote /data/vendor/radio/ota_uecap/uecap.binarypb")) << sim_->Output();

  SimSteps("uecap read uecap.binarypb 64");
  ASSERT_TRUE(SimSaid("uecap read uecap.binarypb: OK, ")) << sim_->Output();
  EXPECT_TRUE(SimSaid("groups=3 endc=1 sa=2")) << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 0 EN-DC B1+n78 combos=2")) << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 2 SA n257 combos=1")) << sim_->Output();
  EXPECT_TRUE(sim_->Output().find("uecap version=300000001 ") != std::string::npos);
  EXPECT_TRUE(
      daemon_->WaitForOutput("[UECAP] OTA binary has most recent version. Choose OTA binary"));
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Requested without payload"));
}

TEST_F(UecapFileE2eTest, RefusedReadsCloseTheStreamWithTheirStatus) {
  StartOnlineSystem();
  SimSteps("uecap write default uecap.binarypb");
  SimSteps("uecap read uecap.binarypb 0");
  EXPECT_TRUE(SimSaid("uecap read uecap.binarypb: INVALID_ARGUMENT, 0 blocks [], 0 bytes"))
      << sim_->Output();
  SimSteps("uecap read missing.binarypb 100");
  EXPECT_TRUE(SimSaid("uecap read missing.binarypb: ABORTED, 0 blocks [], 0 bytes"))
      << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Failed to get both files.")) << daemon_->Output();
}

}  // namespace
}  // namespace corvane::e2e
