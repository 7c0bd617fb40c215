#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

#include "pw_chrono/system_clock.h"

namespace pw::sync {
namespace internal {

// A semaphore whose count saturates at kMax (at most INT32_MAX): releases beyond it are dropped.
// The count is a futex word. A waiter spins briefly before it sleeps, because the releaser is
// often a thread that finishes within microseconds (a reader handing an answer to its caller), and
// a release wakes the kernel only when someone sleeps.
template <ptrdiff_t kMax>
class Semaphore {
  static constexpr int32_t kLimit = kMax < std::numeric_limits<int32_t>::max()
                                        ? static_cast<int32_t>(kMax)
                                        : std::numeric_limits<int32_t>::max();

 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  static constexpr ptrdiff_t max() noexcept { return kLimit; }

  void release(ptrdiff_t update = 1) {
    int32_t old = count_.load(std::memory_order_relaxed);
    int32_t next;
    do {
      next = (kLimit - old < update) ? kLimit : static_cast<int32_t>(old + update);
    } while (!count_.compare_exchange_weak(old, next, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
    // Paired with the sleeper's increment of sleepers_ before it re-reads the count: either it
    // sees the new count, or this sees it sleeping.
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      Futex(FUTEX_WAKE_PRIVATE, next < INT_MAX ? next : INT_MAX, nullptr);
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
    const auto since_epoch = deadline.time_since_epoch();
    timespec when{};
    if (since_epoch.count() > 0) {
      when.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
      when.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
    }
    while (!TryAcquireSpinning()) {
      if (chrono::SystemClock::now() >= deadline) return TryTake();
      Sleep(&when);
    }
    return true;
  }

 private:
  long Futex(int op, int value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int32_t*>(&count_), op, value, timeout, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  }

  bool TryTake() noexcept {
    int32_t old = count_.load(std::memory_order_relaxed);
    while (old > 0) {
      if (count_.compare_exchange_weak(old, old - 1, std::memory_order_acquire,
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
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (count_.load(std::memory_order_seq_cst) == 0) {
      Futex(deadline != nullptr ? FUTEX_WAIT_BITSET_PRIVATE : FUTEX_WAIT_PRIVATE, 0, deadline);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }

  static constexpr int kSpins = 64;
  static constexpr int kYields = 4;

  std::atomic<int32_t> count_{0};
  std::atomic<int32_t> sleepers_{0};
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
};

}  // namespace internal

class CountingSemaphore : public internal::Semaphore<std::numeric_limits<ptrdiff_t>::max()> {};

}  // namespace pw::sync
