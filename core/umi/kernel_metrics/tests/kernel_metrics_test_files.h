/*
 * Small inline builders produce text blocks that tests concatenate into driver-style input:
 * boot-type records, wakeup-source lines, per-generation link durations, link up/down blocks and a
 * fixed link-statistics block. Every number except the wakeup indices and counts goes through Hex
 * as lowercase hex with an 0x prefix. Values are derived from the arguments, so a test can compute
 * the results it expects to parse. For example, UpDownBlock with count 3 writes a cumulative
 * duration of 0x12c and a timestamp of 0x15.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Statistics files in the shape the modem driver writes them.
namespace kernel_metrics_main::testing {

// A 64-bit value is at most 16 hex digits plus the prefix, so 32 bytes always fit.
inline std::string Hex(uint64_t value) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

inline std::string BootBlock(std::string_view type, uint64_t success, uint64_t max,
                             bool with_max = true) {
  std::string text = "Boot type: " + std::string(type) + "\n";
  text += "Cumulative success count: " + Hex(success) + "\n";
  text += "Cumulative fail count: 0x0\n";
  // The cumulative duration is success times max and the average is max, so the block reads as if
  // every boot took max ms, with a fail count of zero; for example, success 2 and max 100 give
  // 0xc8 and 0x64.
  text += "Cumulative duration msec: " + Hex(success * max) + "\n";
  text += "Average duration msec: " + Hex(max) + "\n";
  // The Max duration line is the only optional line; with_max false leaves it out.
  if (with_max) text += "Max duration msec: " + Hex(max) + "\n";
  // Each block ends with an empty line that separates it from the next block.
  return text + "\n";
}

inline std::string WakeupLines(int count) {
  // Names repeat every six entries while the bracketed index keeps counting, and counts go 10, 20
  // and so on; i = 6 gives "NETWORK[6], count 70".
  static const char* const kNames[] = {"NETWORK", "GNSS", "LOG", "CONTROL", "MISC", "EXTRA"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "wakeup source: " + std::string(kNames[i % 6]) + "[" + std::to_string(i) + "], count " +
            std::to_string(10 * (i + 1)) + "\n";
  }
  return text;
}

inline std::string GenLines(int count) {
  std::string text;
  // Generations are numbered from 1, and Gen i has count i and duration 1000*i; for example, Gen2
  // gives 0x2 and 0x7d0.
  for (int i = 1; i <= count; ++i) {
    text += "Gen" + std::to_string(i) + ":\n\tcount: " + Hex(i) +
            "\n\tduration msec: " + Hex(1000 * i) + "\n";
  }
  return text;
}

inline std::string LinkDuration(std::string_view speed_digit, int gens) {
  // speed_digit is pasted after "GEN" as given, and gens lines follow.
  return "link_speed: GEN" + std::string(speed_digit) + "\n" + GenLines(gens);
}

inline std::string UpDownBlock(std::string_view type, uint64_t count) {
  return "Link " + std::string(type) + ":\n  Cumulative count: " + Hex(count) +
         "\n  Cumulative duration msec: " + Hex(count * 100) +
         "\n  Last entry timestamp msec: " + Hex(count * 7) + "\n";
}

inline const char* const kLinkStats =
    "link up failure count: 0x1\n"
    "link recovery failure count: 0x2\n"
    "link down irq count: 0x3\n"
    "link cmpl timeout irq count: 0x4\n"
    "link up average time: 0x2d\n";

}  // namespace kernel_metrics_main::testing
