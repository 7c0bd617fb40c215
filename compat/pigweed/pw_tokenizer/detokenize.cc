#include "pw_tokenizer/detokenize.h"

#include <algorithm>
#include <cstdio>

namespace pw::tokenizer {
namespace {

constexpr size_t kTokenSize = sizeof(uint32_t);

// Domains are compared without whitespace, as the tokenizer stores them.
bool IsDefaultDomain(std::string_view domain) {
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Whether `a` should be shown rather than `b`.
bool IsBetter(const DecodedFormatString& a, uint32_t a_removed, const DecodedFormatString& b,
              uint32_t b_removed) {
  if (a.ok() != b.ok()) {
    return a.ok();
  }
  if ((a.remaining_bytes() == 0) != (b.remaining_bytes() == 0)) {
    return a.remaining_bytes() == 0;
  }
  if (a.decoding_errors() != b.decoding_errors()) {
    return a.decoding_errors() < b.decoding_errors();
  }
  if (a.argument_count() != b.argument_count()) {
    return a.argument_count() > b.argument_count();
  }
  return a_removed > b_removed;  // "never removed" is the largest date
}

struct EntryKey {
  uint32_t token;
  std::string_view text;
  bool operator==(const EntryKey&) const = default;
};

struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const {
    return std::hash<std::string_view>()(key.text) ^ (size_t{key.token} * 0x9E3779B97F4A7C15u);
  }
};

}  // namespace

DetokenizedString::DetokenizedString(uint32_t token, span<const TokenizedStringEntry> entries,
                                     ConstByteSpan arguments)
    : token_(token) {
  // One candidate, the usual case, needs no ranking (a stable sort allocates even for one).
  if (entries.size() == 1) {
    matches_.push_back(entries[0].first.Format(arguments));
    return;
  }
  std::vector<std::pair<DecodedFormatString, uint32_t>> results;
  results.reserve(entries.size());
  for (const TokenizedStringEntry& entry : entries) {
    results.emplace_back(entry.first.Format(arguments), entry.second);
  }
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return IsBetter(a.first, a.second, b.first, b.second);
  });
  matches_.reserve(results.size());
  for (auto& result : results) {
    matches_.push_back(std::move(result.first));
  }
}

bool DetokenizedString::ok() const {
  // A second candidate that also decodes cleanly makes the result ambiguous.
  return !matches_.empty() && matches_[0].ok() && (matches_.size() == 1 || !matches_[1].ok());
}

std::string DetokenizedString::BestString() const {
  return matches_.empty() ? std::string() : matches_[0].value();
}

std::string DetokenizedString::BestStringWithErrors() const {
  if (!matches_.empty()) {
    return matches_[0].value_with_errors();
  }
  if (!token_.has_value()) {
    return std::string();
  }
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(*token_));
  std::string text(kArgDecodingErrorPrefix);
  text.append("unknown token ").append(hex).append(kArgDecodingErrorSuffix);
  return text;
}

Detokenizer::Detokenizer(const TokenDatabase& database) {
  // The same string listed twice under one token is one candidate, not an ambiguity; it keeps its
  // newest date. Looked up by hash so that a large database loads in linear time.
  std::unordered_map<EntryKey, size_t, EntryKeyHash> seen;
  for (const TokenDatabase::Entry& entry : database) {
    std::vector<TokenizedStringEntry>& strings = database_[entry.token];
    const EntryKey key{entry.token, std::string_view(entry.string)};
    const auto [position, inserted] = seen.try_emplace(key, strings.size());
    if (inserted) {
      strings.emplace_back(FormatString(key.text), entry.date_removed);
    } else {
      uint32_t& date_removed = strings[position->second].second;
      date_removed = std::max(date_removed, entry.date_removed);
    }
  }
}

DetokenizedString Detokenizer::Detokenize(ConstByteSpan encoded, std::string_view domain) const {
  if (encoded.empty()) {
    return DetokenizedString();
  }
  uint32_t token = 0;
  const size_t token_bytes = std::min(encoded.size(), kTokenSize);
  for (size_t i = 0; i < token_bytes; ++i) {
    token |= static_cast<uint32_t>(encoded[i]) << (8 * i);
  }
  const ConstByteSpan arguments = encoded.subspan(token_bytes);

  if (!IsDefaultDomain(domain)) {
    return DetokenizedString(token, {}, arguments);  // binary databases hold one domain only
  }
  const auto found = database_.find(token);
  if (found == database_.end()) {
    return DetokenizedString(token, {}, arguments);
  }
  return DetokenizedString(token, found->second, arguments);
}

}  // namespace pw::tokenizer
