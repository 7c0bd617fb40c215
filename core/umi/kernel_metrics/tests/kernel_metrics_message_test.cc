// The message's wire form: presence of sections, implicit scalars, open enums.
#include <gtest/gtest.h>

#include <string>

#include "core/umi/kernel_metrics/proto/kernel_metrics.pb.h"

namespace kernel_metrics_proto {
namespace {

// Both directions are checked: an empty message serializes to nothing, and parsing empty input
// succeeds with every section absent.
TEST(KernelMetricsMessageTest, EmptyMessageIsZeroBytesBothWays) {
  ModemKernelMetrics empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  ModemKernelMetrics parsed;
  ASSERT_TRUE(parsed.ParseFromString(""));
  EXPECT_FALSE(parsed.has_modem_boot_duration());
  EXPECT_FALSE(parsed.has_pcie_link_up_down_info());
  // An absent section reads as its default instance.
  EXPECT_EQ(parsed.pcie_link_stats_info().link_down_irq_count(), 0u);
}

TEST(KernelMetricsMessageTest, EmptySectionStaysPresent) {
  ModemKernelMetrics metrics;
  // Calling mutable_ marks the section present even though none of its own fields is set.
  metrics.mutable_modem_boot_duration();
  // A present but empty submessage is still written as its key with a zero length, and that is
  // what lets has_modem_boot_duration hold after parsing.
  EXPECT_EQ(metrics.SerializeAsString(), std::string("\x0a\x00", 2));
  ModemKernelMetrics parsed;
  ASSERT_TRUE(parsed.ParseFromString(metrics.SerializeAsString()));
  EXPECT_TRUE(parsed.has_modem_boot_duration());
  EXPECT_FALSE(parsed.modem_boot_duration().has_cold_boot());
}

TEST(KernelMetricsMessageTest, UnnamedEnumValueSurvives) {
  ModemKernelMetrics metrics;
  // 8 is cast in without being a named enumerator, and the round trip must keep it rather than
  // drop it.
  metrics.mutable_pcie_link_state_info()->set_link_state(
      static_cast<PcieLinkStateInfo_LinkStates>(8));
  ModemKernelMetrics parsed;
  ASSERT_TRUE(parsed.ParseFromString(metrics.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(parsed.pcie_link_state_info().link_state()), 8);
}

TEST(KernelMetricsMessageTest, ZeroCounterIsNotEncoded) {
  ModemBootDuration_ModemBootInfoItem item;
  // Setting a scalar to zero encodes the same as leaving it unset, so success_count contributes no
  // bytes.
  item.set_success_count(0);
  item.set_fail_count(2);
  // Only field 3 (fail_count): key 0x18, value 2.
  EXPECT_EQ(item.SerializeAsString(), std::string("\x18\x02", 2));
  ModemBootDuration_ModemBootInfoItem parsed;
  ASSERT_TRUE(parsed.ParseFromString(item.SerializeAsString()));
  EXPECT_EQ(parsed.success_count(), 0u);
  EXPECT_EQ(parsed.fail_count(), 2u);
}

TEST(KernelMetricsMessageTest, FieldNumbersAreFixed) {
  // The trace side parses what the collector wrote; spot-check numbers and types of each section.
  ModemKernelMetrics metrics;
  metrics.mutable_pcie_link_up_down_info()->mutable_link_down()->set_last_entry_ms(1);
  EXPECT_EQ(metrics.SerializeAsString(), std::string("\x32\x04\x12\x02\x18\x01", 6));
  // Clearing between cases means each expected string holds only the one section under test.
  metrics.Clear();
  auto* item = metrics.mutable_modem_wakeup_ap_info()->add_items();
  item->set_id_index(-1);
  // Only a fixed prefix is compared, which pins the section's field number and the item's nesting
  // without depending on how the negative id_index is encoded.
  EXPECT_EQ(metrics.SerializeAsString().substr(0, 5), std::string("\x12\x0d\x0a\x0b\x18", 5));
  metrics.Clear();
  metrics.mutable_pcie_gen_duration_info()->add_speed_infos()->set_link_speed_index(3);
  EXPECT_EQ(metrics.SerializeAsString(), std::string("\x22\x04\x22\x02\x28\x03", 6));
}

}  // namespace
}  // namespace kernel_metrics_proto
