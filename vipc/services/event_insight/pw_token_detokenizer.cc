#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"

#include <android-base/logging.h>
#include <endian.h>

#include <cstring>
#include <span>

#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_tokenizer/token_database.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::event_insight {
namespace {

constexpr char kMagic[8] = {'T', 'O', 'K', 'E', 'N', 'S', '\0', '\0'};

}  // namespace

bool Detokenizer::IsAcceptable(pw::ConstByteSpan bytes) {
  if (bytes.size() < pw::tokenizer::TokenDatabase::kHeaderSize ||
      std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
    return false;
  }
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 8, sizeof(count));
  count = le32toh(count);
  // In 64 bits: a count near 2^32 must not wrap the table size into something small.
  const uint64_t strings_offset = uint64_t{pw::tokenizer::TokenDatabase::kHeaderSize} +
                                  uint64_t{pw::tokenizer::TokenDatabase::kEntrySize} * count;
  if (bytes.size() < strings_offset) return false;
  uint64_t terminators = 0;
  for (size_t i = static_cast<size_t>(strings_offset); i < bytes.size() && terminators < count;
       ++i) {
    if (bytes[i] == std::byte{0}) ++terminators;
  }
  return terminators >= count;
}

Detokenizer::Detokenizer(std::string_view path) {
  const std::string file(path);
  // Anything but a regular file, a link out of its folder or a file past the bound cannot be
  // opened; it is refused at once rather than holding the reading thread.
  std::string text;
  if (!norrel_modem::corvane_platform_core::ReadHostFile(
          file, kTokenDatabaseBound, &text,
          norrel_modem::corvane_platform_core::LinkPolicy::kBeneath)) {
    LOG(ERROR) << "[TEA] Couldn't open file: " << file;
    LOG(ERROR) << "[TEA] Couldn't read from file: " << file;
    return;
  }
  const pw::ConstByteSpan bytes = std::as_bytes(std::span(text));
  if (!IsAcceptable(bytes)) return;
  const pw::tokenizer::TokenDatabase database = pw::tokenizer::TokenDatabase::Create(bytes);
  if (!database.ok()) return;  // the library's own check agrees with the one above
  loaded_ = true;
  LOG(DEBUG) << "[Event Insight] Successfully got token database";
  // The library copies every entry with its date removed; the file's bytes go here.
  detokenizer_.emplace(database);
}

pw::Result<std::string> Detokenizer::Detokenize(pw::ConstByteSpan encoded_message) const {
  if (!loaded_ || !detokenizer_) return pw::Status::FailedPrecondition();
  const pw::tokenizer::DetokenizedString result = detokenizer_->Detokenize(encoded_message);
  if (!result.ok()) return pw::Status::FailedPrecondition();
  return result.BestString();
}

}  // namespace vems::event_insight

namespace vems::mint {

const event_insight::Detokenizer& GetTraceDetokenizer() {
  static const pw::NoDestructor<event_insight::Detokenizer> detokenizer(
      corvane::RootPath(event_insight::kTokenDatabasePath));
  return *detokenizer;
}

}  // namespace vems::mint
