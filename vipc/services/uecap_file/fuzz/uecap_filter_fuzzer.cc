// The filter over what the modem controls (the payload) and what a file in the OTA directory
// holds. The first byte splits the input: that many bytes (at most the request's bound) are the
// payload, the rest the file.
#include <android-base/logging.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane_platform/vipc/services/uecap_file/uecap_file.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_processor.h"

namespace {

void Setup() {
  static const bool done = [] {
    // The filtered copy lands in a private root; one whose directory is missing fails at once.
    char dir[] = "/tmp/uecap_filter_fuzzer.XXXXXX";
    if (mkdtemp(dir) != nullptr) setenv("CORVANE_ROOT", dir, 1);
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  const size_t payload_size =
      std::min<size_t>({data[0], size - 1, vems::uecap_file::kMaxUecapPayloadSize});
  const auto* bytes = reinterpret_cast<const std::byte*>(data + 1);
  pw::Vector<std::byte, vems::uecap_file::kMaxUecapPayloadSize> payload(bytes,
                                                                        bytes + payload_size);
  std::vector<char> file(reinterpret_cast<const char*>(data + 1 + payload_size),
                         reinterpret_cast<const char*>(data + size));
  // A fresh processor each time, so every input is its own first file; then once more with the
  // capability cached.
  vems::uecap_file::UecapProcessor processor;
  std::string output;
  processor.Process(file, payload, output).IgnoreError();
  output.clear();
  processor.Process(file, payload, output).IgnoreError();
  return 0;
}
