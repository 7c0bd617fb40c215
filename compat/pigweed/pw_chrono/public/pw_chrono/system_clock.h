#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace pw::chrono {

// The monotonic system clock, in nanoseconds, on the same epoch as std::chrono::steady_clock.
struct SystemClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<SystemClock, duration>;

  static constexpr bool is_steady = true;
  static constexpr bool is_monotonic = true;
  static constexpr bool is_always_enabled = true;
  static constexpr bool is_free_running = true;
  static constexpr bool is_stopped_in_halting_debug_mode = false;
  static constexpr bool is_nmi_safe = false;

  static time_point now() noexcept {
    return time_point(
        std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }

  // The shortest clock duration that is at least `d`.
  template <typename Rep, typename Period>
  static constexpr duration for_at_least(std::chrono::duration<Rep, Period> d) {
    return std::chrono::ceil<duration>(d);
  }

  static time_point TimePointAfterAtLeast(duration after_at_least) {
    return now() + after_at_least;
  }
};

}  // namespace pw::chrono
