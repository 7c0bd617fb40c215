/*
 * Registers kernel_metrics collect, which runs the kernel metrics collection and turns its true or
 * false result into one success or failure line. The parameter and time-out are ignored, and the
 * returned status is always OK.
 */
#include "corvane_platform/core/umi/umi_kernel_metrics.h"

#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kKernelMetricsCollect("kernel_metrics", "collect", KernelMetricsCollectReq,
                                               false);

}  // namespace

UmiLines KernelMetricsCollectReq(const std::string& /*parameter*/,
                                 unsigned long /*timeout_seconds*/) {
  if (run_kernel_metrics_collection()) {
    return std::vector<std::string>{"Kernel Metrics collected successfully!"};
  }
  return std::vector<std::string>{"Kernel Metrics collection failed!"};
}

}  // namespace norrel_modem::corvane_platform_core::internal
