// The pid file's text. Kept apart from the rest of the pid-file code so its fuzz target links
// nothing else.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "android-base/parseint.h"
#include "android-base/strings.h"
#include "corvane_platform/core_cli/main_command.h"

namespace main_command::internal {

pw::Result<int32_t> ParsePid(std::string_view text) {
  const std::string trimmed = android::base::Trim(text);
  // Decimal only: ParseInt would also take "0x" hexadecimal and stop at a NUL.
  if (trimmed.find_first_not_of("+-0123456789") != std::string::npos) {
    return pw::Status::InvalidArgument();
  }
  int32_t pid = 0;
  if (!android::base::ParseInt(trimmed, &pid)) {
    return errno == ERANGE ? pw::Status::OutOfRange() : pw::Status::InvalidArgument();
  }
  return pid;
}

}  // namespace main_command::internal
