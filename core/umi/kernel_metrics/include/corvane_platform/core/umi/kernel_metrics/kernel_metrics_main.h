#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/umi/kernel_metrics/proto/kernel_metrics.pb.h"

// The kernel-metrics collection: called by the "kernel_metrics" "collect" command. Reads the
// modem driver's statistics files, logs the message as text and hands it, serialised, to the
// trace side. Always true: a section that cannot be read is logged and left out.
bool run_kernel_metrics_collection();

namespace kernel_metrics_main {

// A failure of one section (or one boot item), with a rendering for the log.
class MetricsError {
 public:
  enum class Kind {
    kFile,        // cannot be opened or read, or not valid UTF-8
    kPattern,     // a pattern does not compile
    kMatch,       // the matcher gave up (match limit) or failed
    kConversion,  // a captured number does not convert
    kMessage,     // the section's own message
  };
  enum class ConversionKind { kEmpty, kInvalidDigit, kOverflow };

  static MetricsError File(std::string_view path, std::string_view detail);
  static MetricsError Pattern(size_t offset, std::string_view detail);
  static MetricsError Match(std::string_view detail);
  static MetricsError Conversion(ConversionKind kind, std::string_view text);
  static MetricsError Message(std::string_view text);

  Kind kind() const { return kind_; }
  // The section message, or the detail of the other kinds.
  const std::string& text() const { return text_; }
  std::string DebugString() const;

 private:
  MetricsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A value or the error that stopped it.
template <typename T>
class MetricsResult {
 public:
  MetricsResult(T value) : value_(std::move(value)) {}             // NOLINT: implicit by design
  MetricsResult(MetricsError error) : value_(std::move(error)) {}  // NOLINT
  bool ok() const { return std::holds_alternative<T>(value_); }
  const T& value() const& { return std::get<T>(value_); }
  T&& value() && { return std::get<T>(std::move(value_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const MetricsError& error() const { return std::get<MetricsError>(value_); }

 private:
  std::variant<T, MetricsError> value_;
};

// Device paths of the statistics files.
inline constexpr std::string_view kMetricsDir = "/sys/kernel/norrel_metrics/modem/";
inline constexpr std::string_view kBootDurationFile =
    "/sys/kernel/norrel_metrics/modem/modem_boot_duration";
inline constexpr std::string_view kWakeupApFile =
    "/sys/kernel/norrel_metrics/modem/modem_wakeup_ap";
inline constexpr std::string_view kLinkStateFile =
    "/sys/kernel/norrel_metrics/modem/pcie_link_state";
inline constexpr std::string_view kLinkDurationFile =
    "/sys/kernel/norrel_metrics/modem/pcie_link_duration";
inline constexpr std::string_view kLinkStatsFile =
    "/sys/kernel/norrel_metrics/modem/pcie_link_stats";
inline constexpr std::string_view kLinkUpDownFile =
    "/sys/kernel/norrel_metrics/modem/pcie_link_updown";

// The six sections, in collection order. The readers read their file below the root; the
// parsers take the file's bytes (checked for UTF-8 first), which is what the readers hand them.
MetricsResult<kernel_metrics_proto::ModemBootDuration> get_modem_boot_duration();
MetricsResult<kernel_metrics_proto::ModemWakeupApInfo> get_modem_wakeup_ap_info();
MetricsResult<kernel_metrics_proto::PcieLinkStateInfo> get_pcie_link_state_info();
MetricsResult<kernel_metrics_proto::PcieGenDurationInfo> get_pcie_gen_duration_info();
MetricsResult<kernel_metrics_proto::PcieLinkStatsInfo> get_pcie_link_stats_info();
MetricsResult<kernel_metrics_proto::PcieLinkUpDownInfo> get_pcie_link_up_down_info();

MetricsResult<kernel_metrics_proto::ModemBootDuration> parse_modem_boot_duration(
    std::string_view bytes);
MetricsResult<kernel_metrics_proto::ModemWakeupApInfo> parse_modem_wakeup_ap_info(
    std::string_view bytes);
MetricsResult<kernel_metrics_proto::PcieLinkStateInfo> parse_pcie_link_state_info(
    std::string_view bytes);
MetricsResult<kernel_metrics_proto::PcieGenDurationInfo> parse_pcie_gen_duration_info(
    std::string_view bytes);
MetricsResult<kernel_metrics_proto::PcieLinkStatsInfo> parse_pcie_link_stats_info(
    std::string_view bytes);
MetricsResult<kernel_metrics_proto::PcieLinkUpDownInfo> parse_pcie_link_up_down_info(
    std::string_view bytes);

// Runs the six readers; a failed section is logged and left unset.
kernel_metrics_proto::ModemKernelMetrics get_kernel_metrics();

// The name of a LinkStates or LinkSpeed value, or "Unknown Enum" (logged) when it has none.
enum class MetricsEnum { kLinkStates, kLinkSpeed };
std::string parse_name_from_enum(int32_t value, MetricsEnum type);

// The collection with the hand-over made replaceable; run_kernel_metrics_collection hands the
// bytes to SendMetricsToPerfetto.
bool CollectKernelMetrics(const std::function<void(std::vector<uint8_t>)>& send);

// Number conversions of captured text (the whole text, nothing else tolerated).
MetricsResult<uint64_t> ParseHexCounter(std::string_view text);
MetricsResult<int32_t> ParseDecimalIndex(std::string_view text);
MetricsResult<uint64_t> ParseDecimalCount(std::string_view text);

// The patterns, as the statistics files' format fixes them.
extern const char* const kBootDurationPattern;
extern const char* const kWakeupPattern;
extern const char* const kLinkStatePattern;
extern const char* const kLinkSpeedPattern;
extern const char* const kGenDurationPattern;
extern const char* const kLinkStatsPattern;
extern const char* const kLinkUpDownPattern;

}  // namespace kernel_metrics_main
