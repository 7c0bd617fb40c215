#pragma once

#include <android-base/logging.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norrel_modem::kesto::testing {

// Collects every log line while it lives; tests wait for lines instead of sleeping.
class LogCapture {
 public:
  LogCapture() {
    previous_severity_ = android::base::SetMinimumLogSeverity(android::base::DEBUG);
    previous_ = android::base::SetLogger([this](android::base::LogId, android::base::LogSeverity,
                                                const char*, const char*, unsigned int,
                                                const char* message) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message != nullptr ? message : "");
      }
      changed_.notify_all();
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
    std::lock_guard lock(mutex_);
    return CountLocked(text);
  }
  bool WaitFor(std::string_view text, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return CountLocked(text) >= count; });
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int CountLocked(std::string_view text) const {
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  android::base::LogFunction previous_;
  android::base::LogSeverity previous_severity_;
};

}  // namespace norrel_modem::kesto::testing
