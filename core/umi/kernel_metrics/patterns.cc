// The patterns of the statistics files. Their text is fixed by the files' format: the "(?x)" ones
// ignore their own white space (line breaks and indentation), "\ " is a literal space.
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

namespace kernel_metrics_main {

// Matches one boot record. The type is the rest of its line, and each counter is found after a
// lazy skip, so a block missing a label takes that label from a later block. Counters are
// lowercase hex only.
const char* const kBootDurationPattern = R"re((?x)
        Boot\ type:\ (?P<boot_type>.*)[\s\S]*?
        Cumulative\ success\ count:\ 0x(?P<success_count>[0-9a-f]+)[\s\S]*?
        Cumulative\ fail\ count:\ 0x(?P<fail_count>[0-9a-f]+)[\s\S]*?
        Cumulative\ duration\ msec:\ 0x(?P<total_duration_ms>[0-9a-f]+)[\s\S]*?
        Average\ duration\ msec:\ 0x(?P<average_duration_ms>[0-9a-f]+)[\s\S]*?
        Max\ duration\ msec:\ 0x(?P<max_duration_ms>[0-9a-f]+))re";

// The name may be empty (\w*); the index and count are decimal.
const char* const kWakeupPattern =
    R"re(wakeup source: (?P<name>\w*)\[(?P<index>\d+)\], count (?P<count>\d+))re";

// Matches the first run of digits anywhere in the text, so "current link state: 3 (L11)" gives 3.
const char* const kLinkStatePattern = R"re((?P<index>\d+))re";

// Only one digit is taken, and a line break must follow it.
const char* const kLinkSpeedPattern = R"re(link_speed:\s*GEN(?P<link_speed_index>\d)\n)re";

// Matches one generation line; its two counters are lowercase hex.
const char* const kGenDurationPattern =
    R"re(Gen(?P<link_speed_index>\d):\s+count: 0x(?P<count>[a-f0-9]+)\s+duration msec: 0x(?P<duration_ms>[a-f0-9]+))re";

// The five counters must appear in this order, with anything in between.
const char* const kLinkStatsPattern = R"re((?x)
        link\ up\ failure\ count:\ 0x(?P<link_up_failure_count>[a-f0-9]+)[\s\S]*?
        link\ recovery\ failure\ count:\ 0x(?P<link_recovery_failure_count>[a-f0-9]+)[\s\S]*?
        link\ down\ irq\ count:\ 0x(?P<link_down_irq_count>[a-f0-9]+)[\s\S]*?
        link\ cmpl\ timeout\ irq\ count:\ 0x(?P<cmpl_timeout_irq_count>[a-f0-9]+)[\s\S]*?
        link\ up\ average\ time:\ 0x(?P<link_up_time_avg>[a-f0-9]+))re";

// link_type is matched as written, so "Down" is a different type from "down". The trailing lazy
// [\s\S]*? ends the pattern and so matches nothing.
const char* const kLinkUpDownPattern = R"re((?x)
        Link\ (?P<link_type>\w+):
        \s+Cumulative\ count:\s+0x(?P<count>[a-f0-9]+)
        \s+Cumulative\ duration\ msec:\s+0x(?P<duration_ms>[a-f0-9]+)
        \s+Last\ entry\ timestamp\ msec:\s+0x(?P<last_entry_ms>[a-f0-9]+)[\s\S]*?)re";

}  // namespace kernel_metrics_main
