// UE-capability files end to end: the simulated modem installs files made from the schema, reads
// them from the daemon in blocks, with and without a band filter, and prints what it decoded.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

// Folder where the daemon saves a copy of the filtered content it served; the first test expects
// its log to name a file in here whose name begins with uecap_log_file-.
constexpr std::string_view kCopyDir = "/data/vendor/radio/modem_temp_file/";

// Gives each test the three folders the uecap paths use inside the test root, so that files the
// simulator writes and files the daemon reads are found there.
class UecapFileE2eTest : public E2eTest {
 protected:
  UecapFileE2eTest() {
    root_.MakeDirs("/vendor/firmware/uecapconfig");
    root_.MakeDirs("/data/vendor/radio/ota_uecap");
    root_.MakeDirs(kCopyDir);
    // Set before any process starts, so the daemon launched later inherits it; the destructor
    // removes it, so later tests in the same binary start without it.
    setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1);
  }
  ~UecapFileE2eTest() override { unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS"); }

  // Waits on the simulator's output, not the daemon's.
  bool SimSaid(std::string_view text) { return sim_->WaitForOutput(text); }
};

TEST_F(UecapFileE2eTest, TheModemReadsTheGroupsOfItsBands) {
  StartOnlineSystem();
  // The test goes on only once the daemon reports its Rpc handler as active.
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  SimSteps("uecap write default uecap.binarypb version=3");
  ASSERT_TRUE(SimSaid("uecap wrote /vendor/firmware/uecapconfig/uecap.binarypb")) << sim_->Output();

  // The network asks for B3 and n78 but the MCC list holds only B3. So n78, which the daemon logs
  // as band 10078, is the band the filter reports as missing.
  SimSteps("uecap read uecap.binarypb 100 nw=B3,n78 mcc=B3");
  ASSERT_TRUE(SimSaid("uecap read uecap.binarypb: OK, ")) << sim_->Output();
  // version=3 echoes the value the default file was written with.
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
  // The filtered answer is also saved under kCopyDir, in a file whose name begins uecap_log_file-.
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] DONE write filtered content to file " +
                                     std::string(kCopyDir) + "uecap_log_file-"))
      << daemon_->Output();
}

TEST_F(UecapFileE2eTest, TheNewerOtaCopyIsStreamedWhole) {
  StartOnlineSystem();
  // Both copies exist, and the OTA one carries the higher version: 300000001 against 300000000. So
  // the daemon must choose it.
  SimSteps("uecap write default uecap.binarypb version=300000000");
  // Slashes separate combos within a group and commas separate groups. "B1+n78/B1+B3+n78" is group
  // 0, an EN-DC group with 2 combos. "n78" and "n257" are single-combo SA groups. That gives
  // groups=3 endc=1 sa=2.
  SimSteps("uecap write ota uecap.binarypb version=300000001 groups=B1+n78/B1+B3+n78,n78,n257");
  ASSERT_TRUE(SimSaid("uecap wrote /data/vendor/radio/ota_uecap/uecap.binarypb")) << sim_->Output();

  // No filter arguments follow, so the daemon logs a request without payload and streams the file
  // whole.
  SimSteps("uecap read uecap.binarypb 64");
  ASSERT_TRUE(SimSaid("uecap read uecap.binarypb: OK, ")) << sim_->Output();
  EXPECT_TRUE(SimSaid("groups=3 endc=1 sa=2")) << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 0 EN-DC B1+n78 combos=2")) << sim_->Output();
  EXPECT_TRUE(SimSaid("uecap group 2 SA n257 combos=1")) << sim_->Output();
  // Searches the collected output without waiting; a match shows that the decoded file is the OTA
  // copy.
  EXPECT_TRUE(sim_->Output().find("uecap version=300000001 ") != std::string::npos);
  EXPECT_TRUE(
      daemon_->WaitForOutput("[UECAP] OTA binary has most recent version. Choose OTA binary"));
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Requested without payload"));
}

TEST_F(UecapFileE2eTest, RefusedReadsCloseTheStreamWithTheirStatus) {
  StartOnlineSystem();
  SimSteps("uecap write default uecap.binarypb");
  // A size of 0 is refused before any block is sent.
  SimSteps("uecap read uecap.binarypb 0");
  EXPECT_TRUE(SimSaid("uecap read uecap.binarypb: INVALID_ARGUMENT, 0 blocks [], 0 bytes"))
      << sim_->Output();
  // No default or OTA copy of this name exists, so the stream ends ABORTED and the daemon logs
  // that it failed to get both files.
  SimSteps("uecap read missing.binarypb 100");
  EXPECT_TRUE(SimSaid("uecap read missing.binarypb: ABORTED, 0 blocks [], 0 bytes"))
      << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[UECAP] Failed to get both files.")) << daemon_->Output();
}

// On a phone without a vendor partition "/vendor" is a link into "/system": the default copies and
// file directory 3 are served through it, on both links. A link that leads out of the root, or one
// inside the directory, is not followed.
TEST_F(UecapFileE2eTest, AVendorFolderThatIsALinkIsServed) {
  // The constructor made /vendor a real folder; it is removed so that a link can take its place.
  std::filesystem::remove_all(root_.Path("/vendor"));
  root_.MakeDirs("/system/vendor/firmware/uecapconfig");
  // The target is relative, so it resolves against the root's own folder and stays inside the
  // root.
  ASSERT_EQ(symlink("system/vendor", root_.Path("/vendor").c_str()), 0);
  // A folder outside the test root holding a cap1 with known contents. The end of the test checks
  // that nothing read it out or wrote beside it.
  const std::string outside = root_.Outside();
  std::filesystem::create_directories(outside + "/firmware/uecapconfig");
  {
    std::ofstream secret(outside + "/firmware/uecapconfig/cap1");
    secret << std::string("\x08\x09", 2) << "OUTSIDE";
  }

  StartOnlineSystem();
  SimSteps("uecap write default cap1 version=3");
  ASSERT_TRUE(SimSaid("uecap wrote /vendor/firmware/uecapconfig/cap1")) << sim_->Output();
  // The file written through the /vendor link lands under /system/vendor, and its size is what
  // both read paths must report.
  const std::string cap = ReadFile("/system/vendor/firmware/uecapconfig/cap1");
  ASSERT_FALSE(cap.empty());
  const std::string size = std::to_string(cap.size());
  SimSteps("uecap read cap1 4000");
  EXPECT_TRUE(SimSaid("uecap read cap1: OK, ")) << sim_->Output();
  EXPECT_TRUE(SimSaid("], " + size + " bytes")) << sim_->Output();
  // The legacy request reaches the same file through file directory 3.
  SimSteps("legacy request uecap-read 3 cap1 20000 4096");
  EXPECT_TRUE(SimSaid("legacy uecap cap1 got " + size + " bytes in ")) << sim_->Output();
  // A fileop write to directory 3 also goes through the link, so the content appears under
  // /system/vendor.
  SimSteps("fileop write 3 f3 0 data3");
  EXPECT_TRUE(SimSaid("fileop Write answered OK")) << sim_->Output();
  EXPECT_EQ(ReadFile("/system/vendor/firmware/uecapconfig/f3"), "data3");
  SimSteps("fileop read 3 f3 0 5");
  EXPECT_TRUE(SimSaid("fileop Read answered OK size=9 bytes=080012056461746133")) << sim_->Output();
  SimSteps("legacy request file-append 3 f3 +4");
  EXPECT_TRUE(SimSaid("FileAppendResponse")) << sim_->Output();
  SimSteps("legacy request file-read 3 f3 0 6");
  EXPECT_TRUE(SimSaid("result=0 file_result=0 data=data3+")) << sim_->Output();

  // A link inside the directory is refused as before.
  ASSERT_EQ(symlink((outside + "/firmware/uecapconfig/cap1").c_str(),
                    root_.Path("/system/vendor/firmware/uecapconfig/out").c_str()),
            0);
  // The link named out sits inside the directory and points at the outside cap1. The uecap read,
  // the legacy read and the fileop write each refuse it, each with its own status.
  SimSteps("uecap read out 4000");
  EXPECT_TRUE(SimSaid("uecap read out: ABORTED")) << sim_->Output();
  SimSteps("legacy request uecap-read 3 out 100 50");
  EXPECT_TRUE(SimSaid("legacy uecap out failed: result=5")) << sim_->Output();
  SimSteps("fileop write 3 out 0 PWNED");
  EXPECT_TRUE(SimSaid("fileop Write answered NOT_FOUND")) << sim_->Output();

  // "/vendor" leading to a folder outside the root: resolved inside the root, where there is none.
  ASSERT_EQ(unlink(root_.Path("/vendor").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), root_.Path("/vendor").c_str()), 0);
  SimSteps("uecap read cap1 4000");
  EXPECT_TRUE(SimSaid("uecap read cap1: ABORTED")) << sim_->Output();
  SimSteps("legacy request uecap-read 3 cap1 100 50");
  EXPECT_TRUE(SimSaid("legacy uecap cap1 failed: result=5")) << sim_->Output();
  SimSteps("fileop read 3 cap1 0 5");
  EXPECT_TRUE(SimSaid("fileop Read answered ABORTED")) << sim_->Output();
  SimSteps("fileop write 3 cap1 0 PWNED");
  EXPECT_TRUE(sim_->WaitForOutput("fileop Write answered NOT_FOUND", 2)) << sim_->Output();
  EXPECT_TRUE(
      daemon_->WaitForOutput("[UECAP] Directory /vendor/firmware/uecapconfig/ doesn't exist or no "
                             "permission is given"))
      << daemon_->Output();

  // The outside cap1 keeps its contents, its folder holds only that one entry, and the simulator
  // never printed its text. Nothing passed through either link.
  std::ifstream kept(outside + "/firmware/uecapconfig/cap1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
            std::string("\x08\x09", 2) + "OUTSIDE");
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(outside + "/firmware/uecapconfig"), {}), 1);
  EXPECT_EQ(sim_->Output().find("OUTSIDE"), std::string::npos);
}

}  // namespace
}  // namespace corvane::e2e
