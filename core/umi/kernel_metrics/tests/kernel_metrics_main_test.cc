// The collector against statistics files in the test's own root: each section's shapes and
// failures, the log lines, the text dump and the bytes handed to the trace side.
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/core/umi/kernel_metrics/log_facade.h"
#include "corvane_testing/log_capture.h"
#include "kernel_metrics_test_files.h"

namespace kernel_metrics_main {
namespace {

namespace km = kernel_metrics_proto;
using android::base::ERROR;
using android::base::INFO;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using namespace testing;  // the file builders

// The facade writes "module: text" because the environment's tag is not empty; Logged strips this
// part.
constexpr std::string_view kPrefix = "kernel_metrics_main: ";

// The readers log through the facade, which the collection sets up on its first run; tests that
// call the readers directly set it up the same way.
class LoggingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // This runs before any test. Because only the first InitLogFacade call takes effect, this
    // config (every level through kTrace) is the one the collector logs with.
    norrel_modem::corvane_platform_core::kernel_metrics::InitLogFacade(
        {.tag = "corvane_platform",
         .max_level = norrel_modem::corvane_platform_core::kernel_metrics::LogLevel::kTrace});
  }
};
[[maybe_unused]] ::testing::Environment* const kLogging =
    ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

std::string Prefixed(std::string_view text) { return std::string(kPrefix) + std::string(text); }

// Lines that the collector logged at `severity`, without the module prefix.
std::vector<std::string> Logged(const LogCapture& log, android::base::LogSeverity severity) {
  // Entries without the prefix, from other modules, are ignored.
  std::vector<std::string> out;
  for (const auto& entry : log.entries()) {
    if (entry.severity == severity && entry.message.starts_with(kPrefix)) {
      out.push_back(entry.message.substr(kPrefix.size()));
    }
  }
  return out;
}

std::vector<std::string> Containing(const std::vector<std::string>& lines, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

km::ModemKernelMetrics FromText(const std::string& text) {
  km::ModemKernelMetrics metrics;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &metrics)) << text;
  return metrics;
}

// One file, one expected outcome of the whole collection.
struct SectionCase {
  const char* name;
  std::string_view file;
  std::string contents;
  // The expected message in text format (only this section can be set).
  std::string expected;
  // Error lines expected besides the five "file missing" lines of the other sections.
  std::vector<std::string> errors;
};

// Each case gets a fresh root holding just its own file, so the five other sections fail with "No
// such file or directory". Those lines are filtered out, and the remaining errors must match
// exactly and in order. MessageDifferencer::Equals tells a present but empty section from an
// absent one, which the "present and empty" boot case depends on.
void RunCases(const std::vector<SectionCase>& cases) {
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempRoot root;
    root.WriteFile(c.file, c.contents);
    LogCapture log;
    const km::ModemKernelMetrics metrics = get_kernel_metrics();
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(metrics, FromText(c.expected)))
        << metrics.DebugString();
    std::vector<std::string> errors;
    for (const auto& line : Logged(log, ERROR)) {
      if (line.find("No such file or directory") == std::string::npos) errors.push_back(line);
    }
    EXPECT_EQ(errors, c.errors);
  }
}

// Every section fails with a FileError naming its path, in section order. The INFO log is the
// header plus an empty dump. The handler still gets exactly one call, with no bytes, because the
// empty message serializes to nothing.
TEST(KernelMetricsCollectorTest, NoFilesGiveAnEmptyMessageAndSixErrors) {
  corvane::testing::TempRoot root;
  LogCapture log;
  std::vector<std::vector<uint8_t>> handed;
  EXPECT_TRUE(CollectKernelMetrics([&](std::vector<uint8_t> bytes) { handed.push_back(bytes); }));

  const std::vector<std::string> expected_errors = {
      "failed in get_modem_boot_duration(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "modem_boot_duration: No such file or directory)",
      "failed in get_modem_wakeup_ap_info(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "modem_wakeup_ap: No such file or directory)",
      "failed in get_pcie_link_state_info(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "pcie_link_state: No such file or directory)",
      "failed in get_pcie_gen_duration_info(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "pcie_link_duration: No such file or directory)",
      "failed in get_pcie_link_stats_info(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "pcie_link_stats: No such file or directory)",
      "failed in get_pcie_link_up_down_info(), error: FileError(/sys/kernel/norrel_metrics/modem/"
      "pcie_link_updown: No such file or directory)",
  };
  EXPECT_EQ(Logged(log, ERROR), expected_errors);
  EXPECT_EQ(Logged(log, INFO),
            (std::vector<std::string>{"------ print kernel metrics ------", ""}));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].empty());
}

TEST(KernelMetricsCollectorTest, BootRecords) {
  const std::string cold = BootBlock("cold boot", 1, 0x5dc);
  const std::string partial = BootBlock("partial reset boot", 2, 0x320);
  const std::string warm = BootBlock("warm reset boot", 3, 0x2bc);
  const std::string dump = BootBlock("dump boot", 1, 0x1388);
  // BootBlock writes total = success × max and average = max. For example, cold with 1 and 0x5dc
  // gives 1500 for total, average and max.
  const auto item = [](const char* slot, const char* type, int success, int max) {
    return std::string(slot) + " { boot_type: \"" + type +
           "\" success_count: " + std::to_string(success) +
           " total_duration_ms: " + std::to_string(success * max) +
           " average_duration_ms: " + std::to_string(max) +
           " max_duration_ms: " + std::to_string(max) + " } ";
  };
  // Only the first four blocks are looked at. A later block of the same type replaces the earlier
  // one: cold with 9 and 0x100 gives a total of 2304. A type is kept only on an exact,
  // case-sensitive name, and an unknown type is dropped without an error. A cold block without its
  // Max line runs on into the warm block, takes warm's Max of 0x2bc (700) and swallows warm's
  // block. A counter of 17 significant hex digits overflows 64 bits and drops only its item, while
  // leading zeros do not count toward that length.
  RunCases({
      {"four kinds",
       kBootDurationFile,
       cold + partial + warm + dump,
       "modem_boot_duration { " + item("cold_boot", "cold boot", 1, 0x5dc) +
           item("partial_reset_boot", "partial reset boot", 2, 0x320) +
           item("warm_reset_boot", "warm reset boot", 3, 0x2bc) +
           item("dump_boot", "dump boot", 1, 0x1388) + "}",
       {}},
      {"five blocks: the fifth is never looked at",
       kBootDurationFile,
       cold + partial + warm + BootBlock("cold boot", 9, 0x100) + dump,
       "modem_boot_duration { " + item("cold_boot", "cold boot", 9, 0x100) +
           item("partial_reset_boot", "partial reset boot", 2, 0x320) +
           item("warm_reset_boot", "warm reset boot", 3, 0x2bc) + "}",
       {}},
      {"a duplicate: the later one wins",
       kBootDurationFile,
       cold + BootBlock("cold boot", 4, 0x10),
       "modem_boot_duration { " + item("cold_boot", "cold boot", 4, 0x10) + "}",
       {}},
      {"a type differing in case is dropped silently",
       kBootDurationFile,
       BootBlock("Cold boot", 1, 0x10) + warm,
       "modem_boot_duration { " + item("warm_reset_boot", "warm reset boot", 3, 0x2bc) + "}",
       {}},
      {"a missing Max line takes the next block's",
       kBootDurationFile,
       BootBlock("cold boot", 1, 0x5dc, /*with_max=*/false) + warm + dump,
       "modem_boot_duration { cold_boot { boot_type: \"cold boot\" success_count: 1 "
       "total_duration_ms: 1500 average_duration_ms: 1500 max_duration_ms: 700 } " +
           item("dump_boot", "dump boot", 1, 0x1388) + "}",
       {}},
      {"an over-long counter drops only its item",
       kBootDurationFile,
       cold +
           "Boot type: warm reset boot\nCumulative success count: 0x10000000000000000\n"
           "Cumulative fail count: 0x0\nCumulative duration msec: 0x0\n"
           "Average duration msec: 0x0\nMax duration msec: 0x0\n" +
           dump,
       "modem_boot_duration { " + item("cold_boot", "cold boot", 1, 0x5dc) +
           item("dump_boot", "dump boot", 1, 0x1388) + "}",
       {"failed to parse_modem_boot_info_item: ConversionError(Overflow "
        "\"10000000000000000\")"}},
      {"leading zeros are no overflow",
       kBootDurationFile,
       "Boot type: dump boot\nCumulative success count: 0x00000000000000000000ffffffffffffffff\n"
       "Cumulative fail count: 0x0\nCumulative duration msec: 0x0\n"
       "Average duration msec: 0x0\nMax duration msec: 0x0\n",
       "modem_boot_duration { dump_boot { boot_type: \"dump boot\" "
       "success_count: 18446744073709551615 } }",
       {}},
      {"no block at all: present and empty",
       kBootDurationFile,
       "no boot recorded\n",
       "modem_boot_duration { }",
       {}},
  });
}

TEST(KernelMetricsCollectorTest, WakeupCounts) {
  // The first line, NETWORK[0], sets neither id nor id_index, because 0 is the default and text
  // format leaves it out.
  const std::string item_text =
      "items { id_name: \"NETWORK\" count: 10 } "
      "items { id: WAKEUP_SOURCE_ID_GNSS id_name: \"GNSS\" id_index: 1 count: 20 } "
      "items { id: WAKEUP_SOURCE_ID_LOG id_name: \"LOG\" id_index: 2 count: 30 } "
      "items { id: WAKEUP_SOURCE_ID_CONTROL id_name: \"CONTROL\" id_index: 3 count: 40 } "
      "items { id: WAKEUP_SOURCE_ID_MISC id_name: \"MISC\" id_index: 4 count: 50 }";
  const std::string not_five =
      "failed in get_modem_wakeup_ap_info(), error: \"ModemWakeupApInfo parsing error!\"";
  // Exactly five matches are used: a sixth is ignored, and four fail the section. An index without
  // a known name still sets id to that number, with an empty id_name. Unlike a boot item, one
  // overflowing count fails the whole section.
  RunCases({
      {"five entries",
       kWakeupApFile,
       WakeupLines(5),
       "modem_wakeup_ap_info { " + item_text + " }",
       {}},
      {"six entries: the sixth is ignored",
       kWakeupApFile,
       WakeupLines(6),
       "modem_wakeup_ap_info { " + item_text + " }",
       {}},
      {"four entries fail", kWakeupApFile, WakeupLines(4), "", {not_five}},
      {"an empty name and an index without a name",
       kWakeupApFile,
       "wakeup source: [12], count 7\n" + WakeupLines(4),
       "modem_wakeup_ap_info { items { id: 12 id_index: 12 count: 7 } "
       "items { id_name: \"NETWORK\" count: 10 } "
       "items { id: WAKEUP_SOURCE_ID_GNSS id_name: \"GNSS\" id_index: 1 count: 20 } "
       "items { id: WAKEUP_SOURCE_ID_LOG id_name: \"LOG\" id_index: 2 count: 30 } "
       "items { id: WAKEUP_SOURCE_ID_CONTROL id_name: \"CONTROL\" id_index: 3 count: 40 } }",
       {}},
      {"a count above 64 bits fails the section",
       kWakeupApFile,
       "wakeup source: NETWORK[0], count 18446744073709551616\n" + WakeupLines(4),
       "",
       {"failed in get_modem_wakeup_ap_info(), error: ConversionError(Overflow "
        "\"18446744073709551616\")"}},
  });
}

TEST(KernelMetricsCollectorTest, LinkState) {
  // The first number found is the state. An unnamed state such as 8 keeps the section but logs the
  // enum error. A value above the int32 maximum, or no digits at all, fails the section.
  RunCases({
      {"a named state",
       kLinkStateFile,
       "current link state: 3 (L11)\n",
       "pcie_link_state_info { link_state: L11 link_state_name: \"L11\" link_state_index: 3 }",
       {}},
      {"state 8 has no name",
       kLinkStateFile,
       "8\n",
       "pcie_link_state_info { link_state: 8 link_state_name: \"Unknown Enum\" "
       "link_state_index: 8 }",
       {"enum name parsing error! error:8"}},
      {"a value above int32",
       kLinkStateFile,
       "2147483648\n",
       "",
       {"failed in get_pcie_link_state_info(), error: ConversionError(Overflow "
        "\"2147483648\")"}},
      {"no number",
       kLinkStateFile,
       "unknown\n",
       "",
       {"failed in get_pcie_link_state_info(), error: \"PcieLinkStateInfo parsing error!\""}},
  });
}

TEST(KernelMetricsCollectorTest, LinkSpeed) {
  const std::string gens =
      "speed_infos { count: 1 duration_ms: 1000 link_speed: GEN1 link_speed_name: \"GEN1\" "
      "link_speed_index: 1 } "
      "speed_infos { count: 2 duration_ms: 2000 link_speed: GEN2 link_speed_name: \"GEN2\" "
      "link_speed_index: 2 } "
      "speed_infos { count: 3 duration_ms: 3000 link_speed: GEN3 link_speed_name: \"GEN3\" "
      "link_speed_index: 3 } "
      "speed_infos { count: 4 duration_ms: 4000 link_speed: GEN4 link_speed_name: \"GEN4\" "
      "link_speed_index: 4 }";
  // LinkDuration writes the given speed line and n generation lines. Without a line break after
  // the speed, the speed pattern finds nothing and the section fails. An unnamed speed 7 is kept
  // with "Unknown Enum", and three generation lines give the DurationInfo error.
  RunCases({
      {"speed and four generations",
       kLinkDurationFile,
       LinkDuration("3", 4),
       "pcie_gen_duration_info { link_speed: GEN3 link_speed_name: \"GEN3\" "
       "link_speed_index: 3 " +
           gens + " }",
       {}},
      {"no line break after the speed",
       kLinkDurationFile,
       GenLines(4) + "link_speed: GEN3",
       "",
       {"failed in get_pcie_gen_duration_info(), error: \"PcieGenDurationInfo parsing error!\""}},
      {"an unnamed speed keeps the section",
       kLinkDurationFile,
       LinkDuration("7", 4),
       "pcie_gen_duration_info { link_speed: 7 link_speed_name: \"Unknown Enum\" "
       "link_speed_index: 7 " +
           gens + " }",
       {"enum name parsing error! error:7"}},
      {"only three generations",
       kLinkDurationFile,
       LinkDuration("2", 3),
       "",
       {"failed in get_pcie_gen_duration_info(), error: \"DurationInfo parsing error!\""}},
  });
}

TEST(KernelMetricsCollectorTest, LinkStatistics) {
  RunCases({
      {"all five counters",
       kLinkStatsFile,
       kLinkStats,
       "pcie_link_stats_info { link_up_failure_count: 1 link_recovery_failure_count: 2 "
       "link_down_irq_count: 3 cmpl_timeout_irq_count: 4 link_up_time_avg: 45 }",
       {}},
      {"a counter missing",
       kLinkStatsFile,
       "link up failure count: 0x1\n",
       "",
       {"failed in get_pcie_link_stats_info(), error: \"PcieLinkStatsInfo parsing error!\""}},
  });
}

TEST(KernelMetricsCollectorTest, LinkUpDown) {
  // UpDownBlock(type, n) writes count n, duration 100n and last entry 7n, so 3 gives 300 and 21. A
  // "Down" block leaves link_down unset without an error. A second up block replaces the first,
  // and a single block fails the section.
  RunCases({
      {"up and down",
       kLinkUpDownFile,
       UpDownBlock("up", 3) + UpDownBlock("down", 2),
       "pcie_link_up_down_info { link_up { count: 3 duration_ms: 300 last_entry_ms: 21 } "
       "link_down { count: 2 duration_ms: 200 last_entry_ms: 14 } }",
       {}},
      {"Down is not down",
       kLinkUpDownFile,
       UpDownBlock("up", 3) + UpDownBlock("Down", 2),
       "pcie_link_up_down_info { link_up { count: 3 duration_ms: 300 last_entry_ms: 21 } }",
       {}},
      {"two ups: the second wins",
       kLinkUpDownFile,
       UpDownBlock("up", 3) + UpDownBlock("up", 5),
       "pcie_link_up_down_info { link_up { count: 5 duration_ms: 500 last_entry_ms: 35 } }",
       {}},
      {"one block",
       kLinkUpDownFile,
       UpDownBlock("up", 3),
       "",
       {"failed in get_pcie_link_up_down_info(), error: \"PcieLinkUpDownInfo parsing error!\""}},
  });
}

TEST(KernelMetricsCollectorTest, TextThatIsNotUtf8IsAFileError) {
  // The offset in the error is where the bad byte sits. The stray 0x80 follows the whole of
  // kLinkStats, so it lands at that text's length, 145. A valid two-byte "É" passes as text.
  RunCases({
      {"a stray continuation byte",
       kLinkStatsFile,
       std::string(kLinkStats) + "\x80\n",
       "",
       {"failed in get_pcie_link_stats_info(), error: FileError(/sys/kernel/norrel_metrics/"
        "modem/pcie_link_stats: invalid UTF-8 at byte 145)"}},
      {"an overlong encoding",
       kWakeupApFile,
       "\xc0\xaf" + WakeupLines(5),
       "",
       {"failed in get_modem_wakeup_ap_info(), error: FileError(/sys/kernel/norrel_metrics/"
        "modem/modem_wakeup_ap: invalid UTF-8 at byte 0)"}},
      {"valid UTF-8 is text",
       kLinkUpDownFile,
       "État:\n" + UpDownBlock("up", 1) + UpDownBlock("down", 1),
       "pcie_link_up_down_info { link_up { count: 1 duration_ms: 100 last_entry_ms: 7 } "
       "link_down { count: 1 duration_ms: 100 last_entry_ms: 7 } }",
       {}},
  });
}

TEST(KernelMetricsCollectorTest, MatchLimitIsASectionError) {
  // Blocks without their last line: every start tries every combination of the later lines
  // before giving up, far more than the match limit allows.
  std::string text;
  while (text.size() < 4000) text += BootBlock("cold boot", 1, 1, /*with_max=*/false);
  // The limit's error shows the search was cut short, however fast the machine.
  RunCases({
      {"catastrophic backtracking",
       kBootDurationFile,
       text,
       "",
       {"failed in get_modem_boot_duration(), error: MatchError(match limit exceeded)"}},
  });
}

// Five sections succeed and the up/down section fails, yet the bytes are still handed over, with
// that section absent. State 2 reads back as "L1".
TEST(KernelMetricsCollectorTest, WholeCollectionIsLoggedAndHandedOver) {
  corvane::testing::TempRoot root;
  root.WriteFile(kBootDurationFile, BootBlock("cold boot", 1, 0x5dc));
  root.WriteFile(kWakeupApFile, WakeupLines(5));
  root.WriteFile(kLinkStateFile, "2\n");
  root.WriteFile(kLinkDurationFile, LinkDuration("3", 4));
  root.WriteFile(kLinkStatsFile, kLinkStats);
  root.WriteFile(kLinkUpDownFile, UpDownBlock("up", 1));  // one block: section 6 fails
  LogCapture log;
  std::vector<uint8_t> handed;
  // The handler keeps only the bytes of its last call.
  EXPECT_TRUE(CollectKernelMetrics([&](std::vector<uint8_t> bytes) { handed = std::move(bytes); }));

  km::ModemKernelMetrics parsed;
  ASSERT_TRUE(parsed.ParseFromArray(handed.data(), static_cast<int>(handed.size())));
  EXPECT_TRUE(parsed.has_modem_boot_duration());
  EXPECT_EQ(parsed.modem_wakeup_ap_info().items_size(), 5);
  EXPECT_EQ(parsed.pcie_link_state_info().link_state_name(), "L1");
  EXPECT_EQ(parsed.pcie_gen_duration_info().speed_infos_size(), 4);
  EXPECT_EQ(parsed.pcie_link_stats_info().link_up_time_avg(), 45u);
  EXPECT_FALSE(parsed.has_pcie_link_up_down_info());

  const std::vector<std::string> info = Logged(log, INFO);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "------ print kernel metrics ------");
  // The text format, multi-line, two spaces per level, enum values by name.
  EXPECT_TRUE(
      info[1].starts_with("modem_boot_duration {\n  cold_boot {\n    boot_type: \"cold boot\"\n"))
      << info[1];
  EXPECT_NE(info[1].find("pcie_link_state_info {\n  link_state: L1\n  link_state_name: \"L1\"\n"),
            std::string::npos);
  // Parsing the logged dump back gives the same bytes that were handed over, so the dump loses
  // nothing.
  EXPECT_EQ(FromText(info[1]).SerializeAsString(), parsed.SerializeAsString());
  EXPECT_EQ(Containing(Logged(log, ERROR), "get_pcie_link_up_down_info").size(), 1u);
}

// Known values, including 7 in the link states, which is named "UNKNOWN", log nothing. Values
// without a name, such as 5 for speed or -1 for states, give "Unknown Enum" and log the value as
// an error.
TEST(KernelMetricsCollectorTest, EnumNames) {
  LogCapture log;
  EXPECT_EQ(parse_name_from_enum(4, MetricsEnum::kLinkStates), "L12");
  EXPECT_EQ(parse_name_from_enum(7, MetricsEnum::kLinkStates), "UNKNOWN");
  EXPECT_EQ(parse_name_from_enum(3, MetricsEnum::kLinkSpeed), "GEN3");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(parse_name_from_enum(5, MetricsEnum::kLinkSpeed), "Unknown Enum");
  EXPECT_EQ(parse_name_from_enum(-1, MetricsEnum::kLinkStates), "Unknown Enum");
  EXPECT_TRUE(log.Has(ERROR, Prefixed("enum name parsing error! error:5")));
  EXPECT_TRUE(log.Has(ERROR, Prefixed("enum name parsing error! error:-1")));
}

TEST(KernelMetricsCollectorTest, Conversions) {
  using Kind = MetricsError::ConversionKind;
  struct Case {
    std::string_view text;
    bool ok;
    const char* rendering;  // of the error
  };
  // Hex parsing takes either case, although the patterns only pass lowercase. The error kinds are:
  // Empty for "", InvalidDigit for a non-hex character, and Overflow once the value exceeds 16 f
  // digits.
  const Case hex[] = {
      {"ffffffffffffffff", true, ""},
      {"FFfF", true, ""},
      {"", false, "ConversionError(Empty \"\")"},
      {"1g", false, "ConversionError(InvalidDigit \"1g\")"},
      {"1ffffffffffffffff", false, "ConversionError(Overflow \"1ffffffffffffffff\")"}};
  for (const Case& c : hex) {
    auto result = ParseHexCounter(c.text);
    EXPECT_EQ(result.ok(), c.ok) << c.text;
    if (!result.ok()) {
      EXPECT_EQ(result.error().DebugString(), c.rendering);
    }
  }
  // A decimal index allows leading zeros but no sign, and stops at the int32 maximum. A decimal
  // count stops at the uint64 maximum.
  EXPECT_EQ(*ParseDecimalIndex("2147483647"), 2147483647);
  EXPECT_EQ(*ParseDecimalIndex("0002"), 2);
  EXPECT_FALSE(ParseDecimalIndex("-1").ok());
  EXPECT_FALSE(ParseDecimalIndex("2147483648").ok());
  EXPECT_EQ(*ParseDecimalCount("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(ParseDecimalCount("18446744073709551616").ok());
  // Outside text in a rendering cannot start a log line of its own.
  EXPECT_EQ(MetricsError::Conversion(Kind::kInvalidDigit, "1\n2").DebugString(),
            "ConversionError(InvalidDigit \"1\\n2\")");
}

// Pins each pattern's length in bytes. In the "(?x)" patterns white space is part of the text, so
// any edit, even to indentation, changes the count.
TEST(KernelMetricsCollectorTest, PatternsAsWritten) {
  const std::pair<const char*, size_t> patterns[] = {
      {kBootDurationPattern, 419}, {kWakeupPattern, 68},       {kLinkStatePattern, 14},
      {kLinkSpeedPattern, 43},     {kGenDurationPattern, 106}, {kLinkStatsPattern, 416},
      {kLinkUpDownPattern, 245}};
  for (const auto& [pattern, length] : patterns) EXPECT_EQ(strlen(pattern), length) << pattern;
}

}  // namespace
}  // namespace kernel_metrics_main
