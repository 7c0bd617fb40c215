// The simulator's kernel metrics files, read by the daemon's own collector: every section parses,
// and the values follow boots, link changes and control lines.
#include "corvane/kernel_metrics_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "corvane/modem_sim.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

namespace corvane::modem_sim {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary root and a started KernelMetricsFiles, then reads the files
// back through the daemon's own collector.
class KernelMetricsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files_.Start()); }

  kernel_metrics_proto::ModemKernelMetrics Collect() {
    return kernel_metrics_main::get_kernel_metrics();
  }

  // Declared before files_, so it is constructed first and destroyed last, and the files are made
  // and removed while it exists.
  corvane::testing::TempRoot root_;
  // Updates only when the test says so.
  KernelMetricsFiles files_{KernelMetricsOptions{.tick = 0ms, .log = {}}};
};

// Before any boot the modem counts as off, so the link reports L2 and speed GEN0.
TEST_F(KernelMetricsFilesTest, EverySectionParsesAtStart) {
  const auto metrics = Collect();
  EXPECT_TRUE(metrics.has_modem_boot_duration());
  EXPECT_EQ(metrics.modem_wakeup_ap_info().items_size(), 5);
  EXPECT_EQ(metrics.pcie_link_state_info().link_state_name(), "L2");  // the modem is off
  EXPECT_EQ(metrics.pcie_gen_duration_info().link_speed_name(), "GEN0");
  EXPECT_EQ(metrics.pcie_gen_duration_info().speed_infos_size(), 4);
  EXPECT_TRUE(metrics.has_pcie_link_stats_info());
  EXPECT_TRUE(metrics.has_pcie_link_up_down_info());
}

// The sequence is one cold boot of 1500 ticks, 2000 ms online, a crash, and a warm reset of 700
// ticks. The link comes up twice and goes down once, and speed slot 2 counts both up periods.
TEST_F(KernelMetricsFilesTest, BootsAndLinkFollowTheModem) {
  files_.OnBootState(kBooting);
  files_.RunCommand("tick 1500");
  files_.OnBootState(kOnline);
  files_.Advance(2000ms);
  files_.OnBootState(kCrashExit);
  files_.OnBootState(kBooting);
  files_.RunCommand("tick 700");
  files_.OnBootState(kOnline);

  const auto metrics = Collect();
  const auto& boot = metrics.modem_boot_duration();
  EXPECT_EQ(boot.cold_boot().success_count(), 1u);
  EXPECT_GE(boot.cold_boot().max_duration_ms(), 1500u);
  EXPECT_EQ(boot.warm_reset_boot().boot_type(), "warm reset boot");
  EXPECT_EQ(boot.warm_reset_boot().success_count(), 1u);
  EXPECT_GE(boot.warm_reset_boot().max_duration_ms(), 700u);
  EXPECT_EQ(metrics.modem_wakeup_ap_info().items(0).id_name(), "NETWORK");
  EXPECT_GE(metrics.modem_wakeup_ap_info().items(0).count(), 1u);
  EXPECT_EQ(metrics.pcie_gen_duration_info().link_speed_name(), "GEN3");
  EXPECT_EQ(metrics.pcie_gen_duration_info().speed_infos(2).count(), 2u);
  EXPECT_GE(metrics.pcie_gen_duration_info().speed_infos(2).duration_ms(), 2000u);
  const auto& updown = metrics.pcie_link_up_down_info();
  EXPECT_EQ(updown.link_up().count(), 2u);
  EXPECT_EQ(updown.link_down().count(), 1u);
  EXPECT_GE(updown.link_up().duration_ms(), 2000u);
  // The last up comes after the last down, since the link came back after the crash.
  EXPECT_GT(updown.link_up().last_entry_ms(), updown.link_down().last_entry_ms());
  EXPECT_EQ(metrics.pcie_link_stats_info().link_down_irq_count(), 1u);
}

TEST_F(KernelMetricsFilesTest, ControlLines) {
  struct Case {
    const char* line;
    bool ok;
  };
  // Each accepted line must leave error empty and each refused one must fill it; the effects of
  // the accepted lines are checked in the metrics below.
  const Case cases[] = {
      {"boot dump 4200", true},    {"boot dump 4200 fail", true},
      {"wakeup GNSS 7", true},     {"link-state 8", true},
      {"link-speed 7", true},      {"boot hot 1", false},
      {"wakeup RADIO", false},     {"link-state -1", false},
      {"raw nosuchfile x", false}, {"raw pcie_link_state \\xZZ", false},
      {"tick soon", false},        {"", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(files_.RunCommand(c.line, &error), c.ok) << c.line;
    EXPECT_EQ(error.empty(), c.ok) << c.line;
  }
  files_.OnBootState(kOnline);
  const auto metrics = Collect();
  // Both "boot dump" lines count: one as a success and the one marked fail as a failure, with 4200
  // as the longest.
  EXPECT_EQ(metrics.modem_boot_duration().dump_boot().success_count(), 1u);
  EXPECT_EQ(metrics.modem_boot_duration().dump_boot().fail_count(), 1u);
  EXPECT_EQ(metrics.modem_boot_duration().dump_boot().max_duration_ms(), 4200u);
  EXPECT_EQ(metrics.modem_wakeup_ap_info().items(1).count(), 7u);
  // Link state 8 has no name, so the collector reports it as unknown.
  EXPECT_EQ(metrics.pcie_link_state_info().link_state_name(), "Unknown Enum");
  EXPECT_EQ(metrics.pcie_gen_duration_info().link_speed_index(), 7);
}

TEST_F(KernelMetricsFilesTest, ForcedAndRemovedFiles) {
  // The raw text, with \xff and \n unescaped, replaces the file byte for byte, as the ReadFile
  // check below shows.
  ASSERT_TRUE(files_.RunCommand("raw pcie_link_stats link up failure count: 0x1\\xff\\n"));
  ASSERT_TRUE(files_.RunCommand("remove modem_wakeup_ap"));
  files_.OnBootState(kOnline);  // updates leave forced files alone
  struct stat st {};
  EXPECT_NE(lstat(root_.Path("/sys/kernel/norrel_metrics/modem/modem_wakeup_ap").c_str(), &st), 0);
  EXPECT_EQ(root_.ReadFile("/sys/kernel/norrel_metrics/modem/pcie_link_stats"),
            "link up failure count: 0x1\xff\n");
  auto metrics = Collect();
  // A removed file and one that does not parse both leave their section unset.
  EXPECT_FALSE(metrics.has_modem_wakeup_ap_info());
  EXPECT_FALSE(metrics.has_pcie_link_stats_info());

  // Restoring brings both sections back without another boot-state update.
  ASSERT_TRUE(files_.RunCommand("restore all"));
  metrics = Collect();
  EXPECT_TRUE(metrics.has_modem_wakeup_ap_info());
  EXPECT_TRUE(metrics.has_pcie_link_stats_info());
}

// Uses a real 10 ms tick instead of the fixture's manual one, so it builds its own root and files.
TEST(KernelMetricsFilesTickTest, PeriodicUpdatesRewriteTheFiles) {
  corvane::testing::TempRoot root;
  KernelMetricsFiles files(KernelMetricsOptions{.tick = 10ms, .log = {}});
  ASSERT_TRUE(files.Start());
  files.OnBootState(kOnline);
  // Wake-ups of NETWORK are counted on every tick while the link is up.
  const std::string path = "/sys/kernel/norrel_metrics/modem/modem_wakeup_ap";
  // Polls up to 500 times at 10 ms, about five seconds, for the NETWORK count to leave zero.
  for (int i = 0; i < 500; ++i) {
    if (root.ReadFile(path).find("NETWORK[0], count 0\n") == std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(root.ReadFile(path).find("NETWORK[0], count 0\n"), std::string::npos);
  files.Stop();
}

}  // namespace
}  // namespace corvane::modem_sim
