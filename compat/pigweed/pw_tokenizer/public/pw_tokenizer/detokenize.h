// Turns tokenized messages (a little-endian 32-bit token followed by the encoded arguments) back
// into text with the strings of a token database:
//
//   std::vector<std::byte> bytes = ReadWholeFile(path);
//   pw::tokenizer::Detokenizer detokenizer(pw::tokenizer::TokenDatabase::Create(bytes));
//   pw::tokenizer::DetokenizedString result = detokenizer.Detokenize(message);
//   if (result.ok()) Use(result.BestString());
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pw_bytes/span.h"
#include "pw_tokenizer/internal/decode.h"
#include "pw_tokenizer/token_database.h"

namespace pw::tokenizer {

// The domain of every entry of a binary token database.
inline constexpr std::string_view kDefaultDomain = "";

// A format string and its date removed.
using TokenizedStringEntry = std::pair<FormatString, uint32_t>;

// One message decoded with every string its token maps to, best match first.
class DetokenizedString {
 public:
  DetokenizedString() = default;

  DetokenizedString(uint32_t token, span<const TokenizedStringEntry> entries,
                    ConstByteSpan arguments);

  // Exactly one candidate decoded every argument and used every byte.
  bool ok() const;

  const std::optional<uint32_t>& token() const { return token_; }

  // Candidates ranked by decoding quality, then by date removed (newest first).
  const std::vector<DecodedFormatString>& matches() const { return matches_; }

  // The best candidate's text; empty if the token is unknown.
  std::string BestString() const;

  // The best candidate's text with error markers for arguments that failed, or a marker naming the
  // unknown token.
  std::string BestStringWithErrors() const;

 private:
  std::optional<uint32_t> token_;
  std::vector<DecodedFormatString> matches_;
};

class Detokenizer {
 public:
  // Copies every entry of the database; the database's bytes need not outlive the detokenizer. An
  // invalid database gives a detokenizer that knows no token.
  explicit Detokenizer(const TokenDatabase& database);

  // Decodes one message. Input shorter than a token is zero-padded (tokens of messages without
  // arguments may be sent short). Nested tokens inside string arguments are left as they are.
  DetokenizedString Detokenize(ConstByteSpan encoded,
                               std::string_view domain = kDefaultDomain) const;

  DetokenizedString Detokenize(std::string_view encoded,
                               std::string_view domain = kDefaultDomain) const {
    return Detokenize(as_bytes(span<const char>(encoded.data(), encoded.size())), domain);
  }

  DetokenizedString Detokenize(const void* encoded, size_t size_bytes,
                               std::string_view domain = kDefaultDomain) const {
    return Detokenize(ConstByteSpan(static_cast<const std::byte*>(encoded), size_bytes), domain);
  }

  // Token to its distinct strings, in database order.
  const std::unordered_map<uint32_t, std::vector<TokenizedStringEntry>>& database() const {
    return database_;
  }

 private:
  std::unordered_map<uint32_t, std::vector<TokenizedStringEntry>> database_;
};

}  // namespace pw::tokenizer
