// The trace event, read back from a real trace file with libprotobuf and our own schema of the
// trace format (not with the writer's code).
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_helper.h"

#include <fcntl.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/trace_categories.h"
#include "corvane_testing/log_capture.h"
#include "test_sessions.h"
#include "trace_reader.h"

namespace norrel_modem::corvane_platform_core::kernel_metrics {
namespace {

namespace km = kernel_metrics_proto;
using testing::LogCapture;

std::vector<uint8_t> Bytes(const km::ModemKernelMetrics& metrics) {
  // An empty message serializes to no bytes at all.
  const std::string wire = metrics.SerializeAsString();
  return std::vector<uint8_t>(wire.begin(), wire.end());
}

km::ModemKernelMetrics FromText(const std::string& text) {
  km::ModemKernelMetrics metrics;
  // A parse failure fails the test but still returns whatever was filled in.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &metrics)) << text;
  return metrics;
}

class KernelMetricsTraceTest : public ::testing::Test {
 protected:
  // The track-event categories must be registered before any session starts.
  void SetUp() override { ASSERT_TRUE(perfetto::TrackEvent::Register()); }

  // Sends the bytes with a session recording `categories` into a file of the test's root, and
  // returns the track-event packets read back from that file.
  std::vector<trace_check::TracePacket> Record(std::vector<uint8_t> bytes,
                                               const std::vector<std::string>& categories = {
                                                   "tea_insight"}) {
    // The file lies in the test's own root, and O_TRUNC drops whatever an earlier Record wrote.
    const std::string path = root_.Path("/kernel_metrics.perfetto-trace");
    android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_GE(fd.get(), 0);
    auto session =
        perfetto_test::StartSession({perfetto_test::TrackEventSource(categories)}, fd.get());
    fd.reset();  // the session keeps its own descriptor
    SendMetricsToPerfetto(std::move(bytes));
    // Stopping blocks until the session has written its data, so the file is complete when it is
    // read back.
    session->StopBlocking();
    return perfetto_test::PacketsWithTrackEvent(
        perfetto_test::DecodeTrace(perfetto_test::ReadFileBytes(path)));
  }

  // The one slice's annotation tree.
  std::string RecordTree(const km::ModemKernelMetrics& metrics) {
    const auto events = Record(Bytes(metrics));
    // A slice must appear as exactly one begin and one end. An empty string comes back on any
    // other count, so that events[1] is never read out of range.
    EXPECT_EQ(events.size(), 2u);
    if (events.size() != 2u) return "";
    const auto& begin = events[0].track_event();
    EXPECT_EQ(begin.type(), trace_check::TrackEvent::TYPE_SLICE_BEGIN);
    EXPECT_EQ(begin.name(), "ModemKernelMetrics");
    EXPECT_EQ(begin.categories_size(), 1);
    EXPECT_EQ(begin.categories(0), "tea_insight");
    EXPECT_EQ(events[1].track_event().type(), trace_check::TrackEvent::TYPE_SLICE_END);
    // The end is on the same track as the begin, so it closes this slice.
    EXPECT_EQ(events[1].track_event().track_uuid(), begin.track_uuid());
    // The whole message must arrive as a single annotation tree under the slice.
    EXPECT_EQ(begin.debug_annotations_size(), 1);
    if (begin.debug_annotations_size() != 1) return "";
    return perfetto_test::RenderAnnotation(begin.debug_annotations(0));
  }

  corvane::testing::TempRoot root_;
};

TEST_F(KernelMetricsTraceTest, TreeMirrorsTheMessage) {
  const km::ModemKernelMetrics metrics = FromText(R"pb(
    modem_boot_duration {
      warm_reset_boot { boot_type: "warm reset boot" success_count: 2 max_duration_ms: 700 }
      cold_boot {
        boot_type: "cold boot"
        success_count: 1
        fail_count: 1
        total_duration_ms: 1500
        average_duration_ms: 1500
        max_duration_ms: 1500
      }
    }
    modem_wakeup_ap_info {
      items { id: WAKEUP_SOURCE_ID_GNSS id_name: "GNSS" id_index: 1 count: 20 }
      items { id: 12 id_index: 12 count: 18446744073709551615 }
    }
    pcie_link_state_info { link_state: 8 link_state_name: "Unknown Enum" link_state_index: 8 }
    pcie_gen_duration_info {
      link_speed: GEN3
      link_speed_name: "GEN3"
      link_speed_index: 3
      speed_infos {
        link_speed: GEN1
        link_speed_name: "GEN1"
        link_speed_index: 1
        count: 2
        duration_ms: 10
      }
      speed_infos { link_speed: GEN4 link_speed_name: "GEN4" link_speed_index: 4 }
    }
    pcie_link_stats_info {
      link_up_failure_count: 1
      link_recovery_failure_count: 2
      link_down_irq_count: 3
      cmpl_timeout_irq_count: 4
      link_up_time_avg: 45
    }
    pcie_link_up_down_info {
      link_up { count: 3 duration_ms: 300 last_entry_ms: 21 }
      link_down { count: 2 duration_ms: 200 last_entry_ms: 14 }
    }
  )pb");
  // Boot entries are named by their boot_type, and cold comes before warm although the message
  // listed warm first. Unsigned values carry a u, and unset counters show as 0u. The enum fields
  // id, link_state and link_speed do not appear; only their names and indices do.
  EXPECT_EQ(RecordTree(metrics),
            "kernel_metrics{"
            "modem_boot_duration{"
            "cold boot{boot_type=\"cold boot\",success_count=1u,fail_count=1u,"
            "total_duration_ms=1500u,average_duration_ms=1500u,max_duration_ms=1500u},"
            "warm reset boot{boot_type=\"warm reset boot\",success_count=2u,fail_count=0u,"
            "total_duration_ms=0u,average_duration_ms=0u,max_duration_ms=700u}},"
            "modem_wakeup_ap_info[{id_name=\"GNSS\",id_index=1,count=20u},"
            "{id_name=\"\",id_index=12,count=18446744073709551615u}],"
            "pcie_link_state_info{link_state_name=\"Unknown Enum\",link_state_index=8},"
            "pcie_gen_duration_info{link_speed_name=\"GEN3\",link_speed_index=3,speed_infos["
            "{link_speed_name=\"GEN1\",link_speed_index=1,count=2u,duration_ms=10u},"
            "{link_speed_name=\"GEN4\",link_speed_index=4,count=0u,duration_ms=0u}]},"
            "pcie_link_stats_info{link_up_failure_count=1u,link_recovery_failure_count=2u,"
            "link_down_irq_count=3u,cmpl_timeout_irq_count=4u,link_up_time_avg=45u},"
            "pcie_link_up_down_info{link_up{count=3u,duration_ms=300u,last_entry_ms=21u},"
            "link_down{count=2u,duration_ms=200u,last_entry_ms=14u}}}");
}

TEST_F(KernelMetricsTraceTest, AbsentAndEmptySections) {
  const struct {
    const char* name;
    const char* message;
    const char* tree;
  } cases[] = {
      {"empty message: the root only", "", "kernel_metrics{}"},
      {"link_down absent reads as zeros", "pcie_link_up_down_info { link_up { count: 3 } }",
       "kernel_metrics{pcie_link_up_down_info{link_up{count=3u,duration_ms=0u,last_entry_ms=0u},"
       "link_down{count=0u,duration_ms=0u,last_entry_ms=0u}}}"},
      {"both absent", "pcie_link_up_down_info { }",
       "kernel_metrics{pcie_link_up_down_info{link_up{count=0u,duration_ms=0u,last_entry_ms=0u},"
       "link_down{count=0u,duration_ms=0u,last_entry_ms=0u}}}"},
      {"an empty boot section", "modem_boot_duration { }", "kernel_metrics{modem_boot_duration{}}"},
      {"no generation lines", "pcie_gen_duration_info { link_speed_index: 7 }",
       "kernel_metrics{pcie_gen_duration_info{link_speed_name=\"\",link_speed_index=7,"
       "speed_infos{}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(RecordTree(FromText(c.message)), c.tree);
    // The enabled line is logged at INFO on every send that the session records.
    EXPECT_TRUE(log.Has(android::base::INFO, "TRACE_EVENT tea_insight is enabled!"));
  }
}

TEST_F(KernelMetricsTraceTest, CategoryOffWritesNothing) {
  LogCapture log;
  km::ModemKernelMetrics metrics;
  metrics.mutable_pcie_link_stats_info()->set_link_up_time_avg(1);
  // With only another category recorded there is no packet, and nothing logged mentions the
  // category.
  EXPECT_TRUE(Record(Bytes(metrics), {"other"}).empty());
  EXPECT_FALSE(log.AnyContains("tea_insight"));
  // No session at all.
  SendMetricsToPerfetto(Bytes(metrics));
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(KernelMetricsTraceTest, MalformedBytesLogAnErrorAndWriteNothing) {
  // Each entry is a broken protobuf encoding. The last one nests a field-4 section whose length of
  // 5 overruns its two-byte parent.
  const std::vector<std::vector<uint8_t>> malformed = {
      {0x0a, 0x05, 0x0a},  // a section longer than the bytes
      {0x0a},              // a key without its length
      {0x0f},              // wire type 7 does not exist
      {0x22, 0x02, 0x22, 0x05},
  };
  for (const auto& bytes : malformed) {
    LogCapture log;
    EXPECT_TRUE(Record(bytes).empty());
    EXPECT_TRUE(log.Has(android::base::ERROR, "Failed to parse ModemKernelMetrics from buffer"));
    // No enabled line appears, so a parse failure ends the call before that log.
    EXPECT_FALSE(log.AnyContains("is enabled"));
  }
}

TEST_F(KernelMetricsTraceTest, HelperAddsEntriesOfEachKind) {
  // Empty bytes are a valid, empty message and still give a begin and end pair.
  const auto events = Record({});
  ASSERT_EQ(events.size(), 2u);
  // Widening keeps the sign of a negative index.
  km::ModemKernelMetrics metrics;
  metrics.mutable_pcie_link_state_info()->set_link_state_index(-2);
  EXPECT_EQ(RecordTree(metrics),
            "kernel_metrics{pcie_link_state_info{link_state_name=\"\",link_state_index=-2}}");
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::kernel_metrics
