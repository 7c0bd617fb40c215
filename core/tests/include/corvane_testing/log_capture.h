#pragma once

#include <android-base/logging.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core::testing {

struct LogEntry {
  android::base::LogSeverity severity;
  std::string message;
};

// Collects every log line (DEBUG and up) while it lives, then puts the previous logger back.
// The lines live in shared state held by the logger itself, because a daemon thread may still be
// inside the logger when the capture ends.
class LogCapture {
 public:
  LogCapture() {
    previous_severity_ = android::base::SetMinimumLogSeverity(android::base::DEBUG);
    previous_ = android::base::SetLogger(
        [state = state_](android::base::LogId, android::base::LogSeverity s, const char*,
                         const char*, unsigned int, const char* message) {
          std::lock_guard lock(state->mutex);
          state->entries.push_back({s, message != nullptr ? message : ""});
        });
  }
  ~LogCapture() {
    android::base::SetLogger(std::move(previous_));
    android::base::SetMinimumLogSeverity(previous_severity_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const LogEntry& e : entries()) out.push_back(e.message);
    return out;
  }
  // True when a line of this severity has exactly this text.
  bool Has(android::base::LogSeverity severity, std::string_view text) const {
    const auto all = entries();
    return std::any_of(all.begin(), all.end(), [&](const LogEntry& e) {
      return e.severity == severity && e.message == text;
    });
  }
  bool AnyContains(std::string_view text) const {
    const auto all = entries();
    return std::any_of(all.begin(), all.end(), [&](const LogEntry& e) {
      return e.message.find(text) != std::string::npos;
    });
  }
  void Clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
  }

 private:
  struct State {
    pw::sync::Mutex mutex;
    std::vector<LogEntry> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  android::base::LogFunction previous_;
  android::base::LogSeverity previous_severity_;
};

}  // namespace norrel_modem::corvane_platform_core::testing
