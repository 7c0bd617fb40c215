// The temperature service's request decoding over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/vtemperature/proto/vtemperature.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::vtemperature::ModemTemperatureSetRequest request;
  // Only bytes that parse completely are looked at further.
  if (request.ParseFromArray(data, static_cast<int>(size))) {
    int64_t sum = 0;
    for (const auto& sensor : request.sensors()) {
      // Reading every field of every sensor exercises the accessors; sum is discarded.
      sum ^= sensor.index() ^ sensor.temperature() ^ (sensor.window_changed() ? 1 : 0);
    }
    (void)sum;
  }
  return 0;
}
