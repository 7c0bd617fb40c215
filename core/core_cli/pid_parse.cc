// The pid file's text. Kept apart from the rest of the pid-file code so its fuzz target links
// nothing else.

#include <cstdint>
#include <string>
#include <string_view>

#include "android-base/strings.h"
#include "corvane_platform/core_cli/main_command.h"

namespace main_command::internal {

pw::Result<int32_t> ParsePid(std::string_view text) {
  const std::string trimmed = android::base::Trim(text);
  text = trimmed;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return pw::Status::InvalidArgument();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return pw::Status::InvalidArgument();
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return pw::Status::OutOfRange();
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return pw::Status::OutOfRange();
  return static_cast<int32_t>(value);
}

}  // namespace main_command::internal
