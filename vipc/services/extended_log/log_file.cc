#include "corvane_platform/vipc/services/extended_log/log_file.h"

#include <android-base/file.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "corvane_platform/core/safe_file.h"

namespace vems::vipc {
namespace {

namespace safe_file = norrel_modem::corvane_platform_core;

constexpr mode_t kLogFileMode = 0664;

android::base::unique_fd OpenLogDirectory() {
  return safe_file::OpenBaseDirectory(kExtendedLogDir);
}

// Appends `bytes` whole to the log (an append that fails part way is taken back), then gives the
// file its mode.
bool AppendLog(const std::string& file_name, std::string_view bytes) {
  const android::base::unique_fd dir = OpenLogDirectory();
  if (!dir.ok()) return false;
  safe_file::FileBelow file =
      safe_file::FileBelow::Open(dir.get(), file_name, O_WRONLY | O_CREAT | O_APPEND, kLogFileMode);
  if (!file.ok()) return false;
  if (!safe_file::AppendWhole(file.get(), bytes.data(), bytes.size())) {
    file.Discard();
    return false;
  }
  file.SetMode(kLogFileMode);
  return true;
}

// The local time now, as the line that closes every entry; empty when the calendar time is
// unknown.
std::string TimeLine() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return {};
  char stamp[32];
  const size_t length = strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
  char line[48];
  const int written = snprintf(line, sizeof(line), "%.*s.%03ld\n", static_cast<int>(length), stamp,
                               static_cast<long>(now.tv_usec / 1000));
  return written > 0 ? std::string(line, static_cast<size_t>(written)) : std::string();
}

}  // namespace

bool IsValidExtendedLogSubsystem(std::string_view subsys) {
  return subsys.find('/') == std::string_view::npos && subsys.find('\0') == std::string_view::npos;
}

std::string ExtendedLogFileName(std::string_view subsys, bool internal) {
  std::string name = internal ? "internal_extended_log_" : "extended_log_";
  name += subsys;
  name += ".txt";
  return name;
}

void RotateExtendedLog(const std::string& file_name) {
  const android::base::unique_fd dir = OpenLogDirectory();
  if (!dir.ok()) return;
  const std::optional<off_t> size = safe_file::RegularFileSizeBelow(dir.get(), file_name);
  if (!size.has_value() || *size <= kExtendedLogRotateSize) return;
  const std::string old_name = file_name + ".old";
  safe_file::UnlinkBelow(dir.get(), old_name);
  safe_file::RenameBelow(dir.get(), file_name, old_name);
}

bool ReadExtendedLog(const std::string& file_name, std::string* contents) {
  const android::base::unique_fd dir = OpenLogDirectory();
  if (!dir.ok()) return false;
  return safe_file::ReadFileBelow(dir.get(), file_name, kExtendedLogReadBound, contents);
}

bool WriteExtendedLog(const std::string& file_name, std::string_view contents) {
  // Written beside the log and renamed over it: a full disk leaves the old log whole.
  const android::base::unique_fd dir = OpenLogDirectory();
  return dir.ok() && safe_file::ReplaceFileBelow(
                         dir.get(), file_name, contents,
                         {.mode = kLogFileMode, .only_regular = true, .in_place_fallback = true}) ==
                         safe_file::ReplaceOutcome::kReplaced;
}

bool AppendExtendedLogEntry(const std::string& file_name, std::string_view text) {
  // One write per entry, so the text and its time line stay together.
  std::string entry(text);
  entry += TimeLine();
  return AppendLog(file_name, entry);
}

}  // namespace vems::vipc
