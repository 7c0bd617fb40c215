#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "pw_sync/mutex.h"

namespace pw::sync {

// A condition variable paired with pw::sync::Mutex. A predicate that reads guarded members is
// written as `[&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { ... }`: it always runs with the lock
// held. The waits check no lock themselves: the unique_lock passed in holds it.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  void wait(std::unique_lock<Mutex>& lock) {
    std::unique_lock<std::mutex> native(lock.mutex()->native_handle(), std::adopt_lock);
    cv_.wait(native);
    (void)native.release();
  }

  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate predicate) PW_NO_LOCK_SAFETY_ANALYSIS {
    while (!predicate()) wait(lock);
  }

  template <typename Clock, typename Duration>
  std::cv_status wait_until(std::unique_lock<Mutex>& lock,
                            const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> native(lock.mutex()->native_handle(), std::adopt_lock);
    std::cv_status status = cv_.wait_until(native, deadline);
    (void)native.release();
    return status;
  }

  // True when the predicate holds, false when the deadline passed first.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock,
                  const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate predicate) PW_NO_LOCK_SAFETY_ANALYSIS {
    while (!predicate()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return predicate();
    }
    return true;
  }

  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout,
                Predicate predicate) PW_NO_LOCK_SAFETY_ANALYSIS {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(predicate));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace pw::sync
