#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/umi/kernel_metrics/proto/kernel_metrics.pb.h"

namespace perfetto::protos::pbzero {
class DebugAnnotation;
}  // namespace perfetto::protos::pbzero

// Records the serialised ModemKernelMetrics as one "ModemKernelMetrics" slice in the
// "tea_insight" category (nothing when no session records the category). Bytes that do not parse
// are logged and dropped.
void SendMetricsToPerfetto(std::vector<uint8_t> bytes);

namespace norrel_modem::corvane_platform_core::kernel_metrics {

// The trace event of one message: a tree of debug annotations under "kernel_metrics" that
// mirrors the message's sections.
class KernelMetricsTraceEvent {
 public:
  explicit KernelMetricsTraceEvent(const kernel_metrics_proto::ModemKernelMetrics& metrics);

  void SendTraceEvent();

  // Adds the item as an entry named after its boot type.
  static void TraceModemBootInfoItem(
      perfetto::protos::pbzero::DebugAnnotation* annotation,
      kernel_metrics_proto::ModemBootDuration_ModemBootInfoItem item);

  // Adds named entries to one annotation; calls chain.
  class DictEntryHelper {
   public:
    explicit DictEntryHelper(perfetto::protos::pbzero::DebugAnnotation* annotation)
        : annotation_(annotation) {}
    // Instances: std::string (string value), unsigned long (unsigned), int (signed).
    template <typename T>
    DictEntryHelper& AddEntry(const std::string& name, const T& value);

   private:
    perfetto::protos::pbzero::DebugAnnotation* annotation_;
  };

 private:
  void WriteAnnotations(perfetto::protos::pbzero::DebugAnnotation* root) const;

  kernel_metrics_proto::ModemKernelMetrics metrics_;
};

template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const std::string& value);
template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const unsigned long& value);
template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const int& value);

}  // namespace norrel_modem::corvane_platform_core::kernel_metrics
