#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>

#include "pw_chrono/system_clock.h"

namespace pw::sync {
namespace internal {

// A semaphore whose count saturates at kMax: releases beyond it are dropped.
template <ptrdiff_t kMax>
class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  static constexpr ptrdiff_t max() noexcept { return kMax; }

  void release(ptrdiff_t update = 1) {
    {
      std::lock_guard lock(mutex_);
      count_ = (kMax - count_ < update) ? kMax : count_ + update;
    }
    available_.notify_all();
  }

  void acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }

  [[nodiscard]] bool try_acquire() noexcept {
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
      return false;
    }
    --count_;
    return true;
  }

  [[nodiscard]] bool try_acquire_for(chrono::SystemClock::duration timeout) {
    return try_acquire_until(chrono::SystemClock::TimePointAfterAtLeast(timeout));
  }

  [[nodiscard]] bool try_acquire_until(chrono::SystemClock::time_point deadline) {
    const std::chrono::steady_clock::time_point steady_deadline(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            deadline.time_since_epoch()));
    std::unique_lock lock(mutex_);
    if (!available_.wait_until(lock, steady_deadline, [this] { return count_ > 0; })) {
      return false;
    }
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  ptrdiff_t count_ = 0;
};

}  // namespace internal

class CountingSemaphore : public internal::Semaphore<std::numeric_limits<ptrdiff_t>::max()> {};

}  // namespace pw::sync
