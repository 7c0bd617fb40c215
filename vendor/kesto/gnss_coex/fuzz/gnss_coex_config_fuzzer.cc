// The GNSS blanking CSV parser and the record encoding over arbitrary text.
#include <android-base/logging.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane_platform/kesto/gnss_coex.h"

// Feeds arbitrary bytes to the parser as text, then encodes every record it accepts, so both run
// over the same input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser raises the log threshold once per process, so the ERROR lines that
  // refused input produces do not flood the run.
  static const bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  const norrel_modem::kesto::GnssCoexConfig config = norrel_modem::kesto::ParseGnssCoexConfig(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Folding the header and every encoded byte into a sum gives the results a use.
  unsigned sum = static_cast<uint16_t>(config.header);
  for (const auto& record : config.records) {
    for (uint8_t byte : norrel_modem::kesto::EncodeGnssBlankingRecord(record)) sum += byte;
  }
  (void)sum;
  return 0;
}
