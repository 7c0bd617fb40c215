// The property service's request decoding over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/property/proto/property.pb.h"

// The int casts match the one the service uses when it parses a request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::property::GetRequest get;
  get.ParseFromArray(data, static_cast<int>(size));
  vems::property::SetRequest set;
  // A GetRequest is only parsed. A SetRequest that parses must also serialize again, or the fuzzer
  // traps.
  if (set.ParseFromArray(data, static_cast<int>(size))) {
    std::string again;
    if (!set.SerializeToString(&again)) __builtin_trap();
  }
  return 0;
}
