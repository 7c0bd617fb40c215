#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"

namespace kernel_metrics_main {

// Backtracking steps one match may take. The statistics files are a page at most and a good match
// needs a few thousand; this bounds what a malformed file can cost.
inline constexpr uint32_t kMatchLimit = 1'000'000;

class CompiledPattern;

// One match: the named groups' text, viewed in the subject.
class PatternMatch {
 public:
  // The group's text; empty when the group did not take part or has no such name.
  std::string_view Group(const char* name) const;

 private:
  friend class CompiledPattern;
  std::shared_ptr<pcre2_code> code_;  // for the group names
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> groups_;  // group 0 is the whole match
};

// A PCRE2 pattern in UTF mode (line breaks are LF), with the leftmost-first backtracking
// semantics the patterns are written for.
class CompiledPattern {
 public:
  static MetricsResult<CompiledPattern> Compile(const char* pattern,
                                                uint32_t match_limit = kMatchLimit);

  // Successive non-overlapping matches from the start of `text`, at most `max_matches` of them;
  // no search is made past the last one wanted.
  MetricsResult<std::vector<PatternMatch>> Matches(std::string_view text, size_t max_matches) const;

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  struct ContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
  };

  std::shared_ptr<pcre2_code> code_;
  std::shared_ptr<pcre2_match_context> context_;
};

// The boot-duration match as one item; a counter that does not convert fails the item.
MetricsResult<kernel_metrics_proto::ModemBootDuration_ModemBootInfoItem> parse_modem_boot_info_item(
    const PatternMatch& match);

}  // namespace kernel_metrics_main
