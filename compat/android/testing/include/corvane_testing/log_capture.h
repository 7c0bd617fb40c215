#pragma once

#include <android-base/logging.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core::testing {

struct LogEntry {
  android::base::LogSeverity severity;
  std::string message;
};

// Collects every log line (DEBUG and up) while it lives, then puts the previous logger back.
// Tests wait for lines instead of sleeping. The lines live in shared state held by the logger
// itself, because a daemon thread may still be inside the logger when the capture ends.
class LogCapture {
 public:
  using Entry = LogEntry;

  LogCapture() {
    previous_severity_ = android::base::SetMinimumLogSeverity(android::base::DEBUG);
    previous_ = android::base::SetLogger(
        [state = state_](android::base::LogId, android::base::LogSeverity s, const char*,
                         const char*, unsigned int, const char* message) {
          {
            std::lock_guard lock(state->mutex);
            state->entries.push_back({s, message != nullptr ? message : ""});
          }
          state->changed.notify_all();
        });
  }
  ~LogCapture() {
    android::base::SetLogger(std::move(previous_));
    android::base::SetMinimumLogSeverity(previous_severity_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const PW_LOCKS_EXCLUDED(state_->mutex) {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
  }
  std::vector<std::string> messages() const PW_LOCKS_EXCLUDED(state_->mutex) {
    std::vector<std::string> out;
    for (const LogEntry& e : entries()) out.push_back(e.message);
    return out;
  }
  std::vector<std::string> Lines() const PW_LOCKS_EXCLUDED(state_->mutex) { return messages(); }

  // True when a line of this severity has exactly this text.
  bool Has(android::base::LogSeverity severity, std::string_view text) const
      PW_LOCKS_EXCLUDED(state_->mutex) {
    std::lock_guard lock(state_->mutex);
    return HasLocked(severity, text);
  }
  bool AnyContains(std::string_view text) const PW_LOCKS_EXCLUDED(state_->mutex) {
    return Count(text) > 0;
  }
  // Lines containing `text`.
  int Count(std::string_view text) const PW_LOCKS_EXCLUDED(state_->mutex) {
    std::lock_guard lock(state_->mutex);
    return CountLocked(text);
  }

  // Waits until `count` lines contain `text`.
  bool WaitFor(std::string_view text, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      PW_LOCKS_EXCLUDED(state_->mutex) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, timeout,
        [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) { return CountLocked(text) >= count; });
  }
  // Waits until a line of this severity has exactly this text.
  bool WaitFor(android::base::LogSeverity severity, std::string_view text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      PW_LOCKS_EXCLUDED(state_->mutex) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, timeout,
        [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) { return HasLocked(severity, text); });
  }

  void Clear() PW_LOCKS_EXCLUDED(state_->mutex) {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
  }

 private:
  struct State {
    pw::sync::Mutex mutex;
    pw::sync::ConditionVariable changed;
    std::vector<LogEntry> entries PW_GUARDED_BY(mutex);
  };

  bool HasLocked(android::base::LogSeverity severity, std::string_view text) const
      PW_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) {
    return std::any_of(state_->entries.begin(), state_->entries.end(), [&](const LogEntry& e) {
      return e.severity == severity && e.message == text;
    });
  }
  int CountLocked(std::string_view text) const PW_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) {
    return static_cast<int>(std::count_if(
        state_->entries.begin(), state_->entries.end(),
        [&](const LogEntry& e) { return e.message.find(text) != std::string::npos; }));
  }

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  android::base::LogFunction previous_;
  android::base::LogSeverity previous_severity_;
};

}  // namespace norrel_modem::corvane_platform_core::testing
