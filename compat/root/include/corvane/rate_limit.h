#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// At most one log line per interval for a condition an outsider can repeat at will; the lines left
// out are counted and reported with the next one. Any thread.
class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogRateLimit(std::chrono::milliseconds interval) : interval_(interval) {}

  // Whether a line is due now; when it is, *unlogged is how many were left out since the last.
  bool Due(uint64_t* unlogged, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    if (logged_once_ && now - last_ < interval_) {
      ++unlogged_;
      return false;
    }
    logged_once_ = true;
    last_ = now;
    *unlogged = unlogged_;
    unlogged_ = 0;
    return true;
  }

  // When a line is due, what ends it: empty, or ", N more since the last report"; nullopt when
  // no line is due.
  std::optional<std::string> DueLineEnd(Clock::time_point now = Clock::now()) {
    uint64_t unlogged = 0;
    if (!Due(&unlogged, now)) return std::nullopt;
    return unlogged == 0 ? std::string()
                         : ", " + std::to_string(unlogged) + " more since the last report";
  }

  void set_interval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds interval_;
  bool logged_once_ = false;
  Clock::time_point last_{};
  uint64_t unlogged_ = 0;
};

}  // namespace corvane
