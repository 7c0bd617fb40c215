#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace corvane {

// Text that came from outside (UMI commands, modem text, AT responses, binder payloads) as it may
// appear in one log line: newlines, carriage returns and tabs become "\n", "\r", "\t"; other
// control characters (C0, DEL, C1) and bytes that are not valid UTF-8 become "\xNN". Valid UTF-8
// stays as it is, so no outside text can start a log line of its own.
std::string EscapeForLog(std::string_view text);

// The same text streamed (`LOG(INFO) << LogEscaped{text}`) without a copy of its own.
struct LogEscaped {
  std::string_view text;
};
std::ostream& operator<<(std::ostream& out, LogEscaped escaped);

}  // namespace corvane
