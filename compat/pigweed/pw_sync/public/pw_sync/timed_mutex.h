#pragma once

#include <chrono>
#include <mutex>

#include "pw_chrono/system_clock.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/scoped_locks.h"

namespace pw::sync {

class PW_LOCKABLE("pw::sync::TimedMutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() PW_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  [[nodiscard]] bool try_lock() PW_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  [[nodiscard]] bool try_lock_for(chrono::SystemClock::duration timeout)
      PW_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return mutex_.try_lock_for(timeout);
  }
  [[nodiscard]] bool try_lock_until(chrono::SystemClock::time_point deadline)
      PW_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return mutex_.try_lock_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            deadline.time_since_epoch())));
  }
  void unlock() PW_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  std::timed_mutex mutex_;
};

}  // namespace pw::sync
PW_SYNC_ANNOTATED_SCOPED_LOCKS(pw::sync::TimedMutex)
