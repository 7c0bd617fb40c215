#pragma once

#include <string>

#include "corvane_platform/core/umi/umi_handlers.h"

namespace norrel_modem::corvane_platform_core::internal {

// "kernel_metrics" "collect": runs the kernel-metrics collection; one line with the outcome.
UmiLines KernelMetricsCollectReq(const std::string& parameter, unsigned long timeout_seconds);

}  // namespace norrel_modem::corvane_platform_core::internal
