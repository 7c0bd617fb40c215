// "modem_stat.conf" is a file anyone with write access to the radio data folder can change.
#include <android-base/logging.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  android::base::SetMinimumLogSeverity(android::base::FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vems::modem_stat::ParseModuleList(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
