// The pid file is written by whoever can write its directory; its parser must hold for any text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane_platform/core_cli/main_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pw::Result<int32_t> pid = main_command::internal::ParsePid(text);
  if (pid.ok()) {
    // Whatever parsed reads back the same from its canonical form.
    pw::Result<int32_t> again = main_command::internal::ParsePid(std::to_string(*pid));
    if (!again.ok() || *again != *pid) std::abort();
  }
  return 0;
}
