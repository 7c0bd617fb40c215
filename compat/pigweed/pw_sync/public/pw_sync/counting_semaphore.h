#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

#include "pw_chrono/system_clock.h"

namespace pw::sync {
namespace internal {

// A semaphore whose count saturates at kMax (at most 2^30 - 1): releases beyond it are dropped.
// One futex word holds the count and a flag that someone sleeps, so a release is one atomic
// operation and a kernel call only when someone sleeps, and touches nothing of the semaphore after
// the count is published: the woken thread may destroy it at once. A waiter spins briefly before
// it sleeps, because the releaser is often a thread that finishes within microseconds (a reader
// handing an answer to its caller).
template <ptrdiff_t kMax>
class Semaphore {
  static constexpr uint32_t kSleepers = 1u << 31;
  static constexpr uint32_t kLimit =
      kMax < ptrdiff_t{1 << 30} ? static_cast<uint32_t>(kMax) : (1u << 30) - 1;

 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  static constexpr ptrdiff_t max() noexcept { return kLimit; }

  void release(ptrdiff_t update = 1) {
    uint32_t old = word_.load(std::memory_order_relaxed);
    uint32_t next;
    do {
      const uint32_t count = old & ~kSleepers;
      next = update >= static_cast<ptrdiff_t>(kLimit - count)
                 ? kLimit
                 : count + static_cast<uint32_t>(update);
    } while (!word_.compare_exchange_weak(old, next, std::memory_order_release,
                                          std::memory_order_relaxed));
    // The sleepers flag is cleared with the release; those woken set it again if they sleep on.
    if ((old & kSleepers) != 0) {
      Futex(&word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    }
  }

  void acquire() {
    while (!TryAcquireSpinning()) {
      Sleep(nullptr);
    }
  }

  [[nodiscard]] bool try_acquire() noexcept { return TryTake(); }

  [[nodiscard]] bool try_acquire_for(chrono::SystemClock::duration timeout) {
    return try_acquire_until(chrono::SystemClock::TimePointAfterAtLeast(timeout));
  }

  // The deadline is on the monotonic clock, which is what FUTEX_WAIT_BITSET measures against.
  [[nodiscard]] bool try_acquire_until(chrono::SystemClock::time_point deadline) {
    if (TryTake()) return true;
    if (chrono::SystemClock::now() >= deadline) return false;
    const auto since_epoch = deadline.time_since_epoch();
    timespec when{};
    when.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
    when.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
    while (!TryAcquireSpinning()) {
      if (chrono::SystemClock::now() >= deadline) return TryTake();
      Sleep(&when);
    }
    return true;
  }

 private:
  static long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  }

  bool TryTake() noexcept {
    uint32_t old = word_.load(std::memory_order_relaxed);
    while ((old & ~kSleepers) != 0) {
      if (word_.compare_exchange_weak(old, old - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  bool TryAcquireSpinning() {
    for (int i = 0; i < kSpins; ++i) {
      if (TryTake()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    for (int i = 0; i < kYields; ++i) {
      if (TryTake()) return true;
      std::this_thread::yield();
    }
    return TryTake();
  }

  // Sleeps while the count is 0, until a release, a spurious wake-up or the absolute deadline.
  void Sleep(const timespec* deadline) {
    uint32_t old = word_.load(std::memory_order_relaxed);
    while ((old & ~kSleepers) == 0) {
      if ((old & kSleepers) != 0 ||
          word_.compare_exchange_weak(old, old | kSleepers, std::memory_order_relaxed)) {
        Futex(&word_, deadline != nullptr ? FUTEX_WAIT_BITSET_PRIVATE : FUTEX_WAIT_PRIVATE,
              old | kSleepers, deadline);
        return;
      }
    }
  }

  static constexpr int kSpins = 64;
  static constexpr int kYields = 4;

  std::atomic<uint32_t> word_{0};
};

}  // namespace internal

class CountingSemaphore : public internal::Semaphore<std::numeric_limits<ptrdiff_t>::max()> {};

}  // namespace pw::sync
