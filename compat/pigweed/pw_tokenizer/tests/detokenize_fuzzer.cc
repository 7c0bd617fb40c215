// Feeds arbitrary bytes to the token database reader and the detokenizer. The input is split in
// two: a database (whose strings become format strings) and a message decoded against it, so the
// fuzzer explores both malformed databases and hostile format strings with hostile arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pw_tokenizer/detokenize.h"
#include "pw_tokenizer/token_database.h"

namespace {

using pw::tokenizer::Detokenizer;
using pw::tokenizer::TokenDatabase;

void Exercise(const Detokenizer& detokenizer, pw::ConstByteSpan message) {
  const pw::tokenizer::DetokenizedString result = detokenizer.Detokenize(message);
  const std::string best = result.BestString();
  const std::string with_errors = result.BestStringWithErrors();
  if (result.ok() && result.matches().empty()) {
    __builtin_trap();  // ok() promises a match
  }
  (void)best;
  (void)with_errors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // First byte: how much of the rest is the message (taken from the end).
  const size_t message_size = std::min<size_t>(data[0], size - 1);
  const pw::ConstByteSpan rest(reinterpret_cast<const std::byte*>(data + 1), size - 1);
  const pw::ConstByteSpan database_bytes = rest.first(rest.size() - message_size);
  const pw::ConstByteSpan message = rest.last(message_size);

  // The raw input as a database, as read from a file.
  const TokenDatabase database = TokenDatabase::Create(database_bytes);
  size_t count = 0;
  for (const TokenDatabase::Entry& entry : database) {
    count += std::strlen(entry.string) > 0 ? 1 : 0;
  }
  (void)count;
  Exercise(Detokenizer(database), message);

  // The database part read as format strings that surely load: the header is made valid, so the
  // fuzzer spends its time on format strings and arguments. Each NUL-separated piece becomes an
  // entry whose token is the first four bytes of the message.
  std::string built("TOKENS\0\0", 8);
  std::string strings(reinterpret_cast<const char*>(database_bytes.data()), database_bytes.size());
  strings.push_back('\0');
  uint32_t entries = 0;
  for (char c : strings) {
    entries += c == '\0' ? 1 : 0;
  }
  uint32_t token = 0;
  for (size_t i = 0; i < message.size() && i < 4; ++i) {
    token |= static_cast<uint32_t>(message[i]) << (8 * i);
  }
  auto append32 = [&built](uint32_t value) {
    for (int i = 0; i < 4; ++i) built.push_back(static_cast<char>(value >> (8 * i)));
  };
  append32(entries);
  append32(0);
  for (uint32_t i = 0; i < entries; ++i) {
    append32(token);
    append32(i % 2 == 0 ? TokenDatabase::kDateRemovedNever : i);
  }
  built.append(strings);
  const TokenDatabase formats = TokenDatabase::Create(built);
  if (!formats.ok()) {
    __builtin_trap();  // a well-formed database must be accepted
  }
  Exercise(Detokenizer(formats), message);
  return 0;
}
