#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {
namespace internal {
// Raised by testing::ResetLogRateLimits; a limit that sees it changed starts over.
inline std::atomic<uint64_t> log_rate_limit_epoch{0};
}  // namespace internal

// At most `lines` log lines (one unless given) in any interval for a condition an outsider can
// repeat at will; the lines left out are counted and reported with the next one. Any thread.
class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `clock` is what "now" is when no time is given; empty: Clock::now.
  explicit LogRateLimit(std::chrono::milliseconds interval, size_t lines = 1,
                        std::function<Clock::time_point()> clock = {})
      : interval_(interval), lines_(std::max<size_t>(lines, 1)), clock_(std::move(clock)) {}

  // Whether a line is due now; when it is, *unlogged is how many were left out since the last.
  bool Due(uint64_t* unlogged) { return Due(unlogged, Now()); }
  bool Due(uint64_t* unlogged, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const uint64_t epoch = internal::log_rate_limit_epoch.load(std::memory_order_relaxed);
    if (epoch != epoch_) {
      epoch_ = epoch;
      logged_.clear();
      unlogged_ = 0;
    }
    while (!logged_.empty() && now - logged_.front() >= interval_) logged_.pop_front();
    if (logged_.size() >= lines_) {
      ++unlogged_;
      return false;
    }
    logged_.push_back(now);
    *unlogged = unlogged_;
    unlogged_ = 0;
    return true;
  }

  // When a line is due, what ends it: empty, or ", N more since the last report"; nullopt when
  // no line is due.
  std::optional<std::string> DueLineEnd() { return DueLineEnd(Now()); }
  std::optional<std::string> DueLineEnd(Clock::time_point now) {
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
  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }

  std::mutex mutex_;
  std::chrono::milliseconds interval_;
  size_t lines_;
  std::deque<Clock::time_point> logged_;  // the lines of the last interval, oldest first
  uint64_t unlogged_ = 0;
  std::function<Clock::time_point()> clock_;
  uint64_t epoch_ = internal::log_rate_limit_epoch.load(std::memory_order_relaxed);
};

namespace testing {

// Every limit of this program module logs its next line again, as in a fresh process: a test
// that waits for a line must not depend on which test ran before it. A shared library has its own
// copy and its own hook to reach it.
inline void ResetLogRateLimits() {
  internal::log_rate_limit_epoch.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace testing

}  // namespace corvane
