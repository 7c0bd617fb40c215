/*
 * While a LogCapture lives, every android-base log message goes to a closure that appends it to a
 * shared line list and wakes any waiter. The destructor puts back the logger and minimum severity
 * that were in place before. Count, WaitFor and Lines all read that list under the same mutex.
 * WaitFor sleeps on the condition variable until enough matching lines exist or the time-out
 * passes.
 */
#pragma once

#include <android-base/logging.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto::testing {

// Collects every log line while it lives; tests wait for lines instead of sleeping.
class LogCapture {
 public:
  LogCapture() {
    // DEBUG is lowered to so debug lines reach the logger too; the old level is kept for the
    // destructor.
    previous_severity_ = android::base::SetMinimumLogSeverity(android::base::DEBUG);
    // The closure copies the shared_ptr, so State stays alive for a logging thread even after this
    // object is gone.
    previous_ = android::base::SetLogger(
        [state = state_](android::base::LogId, android::base::LogSeverity, const char*, const char*,
                         unsigned int, const char* message) {
          {
            std::lock_guard lock(state->mutex);
            // A null message is stored as an empty line, so every call adds exactly one line.
            state->lines.emplace_back(message != nullptr ? message : "");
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

  // Lines containing `text`.
  int Count(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    return CountLocked(text);
  }
  // Counts every matching line since construction, not only new ones: a line logged before the
  // call already satisfies count 1. Returns false on time-out.
  bool WaitFor(std::string_view text, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, timeout,
        [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) { return CountLocked(text) >= count; });
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }

 private:
  int CountLocked(std::string_view text) const {
    int n = 0;
    // A line matches once however many times `text` appears in it.
    for (const std::string& line : state_->lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  // Held by the logger too: a daemon thread may still be inside it when the capture ends.
  struct State {
    pw::sync::Mutex mutex;
    pw::sync::ConditionVariable changed;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  android::base::LogFunction previous_;
  android::base::LogSeverity previous_severity_;
};

}  // namespace norrel_modem::kesto::testing
