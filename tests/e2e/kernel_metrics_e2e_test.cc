// The kernel-metrics command end to end: the simulator's metrics files, the real daemon collecting
// them, its log, and the trace event read back from the trace file the daemon wrote.
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "trace_reader.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

// Returns the first dictionary entry of `parent` called `name`, found by a linear search, or
// nullptr when no entry has that name.
const trace_check::DebugAnnotation* Entry(const trace_check::DebugAnnotation& parent,
                                          std::string_view name) {
  for (const auto& entry : parent.dict_entries()) {
    if (entry.name() == name) return &entry;
  }
  return nullptr;
}

class KernelMetricsE2eTest : public E2eTest {
 protected:
  // Written in the constructor, because the daemon reads CORVANE_TRACE_CONFIG from its environment
  // when StartOnlineSystem starts it.
  KernelMetricsE2eTest() {
    root_.WriteFile("/trace.cfg",
                    "output " + root_.Path("/metrics.perfetto-trace") + "\ncategory tea_insight\n");
    setenv("CORVANE_TRACE_CONFIG", root_.Path("/trace.cfg").c_str(), 1);
  }
  ~KernelMetricsE2eTest() override { unsetenv("CORVANE_TRACE_CONFIG"); }

  // `nth` is the total count of header lines expected in the daemon's log so far, so the second
  // collection in a test passes 2.
  void Collect(int nth) {
    RunResult run = RunClient({"test", "-c", "kernel_metrics", "-a", "collect"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Kernel Metrics collected successfully!"), std::string::npos)
        << run.output;
    ASSERT_TRUE(
        daemon_->WaitForOutput("kernel_metrics_main: ------ print kernel metrics ------", nth))
        << daemon_->Output();
  }
};

TEST_F(KernelMetricsE2eTest, CollectsTheSimulatorsFilesIntoTheTrace) {
  StartOnlineSystem();
  Collect(1);
  const std::string log = daemon_->Output();
  EXPECT_NE(log.find("TRACE_EVENT tea_insight is enabled!"), std::string::npos);
  EXPECT_NE(log.find("boot_type: \"cold boot\""), std::string::npos) << log;
  EXPECT_EQ(log.find("failed in get_"), std::string::npos) << log;

  // The event is in the file as soon as it is written.
  const auto events = perfetto_test::PacketsWithTrackEvent(perfetto_test::DecodeTrace(
      perfetto_test::ReadFileBytes(root_.Path("/metrics.perfetto-trace"))));
  // One collection gives two track events; the first holds the annotations.
  ASSERT_EQ(events.size(), 2u);
  const auto& begin = events[0].track_event();
  EXPECT_EQ(begin.name(), "ModemKernelMetrics");
  ASSERT_EQ(begin.debug_annotations_size(), 1);
  const auto& root = begin.debug_annotations(0);
  EXPECT_EQ(root.name(), "kernel_metrics");
  // Six sections; the failure test below expects 4 when two are broken.
  ASSERT_EQ(root.dict_entries_size(), 6);
  const auto* boot = Entry(root, "modem_boot_duration");
  ASSERT_NE(boot, nullptr);
  const auto* cold = Entry(*boot, "cold boot");
  ASSERT_NE(cold, nullptr);
  EXPECT_EQ(Entry(*cold, "success_count")->uint_value(), 1u);
  const auto* updown = Entry(root, "pcie_link_up_down_info");
  ASSERT_NE(updown, nullptr);
  EXPECT_EQ(Entry(*Entry(*updown, "link_up"), "count")->uint_value(), 1u);
  ASSERT_NE(Entry(root, "modem_wakeup_ap_info"), nullptr);
  EXPECT_EQ(Entry(root, "modem_wakeup_ap_info")->array_values_size(), 5);
  ASSERT_NE(Entry(root, "pcie_link_state_info"), nullptr);
  EXPECT_EQ(Entry(root, "pcie_link_state_info")->dict_entries(0).name(), "link_state_name");
}

TEST_F(KernelMetricsE2eTest, BrokenFilesFailOnlyTheirSections) {
  StartOnlineSystem();
  SimSteps("metrics remove pcie_link_state");
  // The step is written with escaped text ("\\xff", "\\n"), and the simulator writes a real 0xff
  // byte and newline, as the next check shows.
  SimSteps("metrics raw pcie_link_stats link up failure count: 0x1\\xff\\n");
  // Waits up to 500 × 10 ms = 5 s for the simulator to remove the file, so that the collection
  // sees it gone.
  for (int i = 0; i < 500 && FileExists("/sys/kernel/norrel_metrics/modem/pcie_link_state"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WaitForFile("/sys/kernel/norrel_metrics/modem/pcie_link_stats",
                          "link up failure count: 0x1\xff\n"));
  Collect(1);
  // The stats failure is waited for before the log is read, so both failure lines are in the log.
  ASSERT_TRUE(daemon_->WaitForOutput("failed in get_pcie_link_stats_info()"));
  const std::string log = daemon_->Output();
  EXPECT_NE(
      log.find("failed in get_pcie_link_state_info(), error: FileError("
               "/sys/kernel/norrel_metrics/modem/pcie_link_state: No such file or directory)"),
      std::string::npos)
      << log;
  // "link up failure count: 0x1" is 26 bytes long, so the 0xff that follows is at byte 26.
  EXPECT_NE(log.find("failed in get_pcie_link_stats_info(), error: FileError("
                     "/sys/kernel/norrel_metrics/modem/pcie_link_stats: invalid UTF-8 at byte 26)"),
            std::string::npos)
      << log;
  // A broken section does not stop the others from being printed.
  EXPECT_NE(log.find("pcie_link_up_down_info {"), std::string::npos);

  // Restored, the next collection has every section again.
  SimSteps("metrics restore all");
  for (int i = 0; i < 500 && !FileExists("/sys/kernel/norrel_metrics/modem/pcie_link_state"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  Collect(2);
  const auto events = perfetto_test::PacketsWithTrackEvent(perfetto_test::DecodeTrace(
      perfetto_test::ReadFileBytes(root_.Path("/metrics.perfetto-trace"))));
  // Two collections with two events each; the first had 6 − 2 = 4 sections and the restored one
  // has all 6 again.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].track_event().debug_annotations(0).dict_entries_size(), 4);
  EXPECT_EQ(events[2].track_event().debug_annotations(0).dict_entries_size(), 6);
}

}  // namespace
}  // namespace corvane::e2e
