#pragma once

#include <mutex>

#include "pw_sync/lock_annotations.h"
#include "pw_sync/scoped_locks.h"

namespace pw::sync {

// A non-recursive mutex; meets BasicLockable and Lockable. std::lock_guard and std::unique_lock
// over it are annotated (pw_sync/scoped_locks.h), so clang checks what they guard.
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

PW_SYNC_ANNOTATED_SCOPED_LOCKS(pw::sync::Mutex)
