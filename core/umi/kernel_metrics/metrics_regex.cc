/*
 * Wraps PCRE2 for the metrics parsers. Compile builds a UTF-mode pattern with LF line breaks, plus
 * a match context that carries a backtracking limit. Matches runs the pattern again and again over
 * a text and copies each match's offset pairs into a PatternMatch. Each PatternMatch shares the
 * compiled code, which Group needs to turn a name into a group number. A match only views its
 * subject, so the text must outlive the matches. Failures come back as MetricsError values that
 * carry PCRE2's own message.
 */
#include "metrics_regex.h"

#include <array>

namespace kernel_metrics_main {
namespace {

std::string Pcre2Message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  // A negative result, such as for an unknown code, falls back to the numeric text.
  const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
}

// Length of the UTF-8 character that starts at text[i] (1 for anything unexpected).
size_t CharLength(std::string_view text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string_view PatternMatch::Group(const char* name) const {
  // A default-constructed match has no code, so it has no groups either.
  if (code_ == nullptr) return {};
  const int number =
      pcre2_substring_number_from_name(code_.get(), reinterpret_cast<PCRE2_SPTR>(name));
  // An unknown name gives a negative number; a number beyond the stored pairs is treated the same
  // way.
  if (number < 0 || static_cast<size_t>(number) >= groups_.size()) return {};
  const auto [start, end] = groups_[static_cast<size_t>(number)];
  // A group that did not take part has both offsets set to PCRE2_UNSET.
  if (start == PCRE2_UNSET || end < start) return {};
  return subject_.substr(start, end - start);
}

MetricsResult<CompiledPattern> CompiledPattern::Compile(const char* pattern, uint32_t match_limit) {
  std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> compile_context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (compile_context == nullptr) return MetricsError::Pattern(0, "out of memory");
  // The compile context exists only to make LF the line break that the patterns' \n and line
  // anchors see.
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF, &error_code, &error_offset, compile_context.get());
  // error_offset is the position in the pattern where compiling stopped.
  if (code == nullptr) return MetricsError::Pattern(error_offset, Pcre2Message(error_code));

  CompiledPattern compiled;
  // The shared owners let copies of this pattern, and every PatternMatch, use one compiled code.
  compiled.code_.reset(code, CodeFree{});
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) return MetricsError::Pattern(0, "out of memory");
  compiled.context_.reset(context, ContextFree{});
  // The limit applies to every pcre2_match that uses this context. Going past it returns an error
  // that Matches reports, and the tests see it as "MatchError(match limit exceeded)".
  pcre2_set_match_limit(context, match_limit);
  return compiled;
}

MetricsResult<std::vector<PatternMatch>> CompiledPattern::Matches(std::string_view text,
                                                                  size_t max_matches) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
  if (data == nullptr) return MetricsError::Match("out of memory");

  std::vector<PatternMatch> matches;
  size_t offset = 0;
  // Allowing offset to equal the size lets an empty match at the very end be found once.
  while (matches.size() < max_matches && offset <= text.size()) {
    // The subject's UTF-8 is checked on every call: the text is never trusted to be valid.
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               offset, 0, data.get(), context_.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // Any other error, for example invalid UTF-8 or the match limit, fails the whole call and
    // discards the matches already found.
    if (rc < 0) return MetricsError::Match(Pcre2Message(rc));

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    PatternMatch match;
    match.code_ = code_;
    match.subject_ = text;
    // The pairs are copied out because the next pcre2_match overwrites the ovector.
    for (uint32_t i = 0; i < pairs; ++i)
      match.groups_.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    matches.push_back(std::move(match));
    // An empty match would be found again at the same place: step over one character.
    offset = end > start ? end : end + (end < text.size() ? CharLength(text, end) : 1);
  }
  return matches;
}

}  // namespace kernel_metrics_main
