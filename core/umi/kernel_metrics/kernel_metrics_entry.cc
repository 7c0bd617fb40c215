#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_helper.h"
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

bool run_kernel_metrics_collection() {
  return kernel_metrics_main::CollectKernelMetrics(
      [](std::vector<uint8_t> bytes) { SendMetricsToPerfetto(std::move(bytes)); });
}
