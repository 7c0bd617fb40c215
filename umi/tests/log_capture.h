#pragma once

#include <android-base/logging.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace umi_testing {

struct LogEntry {
  android::base::LogSeverity severity;
  std::string message;
};

// Collects every log line (DEBUG and up) while it lives, then puts the previous logger back.
class LogCapture {
 public:
  LogCapture() {
    previous_severity_ = android::base::SetMinimumLogSeverity(android::base::DEBUG);
    previous_ = android::base::SetLogger([this](android::base::LogId, android::base::LogSeverity s,
                                                const char*, const char*, unsigned int,
                                                const char* message) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back({s, message != nullptr ? message : ""});
    });
  }
  ~LogCapture() {
    android::base::SetLogger(std::move(previous_));
    android::base::SetMinimumLogSeverity(previous_severity_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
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
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  android::base::LogFunction previous_;
  android::base::LogSeverity previous_severity_;
};

}  // namespace umi_testing
