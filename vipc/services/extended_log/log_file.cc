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

constexpr mode_t kLogFileMode = 0664;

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

std::string ExtendedLogDevicePath(std::string_view subsys, bool internal) {
  std::string path = kExtendedLogDir;
  path += internal ? "internal_extended_log_" : "extended_log_";
  path += subsys;
  path += ".txt";
  return path;
}

void RotateExtendedLog(const std::string& host_path) {
  const std::optional<off_t> size = norrel_modem::corvane_platform_core::RegularFileSize(host_path);
  if (!size.has_value() || *size <= kExtendedLogRotateSize) return;
  const std::string old_path = host_path + ".old";
  unlink(old_path.c_str());
  rename(host_path.c_str(), old_path.c_str());
}

bool AppendExtendedLogEntry(const std::string& host_path, std::string_view text) {
  // One write per entry, so the text and its time line stay together.
  std::string entry(text);
  entry += TimeLine();
  return norrel_modem::corvane_platform_core::AppendFileNoFollow(host_path, entry, kLogFileMode);
}

}  // namespace vems::vipc
