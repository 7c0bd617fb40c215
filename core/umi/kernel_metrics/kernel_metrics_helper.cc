#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_helper.h"

#include <android-base/logging.h>

#include <limits>

#include "corvane_platform/core/trace_categories.h"

namespace norrel_modem::corvane_platform_core::kernel_metrics {

using perfetto::protos::pbzero::DebugAnnotation;
namespace km = kernel_metrics_proto;

template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const std::string& value) {
  DebugAnnotation* entry = annotation_->add_dict_entries();
  entry->set_name(name);
  entry->set_string_value(value);
  return *this;
}

template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const unsigned long& value) {
  DebugAnnotation* entry = annotation_->add_dict_entries();
  entry->set_name(name);
  entry->set_uint_value(value);
  return *this;
}

template <>
KernelMetricsTraceEvent::DictEntryHelper& KernelMetricsTraceEvent::DictEntryHelper::AddEntry(
    const std::string& name, const int& value) {
  DebugAnnotation* entry = annotation_->add_dict_entries();
  entry->set_name(name);
  entry->set_int_value(static_cast<int64_t>(value));
  return *this;
}

KernelMetricsTraceEvent::KernelMetricsTraceEvent(const km::ModemKernelMetrics& metrics)
    : metrics_(metrics) {}

void KernelMetricsTraceEvent::TraceModemBootInfoItem(DebugAnnotation* annotation,
                                                     km::ModemBootDuration_ModemBootInfoItem item) {
  DebugAnnotation* entry = annotation->add_dict_entries();
  entry->set_name(item.boot_type());
  DictEntryHelper(entry)
      .AddEntry("boot_type", item.boot_type())
      .AddEntry("success_count", item.success_count())
      .AddEntry("fail_count", item.fail_count())
      .AddEntry("total_duration_ms", item.total_duration_ms())
      .AddEntry("average_duration_ms", item.average_duration_ms())
      .AddEntry("max_duration_ms", item.max_duration_ms());
}

void KernelMetricsTraceEvent::WriteAnnotations(DebugAnnotation* root) const {
  root->set_name("kernel_metrics");

  if (metrics_.has_modem_boot_duration()) {
    const km::ModemBootDuration& boot = metrics_.modem_boot_duration();
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("modem_boot_duration");
    if (boot.has_cold_boot()) TraceModemBootInfoItem(section, boot.cold_boot());
    if (boot.has_partial_reset_boot()) TraceModemBootInfoItem(section, boot.partial_reset_boot());
    if (boot.has_warm_reset_boot()) TraceModemBootInfoItem(section, boot.warm_reset_boot());
    if (boot.has_dump_boot()) TraceModemBootInfoItem(section, boot.dump_boot());
  }

  if (metrics_.has_modem_wakeup_ap_info()) {
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("modem_wakeup_ap_info");
    for (const auto& item : metrics_.modem_wakeup_ap_info().items()) {
      DictEntryHelper(section->add_array_values())
          .AddEntry("id_name", item.id_name())
          .AddEntry("id_index", item.id_index())
          .AddEntry("count", item.count());
    }
  }

  if (metrics_.has_pcie_link_state_info()) {
    const km::PcieLinkStateInfo& state = metrics_.pcie_link_state_info();
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("pcie_link_state_info");
    DictEntryHelper(section)
        .AddEntry("link_state_name", state.link_state_name())
        .AddEntry("link_state_index", state.link_state_index());
  }

  if (metrics_.has_pcie_gen_duration_info()) {
    const km::PcieGenDurationInfo& gen = metrics_.pcie_gen_duration_info();
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("pcie_gen_duration_info");
    DictEntryHelper(section)
        .AddEntry("link_speed_name", gen.link_speed_name())
        .AddEntry("link_speed_index", gen.link_speed_index());
    DebugAnnotation* speed_infos = section->add_dict_entries();
    speed_infos->set_name("speed_infos");
    for (const auto& info : gen.speed_infos()) {
      DictEntryHelper(speed_infos->add_array_values())
          .AddEntry("link_speed_name", info.link_speed_name())
          .AddEntry("link_speed_index", info.link_speed_index())
          .AddEntry("count", info.count())
          .AddEntry("duration_ms", info.duration_ms());
    }
  }

  if (metrics_.has_pcie_link_stats_info()) {
    const km::PcieLinkStatsInfo& stats = metrics_.pcie_link_stats_info();
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("pcie_link_stats_info");
    DictEntryHelper(section)
        .AddEntry("link_up_failure_count", stats.link_up_failure_count())
        .AddEntry("link_recovery_failure_count", stats.link_recovery_failure_count())
        .AddEntry("link_down_irq_count", stats.link_down_irq_count())
        .AddEntry("cmpl_timeout_irq_count", stats.cmpl_timeout_irq_count())
        .AddEntry("link_up_time_avg", stats.link_up_time_avg());
  }

  if (metrics_.has_pcie_link_up_down_info()) {
    const km::PcieLinkUpDownInfo& updown = metrics_.pcie_link_up_down_info();
    DebugAnnotation* section = root->add_dict_entries();
    section->set_name("pcie_link_up_down_info");
    // Both entries always: an absent one reads as zeros.
    const std::pair<const char*, const km::PcieLinkUpDownInfo_DurationInfo*> slots[] = {
        {"link_up", &updown.link_up()}, {"link_down", &updown.link_down()}};
    for (const auto& [name, info] : slots) {
      DebugAnnotation* entry = section->add_dict_entries();
      entry->set_name(name);
      DictEntryHelper(entry)
          .AddEntry("count", info->count())
          .AddEntry("duration_ms", info->duration_ms())
          .AddEntry("last_entry_ms", info->last_entry_ms());
    }
  }
}

void KernelMetricsTraceEvent::SendTraceEvent() {
  if (TRACE_EVENT_CATEGORY_ENABLED("tea_insight")) {
    TRACE_EVENT_BEGIN("tea_insight", "ModemKernelMetrics", [this](perfetto::EventContext ctx) {
      WriteAnnotations(ctx.event()->add_debug_annotations());
    });
  }
  if (TRACE_EVENT_CATEGORY_ENABLED("tea_insight")) {
    TRACE_EVENT_END("tea_insight");
  }
}

}  // namespace norrel_modem::corvane_platform_core::kernel_metrics

void SendMetricsToPerfetto(std::vector<uint8_t> bytes) {
  kernel_metrics_proto::ModemKernelMetrics metrics;
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !metrics.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "Failed to parse ModemKernelMetrics from buffer";
    return;
  }
  if (TRACE_EVENT_CATEGORY_ENABLED("tea_insight")) {
    LOG(INFO) << "TRACE_EVENT tea_insight is enabled!";
  }
  norrel_modem::corvane_platform_core::kernel_metrics::KernelMetricsTraceEvent(metrics)
      .SendTraceEvent();
}
