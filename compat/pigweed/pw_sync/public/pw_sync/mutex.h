#pragma once

#include <mutex>

#include "pw_sync/lock_annotations.h"

namespace pw::sync {

// A non-recursive mutex; meets BasicLockable and Lockable, so std::lock_guard and
// std::unique_lock work with it.
class PW_LOCKABLE("pw::sync::Mutex") Mutex {
 public:
  using native_handle_type = std::mutex&;

  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() PW_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  [[nodiscard]] bool try_lock() PW_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  void unlock() PW_UNLOCK_FUNCTION() { mutex_.unlock(); }

  native_handle_type native_handle() { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace pw::sync
