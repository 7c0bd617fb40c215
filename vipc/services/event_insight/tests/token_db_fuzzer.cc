// Arbitrary bytes as the token database file, and as a message to detokenize with it.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"

namespace {

const std::string& DatabasePath() {
  static const std::string path = [] {
    char name[] = "/tmp/token_db_fuzzer.XXXXXX";
    const android::base::unique_fd file(mkstemp(name));  // only its name is wanted
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  // The first byte splits the input: that many bytes (from the end) are the message.
  const size_t message_size = size > 0 ? std::min<size_t>(data[0], size - 1) : 0;
  const uint8_t* database = size > 0 ? data + 1 : data;
  const size_t database_size = size > 0 ? size - 1 - message_size : 0;
  const pw::ConstByteSpan message(reinterpret_cast<const std::byte*>(database + database_size),
                                  message_size);

  vems::event_insight::Detokenizer::IsAcceptable(
      pw::ConstByteSpan(reinterpret_cast<const std::byte*>(database), database_size));
  FILE* file = fopen(DatabasePath().c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(database, 1, database_size, file);
  fclose(file);
  vems::event_insight::Detokenizer detokenizer(DatabasePath());
  const pw::Result<std::string> text = detokenizer.Detokenize(message);
  if (text.ok() && !detokenizer.loaded()) __builtin_trap();
  return 0;
}
