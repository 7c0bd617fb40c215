#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The files of the modem's extended logs, one per subsystem, written the same way whichever link
// the log came over.
namespace vems::vipc {

inline constexpr char kExtendedLogDir[] = "/data/vendor/radio/extended_logs/";
// A file larger than this is moved to its ".old" name before the next message.
inline constexpr long kExtendedLogRotateSize = 1048576;

// A subsystem name is part of a file name: '/' would leave the directory and NUL cut it short.
bool IsValidExtendedLogSubsystem(std::string_view subsys);

// The name of a subsystem's log in kExtendedLogDir ("internal_extended_log_" or "extended_log_" +
// subsys + ".txt"). Only for names IsValidExtendedLogSubsystem accepts.
std::string ExtendedLogFileName(std::string_view subsys, bool internal);

// Every function below works on the log `file_name` in kExtendedLogDir and follows no symbolic
// link below the root, neither at the file nor at the directory.

// Moves the log to its ".old" name, replacing an older one, once the file itself (never a link) is
// larger than kExtendedLogRotateSize.
void RotateExtendedLog(const std::string& file_name);

// The largest log read whole: a rotated log holds at most the rotation size and one message.
inline constexpr std::size_t kExtendedLogReadBound = 2 * kExtendedLogRotateSize;

// The whole log; false when it cannot be read (a missing log included) or is larger than
// kExtendedLogReadBound.
bool ReadExtendedLog(const std::string& file_name, std::string* contents);

// Writes `contents` as the whole log, created or replaced, with mode 0664: written beside the log
// and renamed over it, so a failure leaves the old log whole (in place only where the directory
// refuses the daemon a new file). False when it cannot be opened or written.
bool WriteExtendedLog(const std::string& file_name, std::string_view contents);

// Appends `text` and then a local time line ("%m-%d %H:%M:%S.mmm\n") to the log, created with
// mode 0664 and left with it. False when the file cannot be opened or written; an entry that
// could not be written whole is taken back.
bool AppendExtendedLogEntry(const std::string& file_name, std::string_view text);

}  // namespace vems::vipc
