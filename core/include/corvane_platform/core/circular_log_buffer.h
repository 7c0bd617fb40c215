#pragma once

#include <android-base/logging.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "corvane_platform/core/file_access.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {

// The last `capacity` log lines of the process, formatted like log-viewer lines, so they can be
// collected even after the platform log has rotated. Dumps go only below
// "/data/vendor/radio/trisk/".
class CircularLogBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;
  static constexpr const char* kDumpDirectory = "/data/vendor/radio/trisk/";

  // `access`: where a client's dump may go (nullptr: the daemon's table).
  explicit CircularLogBuffer(std::size_t capacity = kDefaultCapacity,
                             const FileAccess* access = nullptr);

  CircularLogBuffer(const CircularLogBuffer&) = delete;
  CircularLogBuffer& operator=(const CircularLogBuffer&) = delete;

  // Replaces the platform logger with a tee: this ring first, then the log daemon's main buffer.
  void RegisterToLoggingFramework();

  // Writes the lines held now, oldest first, to `path`, a device path below the dump directory.
  // PERMISSION_DENIED for any other path or one without a file name; INVALID_ARGUMENT when a
  // directory cannot be created or the file cannot be opened (symbolic links below the dump
  // directory are refused, and so is a file the table keeps from a client); INTERNAL when a write
  // fails.
  pw::Status DumpToFile(const std::string& path) const PW_LOCKS_EXCLUDED(mutex_);

  // The ring's logger: formats one log call and appends it, dropping the oldest line when full.
  void Log(android::base::LogId id, android::base::LogSeverity severity, const char* tag,
           const char* file, unsigned int line, const char* message) PW_LOCKS_EXCLUDED(mutex_);

 private:
  std::size_t capacity_;
  const FileAccess* access_;
  mutable pw::sync::Mutex mutex_;
  std::deque<std::string> lines_ PW_GUARDED_BY(mutex_);
};

// The process's ring (capacity 10000); never destroyed.
CircularLogBuffer* GetCircularLogBufferInstance();

}  // namespace norrel_modem::corvane_platform_core
