// Arbitrary bytes as one statistics file; built once per parser (KERNEL_METRICS_PARSER). The
// parsers must never crash, and a pathological file must stop at the match limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

namespace {

auto Parse(std::string_view bytes) {
  using namespace kernel_metrics_main;
  const auto boot_duration = parse_modem_boot_duration;
  const auto wakeup_ap = parse_modem_wakeup_ap_info;
  const auto link_state = parse_pcie_link_state_info;
  const auto gen_duration = parse_pcie_gen_duration_info;
  const auto link_stats = parse_pcie_link_stats_info;
  const auto link_up_down = parse_pcie_link_up_down_info;
  (void)boot_duration, (void)wakeup_ap, (void)link_state, (void)gen_duration, (void)link_stats,
      (void)link_up_down;
  return KERNEL_METRICS_PARSER(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (result.ok()) {
    // What the collector does next with a section: serialise it.
    (void)result->SerializeAsString();
  } else {
    (void)result.error().DebugString();
  }
  return 0;
}
