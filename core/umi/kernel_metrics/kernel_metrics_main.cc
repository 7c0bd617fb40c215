#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

#include <google/protobuf/text_format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/core/umi/kernel_metrics/log_facade.h"
#include "metrics_regex.h"

namespace kernel_metrics_main {
namespace {

namespace km = kernel_metrics_proto;
using norrel_modem::corvane_platform_core::kKernelFileBound;
using norrel_modem::corvane_platform_core::LinkPolicy;
using norrel_modem::corvane_platform_core::ReadFileAt;
using norrel_modem::corvane_platform_core::kernel_metrics::LogFacadeWrite;
using norrel_modem::corvane_platform_core::kernel_metrics::LogLevel;

constexpr std::string_view kModule = "kernel_metrics_main";

void LogError(std::string_view text) { LogFacadeWrite(LogLevel::kError, kModule, text); }
void LogInfo(std::string_view text) { LogFacadeWrite(LogLevel::kInfo, kModule, text); }

// Offset of the first byte that does not continue valid UTF-8 (overlong forms, surrogates and
// values above U+10FFFF are invalid), or npos.
size_t FirstInvalidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return i;
    for (size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// The whole file below the root. Statistics files report a size of a page whatever they hold, so
// it is read to the end rather than by its size.
MetricsResult<std::string> ReadMetricsFile(std::string_view device_path) {
  std::string text;
  if (!ReadFileAt(device_path, kKernelFileBound, &text, LinkPolicy::kBeneath)) {
    return MetricsError::File(device_path, strerror(errno));
  }
  return text;
}

MetricsResult<std::string_view> CheckUtf8(std::string_view device_path, std::string_view bytes) {
  const size_t bad = FirstInvalidUtf8(bytes);
  if (bad != std::string_view::npos) {
    return MetricsError::File(device_path, "invalid UTF-8 at byte " + std::to_string(bad));
  }
  return bytes;
}

template <typename Section>
MetricsResult<Section> ReadSection(std::string_view device_path,
                                   MetricsResult<Section> (*parse)(std::string_view)) {
  MetricsResult<std::string> text = ReadMetricsFile(device_path);
  if (!text.ok()) return text.error();
  MetricsResult<Section> section = parse(*text);
  // The parsers know no path; a file error they report is about this file.
  if (!section.ok() && section.error().kind() == MetricsError::Kind::kFile) {
    return MetricsError::File(device_path, section.error().text());
  }
  return section;
}

// Section parsers work on checked text; this gives them the check and the pattern.
#define KM_RETURN_IF_ERROR(result) \
  if (!(result).ok()) return (result).error()

}  // namespace

// ---- Errors ----------------------------------------------------------------------------------

MetricsError MetricsError::File(std::string_view path, std::string_view detail) {
  std::string text;
  if (!path.empty()) {
    text = std::string(path) + ": ";
  }
  return MetricsError(Kind::kFile, text + std::string(detail));
}
MetricsError MetricsError::Pattern(size_t offset, std::string_view detail) {
  return MetricsError(Kind::kPattern,
                      "at offset " + std::to_string(offset) + ": " + std::string(detail));
}
MetricsError MetricsError::Match(std::string_view detail) {
  return MetricsError(Kind::kMatch, std::string(detail));
}
MetricsError MetricsError::Conversion(ConversionKind kind, std::string_view text) {
  const char* name = kind == ConversionKind::kEmpty          ? "Empty"
                     : kind == ConversionKind::kInvalidDigit ? "InvalidDigit"
                                                             : "Overflow";
  return MetricsError(Kind::kConversion,
                      std::string(name) + " \"" + corvane::EscapeForLog(text) + "\"");
}
MetricsError MetricsError::Message(std::string_view text) {
  return MetricsError(Kind::kMessage, std::string(text));
}

std::string MetricsError::DebugString() const {
  switch (kind_) {
    case Kind::kFile:
      return "FileError(" + corvane::EscapeForLog(text_) + ")";
    case Kind::kPattern:
      return "PatternError(" + text_ + ")";
    case Kind::kMatch:
      return "MatchError(" + text_ + ")";
    case Kind::kConversion:
      return "ConversionError(" + text_ + ")";
    case Kind::kMessage:
      break;
  }
  return "\"" + text_ + "\"";
}

// ---- Number conversions ----------------------------------------------------------------------

MetricsResult<uint64_t> ParseHexCounter(std::string_view text) {
  if (text.empty()) return MetricsError::Conversion(MetricsError::ConversionKind::kEmpty, text);
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return MetricsError::Conversion(MetricsError::ConversionKind::kInvalidDigit, text);
    }
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      return MetricsError::Conversion(MetricsError::ConversionKind::kOverflow, text);
    }
    value = (value << 4) | digit;
  }
  return value;
}

namespace {

MetricsResult<uint64_t> ParseDecimal(std::string_view text, uint64_t max) {
  if (text.empty()) return MetricsError::Conversion(MetricsError::ConversionKind::kEmpty, text);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) {
    return MetricsError::Conversion(MetricsError::ConversionKind::kInvalidDigit, text);
  }
  if (ec != std::errc() || value > max) {
    return MetricsError::Conversion(MetricsError::ConversionKind::kOverflow, text);
  }
  return value;
}

}  // namespace

MetricsResult<int32_t> ParseDecimalIndex(std::string_view text) {
  MetricsResult<uint64_t> value = ParseDecimal(text, std::numeric_limits<int32_t>::max());
  KM_RETURN_IF_ERROR(value);
  return static_cast<int32_t>(*value);
}

MetricsResult<uint64_t> ParseDecimalCount(std::string_view text) {
  return ParseDecimal(text, std::numeric_limits<uint64_t>::max());
}

// ---- Enum names ------------------------------------------------------------------------------

std::string parse_name_from_enum(int32_t value, MetricsEnum type) {
  const google::protobuf::EnumDescriptor* descriptor =
      type == MetricsEnum::kLinkStates ? km::PcieLinkStateInfo_LinkStates_descriptor()
                                       : km::PcieGenDurationInfo_LinkSpeed_descriptor();
  const google::protobuf::EnumValueDescriptor* found = descriptor->FindValueByNumber(value);
  if (found != nullptr) return found->name();
  LogError("enum name parsing error! error:" + std::to_string(value));
  return "Unknown Enum";
}

// ---- Sections --------------------------------------------------------------------------------

namespace {

// The first `limit` matches of `pattern` in checked text; fewer than `least` is the section's own
// error, `message`.
MetricsResult<std::vector<PatternMatch>> MatchPattern(std::string_view text, const char* pattern,
                                                      size_t limit, size_t least = 0,
                                                      std::string_view message = {}) {
  MetricsResult<CompiledPattern> compiled = CompiledPattern::Compile(pattern);
  KM_RETURN_IF_ERROR(compiled);
  MetricsResult<std::vector<PatternMatch>> matches = compiled->Matches(text, limit);
  KM_RETURN_IF_ERROR(matches);
  if (matches->size() < least) return MetricsError::Message(message);
  return matches;
}

// MatchPattern over a section file's bytes, once they are checked for UTF-8.
MetricsResult<std::vector<PatternMatch>> MatchSection(std::string_view bytes, const char* pattern,
                                                      size_t limit, size_t least = 0,
                                                      std::string_view message = {}) {
  MetricsResult<std::string_view> text = CheckUtf8("", bytes);
  KM_RETURN_IF_ERROR(text);
  return MatchPattern(*text, pattern, limit, least, message);
}

// The section and each of its durations carry the link speed the same way.
template <typename Message>
void SetLinkSpeed(int32_t index, Message& message) {
  message.set_link_speed(static_cast<km::PcieGenDurationInfo_LinkSpeed>(index));
  message.set_link_speed_index(index);
  message.set_link_speed_name(parse_name_from_enum(index, MetricsEnum::kLinkSpeed));
}

}  // namespace

MetricsResult<km::ModemBootDuration_ModemBootInfoItem> parse_modem_boot_info_item(
    const PatternMatch& match) {
  km::ModemBootDuration_ModemBootInfoItem item;
  item.set_boot_type(std::string(match.Group("boot_type")));
  const std::pair<const char*, void (km::ModemBootDuration_ModemBootInfoItem::*)(uint64_t)>
      counters[] = {
          {"success_count", &km::ModemBootDuration_ModemBootInfoItem::set_success_count},
          {"fail_count", &km::ModemBootDuration_ModemBootInfoItem::set_fail_count},
          {"total_duration_ms", &km::ModemBootDuration_ModemBootInfoItem::set_total_duration_ms},
          {"average_duration_ms",
           &km::ModemBootDuration_ModemBootInfoItem::set_average_duration_ms},
          {"max_duration_ms", &km::ModemBootDuration_ModemBootInfoItem::set_max_duration_ms},
      };
  for (const auto& [name, setter] : counters) {
    MetricsResult<uint64_t> value = ParseHexCounter(match.Group(name));
    KM_RETURN_IF_ERROR(value);
    (item.*setter)(*value);
  }
  return item;
}

MetricsResult<km::ModemBootDuration> parse_modem_boot_duration(std::string_view bytes) {
  // Only the first four blocks are looked at: one per kind of boot.
  MetricsResult<std::vector<PatternMatch>> matches = MatchSection(bytes, kBootDurationPattern, 4);
  KM_RETURN_IF_ERROR(matches);

  km::ModemBootDuration section;
  for (const PatternMatch& match : *matches) {
    MetricsResult<km::ModemBootDuration_ModemBootInfoItem> item = parse_modem_boot_info_item(match);
    if (!item.ok()) {
      LogError("failed to parse_modem_boot_info_item: " + item.error().DebugString());
      continue;
    }
    const std::string& type = item->boot_type();
    if (type == "cold boot") {
      *section.mutable_cold_boot() = *item;
    } else if (type == "partial reset boot") {
      *section.mutable_partial_reset_boot() = *item;
    } else if (type == "warm reset boot") {
      *section.mutable_warm_reset_boot() = *item;
    } else if (type == "dump boot") {
      *section.mutable_dump_boot() = *item;
    }
  }
  return section;
}

MetricsResult<km::ModemWakeupApInfo> parse_modem_wakeup_ap_info(std::string_view bytes) {
  MetricsResult<std::vector<PatternMatch>> matches =
      MatchSection(bytes, kWakeupPattern, 5, 5, "ModemWakeupApInfo parsing error!");
  KM_RETURN_IF_ERROR(matches);

  km::ModemWakeupApInfo section;
  for (const PatternMatch& match : *matches) {
    MetricsResult<int32_t> index = ParseDecimalIndex(match.Group("index"));
    KM_RETURN_IF_ERROR(index);
    MetricsResult<uint64_t> count = ParseDecimalCount(match.Group("count"));
    KM_RETURN_IF_ERROR(count);
    km::ModemWakeupApInfo_ModemWakeupApItem* item = section.add_items();
    item->set_id_name(std::string(match.Group("name")));
    // Open enum: the kernel's number is kept whether or not it has a name.
    item->set_id(static_cast<km::ModemWakeupApInfo_ModemWakeupApItem_ModemWakeupSourceId>(*index));
    item->set_id_index(*index);
    item->set_count(*count);
  }
  return section;
}

MetricsResult<km::PcieLinkStateInfo> parse_pcie_link_state_info(std::string_view bytes) {
  MetricsResult<std::vector<PatternMatch>> matches =
      MatchSection(bytes, kLinkStatePattern, 1, 1, "PcieLinkStateInfo parsing error!");
  KM_RETURN_IF_ERROR(matches);

  MetricsResult<int32_t> index = ParseDecimalIndex(matches->front().Group("index"));
  KM_RETURN_IF_ERROR(index);
  km::PcieLinkStateInfo section;
  section.set_link_state(static_cast<km::PcieLinkStateInfo_LinkStates>(*index));
  section.set_link_state_index(*index);
  section.set_link_state_name(parse_name_from_enum(*index, MetricsEnum::kLinkStates));
  return section;
}

MetricsResult<km::PcieGenDurationInfo> parse_pcie_gen_duration_info(std::string_view bytes) {
  MetricsResult<std::string_view> text = CheckUtf8("", bytes);
  KM_RETURN_IF_ERROR(text);
  MetricsResult<std::vector<PatternMatch>> speed =
      MatchPattern(*text, kLinkSpeedPattern, 1, 1, "PcieGenDurationInfo parsing error!");
  KM_RETURN_IF_ERROR(speed);

  km::PcieGenDurationInfo section;
  MetricsResult<int32_t> speed_index = ParseDecimalIndex(speed->front().Group("link_speed_index"));
  KM_RETURN_IF_ERROR(speed_index);
  SetLinkSpeed(*speed_index, section);

  MetricsResult<std::vector<PatternMatch>> gens =
      MatchPattern(*text, kGenDurationPattern, 4, 4, "DurationInfo parsing error!");
  KM_RETURN_IF_ERROR(gens);
  for (const PatternMatch& match : *gens) {
    MetricsResult<int32_t> index = ParseDecimalIndex(match.Group("link_speed_index"));
    KM_RETURN_IF_ERROR(index);
    km::PcieGenDurationInfo_DurationInfo info;
    SetLinkSpeed(*index, info);
    MetricsResult<uint64_t> count = ParseHexCounter(match.Group("count"));
    KM_RETURN_IF_ERROR(count);
    MetricsResult<uint64_t> duration = ParseHexCounter(match.Group("duration_ms"));
    KM_RETURN_IF_ERROR(duration);
    info.set_count(*count);
    info.set_duration_ms(*duration);
    *section.add_speed_infos() = std::move(info);
  }
  return section;
}

MetricsResult<km::PcieLinkStatsInfo> parse_pcie_link_stats_info(std::string_view bytes) {
  MetricsResult<std::vector<PatternMatch>> matches =
      MatchSection(bytes, kLinkStatsPattern, 1, 1, "PcieLinkStatsInfo parsing error!");
  KM_RETURN_IF_ERROR(matches);

  const PatternMatch& match = matches->front();
  km::PcieLinkStatsInfo section;
  const std::pair<const char*, void (km::PcieLinkStatsInfo::*)(uint64_t)> counters[] = {
      {"link_up_failure_count", &km::PcieLinkStatsInfo::set_link_up_failure_count},
      {"link_recovery_failure_count", &km::PcieLinkStatsInfo::set_link_recovery_failure_count},
      {"link_down_irq_count", &km::PcieLinkStatsInfo::set_link_down_irq_count},
      {"cmpl_timeout_irq_count", &km::PcieLinkStatsInfo::set_cmpl_timeout_irq_count},
      {"link_up_time_avg", &km::PcieLinkStatsInfo::set_link_up_time_avg},
  };
  for (const auto& [name, setter] : counters) {
    MetricsResult<uint64_t> value = ParseHexCounter(match.Group(name));
    KM_RETURN_IF_ERROR(value);
    (section.*setter)(*value);
  }
  return section;
}

MetricsResult<km::PcieLinkUpDownInfo> parse_pcie_link_up_down_info(std::string_view bytes) {
  MetricsResult<std::vector<PatternMatch>> matches =
      MatchSection(bytes, kLinkUpDownPattern, 2, 2, "PcieLinkUpDownInfo parsing error!");
  KM_RETURN_IF_ERROR(matches);

  km::PcieLinkUpDownInfo section;
  for (const PatternMatch& match : *matches) {
    MetricsResult<uint64_t> count = ParseHexCounter(match.Group("count"));
    KM_RETURN_IF_ERROR(count);
    MetricsResult<uint64_t> duration = ParseHexCounter(match.Group("duration_ms"));
    KM_RETURN_IF_ERROR(duration);
    MetricsResult<uint64_t> last_entry = ParseHexCounter(match.Group("last_entry_ms"));
    KM_RETURN_IF_ERROR(last_entry);
    km::PcieLinkUpDownInfo_DurationInfo info;
    info.set_count(*count);
    info.set_duration_ms(*duration);
    info.set_last_entry_ms(*last_entry);
    const std::string_view type = match.Group("link_type");
    if (type == "up") {
      *section.mutable_link_up() = std::move(info);
    } else if (type == "down") {
      *section.mutable_link_down() = std::move(info);
    }
  }
  return section;
}

MetricsResult<km::ModemBootDuration> get_modem_boot_duration() {
  return ReadSection(kBootDurationFile, &parse_modem_boot_duration);
}
MetricsResult<km::ModemWakeupApInfo> get_modem_wakeup_ap_info() {
  return ReadSection(kWakeupApFile, &parse_modem_wakeup_ap_info);
}
MetricsResult<km::PcieLinkStateInfo> get_pcie_link_state_info() {
  return ReadSection(kLinkStateFile, &parse_pcie_link_state_info);
}
MetricsResult<km::PcieGenDurationInfo> get_pcie_gen_duration_info() {
  return ReadSection(kLinkDurationFile, &parse_pcie_gen_duration_info);
}
MetricsResult<km::PcieLinkStatsInfo> get_pcie_link_stats_info() {
  return ReadSection(kLinkStatsFile, &parse_pcie_link_stats_info);
}
MetricsResult<km::PcieLinkUpDownInfo> get_pcie_link_up_down_info() {
  return ReadSection(kLinkUpDownFile, &parse_pcie_link_up_down_info);
}

// ---- The collection --------------------------------------------------------------------------

namespace {

template <typename Section>
void SetSection(const char* reader, MetricsResult<Section> result,
                Section* (km::ModemKernelMetrics::*mutable_field)(),
                km::ModemKernelMetrics& metrics) {
  if (!result.ok()) {
    LogError(std::string("failed in ") + reader + "(), error: " + result.error().DebugString());
    return;
  }
  *(metrics.*mutable_field)() = std::move(result).value();
}

}  // namespace

km::ModemKernelMetrics get_kernel_metrics() {
  km::ModemKernelMetrics metrics;
  SetSection("get_modem_boot_duration", get_modem_boot_duration(),
             &km::ModemKernelMetrics::mutable_modem_boot_duration, metrics);
  SetSection("get_modem_wakeup_ap_info", get_modem_wakeup_ap_info(),
             &km::ModemKernelMetrics::mutable_modem_wakeup_ap_info, metrics);
  SetSection("get_pcie_link_state_info", get_pcie_link_state_info(),
             &km::ModemKernelMetrics::mutable_pcie_link_state_info, metrics);
  SetSection("get_pcie_gen_duration_info", get_pcie_gen_duration_info(),
             &km::ModemKernelMetrics::mutable_pcie_gen_duration_info, metrics);
  SetSection("get_pcie_link_stats_info", get_pcie_link_stats_info(),
             &km::ModemKernelMetrics::mutable_pcie_link_stats_info, metrics);
  SetSection("get_pcie_link_up_down_info", get_pcie_link_up_down_info(),
             &km::ModemKernelMetrics::mutable_pcie_link_up_down_info, metrics);
  return metrics;
}

bool CollectKernelMetrics(const std::function<void(std::vector<uint8_t>)>& send) {
  using norrel_modem::corvane_platform_core::kernel_metrics::InitLogFacade;
  using norrel_modem::corvane_platform_core::kernel_metrics::LogFacadeConfig;
  using norrel_modem::corvane_platform_core::kernel_metrics::LogFacadeEnabled;
  InitLogFacade(LogFacadeConfig{.tag = "corvane_platform", .max_level = LogLevel::kTrace});

  km::ModemKernelMetrics metrics = get_kernel_metrics();
  if (LogFacadeEnabled(LogLevel::kInfo)) {
    LogInfo("------ print kernel metrics ------");
    google::protobuf::TextFormat::Printer printer;
    // Strings stay readable; control characters are still escaped, so no file text can start a
    // log line of its own.
    printer.SetUseUtf8StringEscaping(true);
    std::string text;
    printer.PrintToString(metrics, &text);
    LogInfo(text);
  }

  std::vector<uint8_t> bytes(metrics.ByteSizeLong());
  if (!bytes.empty() && !metrics.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
    bytes.clear();
  }
  send(std::move(bytes));
  return true;
}

}  // namespace kernel_metrics_main
