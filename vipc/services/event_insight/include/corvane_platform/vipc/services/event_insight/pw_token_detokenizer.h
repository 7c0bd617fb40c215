#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_tokenizer/detokenize.h"

namespace vems::event_insight {

// The modem's token database, shipped with the modem image.
inline constexpr char kTokenDatabasePath[] = "/mnt/vendor/modem_img/images/default/pw_token_db";
// The largest database read: a modem image's database is a few MiB (some 100 000 entries of 8
// bytes and their strings); 64 MiB leaves it ample room while a planted huge file is refused.
inline constexpr std::size_t kTokenDatabaseBound = std::size_t{64} << 20;

// Turns the modem's tokenized events back into text with a binary token database read once, at
// construction.
class Detokenizer {
 public:
  // `path` is the file as the process opens it (the root already applied).
  explicit Detokenizer(std::string_view path);

  // The database was read and accepted.
  bool loaded() const { return loaded_; }

  // The text of one encoded message (token and arguments), or FAILED_PRECONDITION when no database
  // was accepted or the message has no single good match.
  pw::Result<std::string> Detokenize(pw::ConstByteSpan encoded_message) const;

  // Whether `bytes` would be accepted as a database: the full header with its magic, room for every
  // entry the header counts (checked in 64 bits), and one NUL-terminated string per entry.
  static bool IsAcceptable(pw::ConstByteSpan bytes);

 private:
  bool loaded_ = false;
  std::optional<pw::tokenizer::Detokenizer> detokenizer_;
};

}  // namespace vems::event_insight

namespace vems::mint {

// The RPC path's detokenizer over the database below the root, built on first use, never rebuilt.
const event_insight::Detokenizer& GetTraceDetokenizer();

}  // namespace vems::mint
