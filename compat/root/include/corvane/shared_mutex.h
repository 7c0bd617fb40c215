#pragma once

#include <shared_mutex>

#include "pw_sync/lock_annotations.h"
#include "pw_sync/scoped_locks.h"

namespace corvane {

// A reader/writer lock that clang's thread-safety analysis understands: writers take it with
// std::lock_guard or std::unique_lock, readers with std::shared_lock (all annotated below).
class PW_LOCKABLE("corvane::SharedMutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() PW_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  [[nodiscard]] bool try_lock() PW_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  void unlock() PW_UNLOCK_FUNCTION() { mutex_.unlock(); }

  void lock_shared() PW_SHARED_LOCK_FUNCTION() { mutex_.lock_shared(); }
  [[nodiscard]] bool try_lock_shared() PW_SHARED_TRYLOCK_FUNCTION(true) {
    return mutex_.try_lock_shared();
  }
  void unlock_shared() PW_UNLOCK_FUNCTION() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

}  // namespace corvane

PW_SYNC_ANNOTATED_SCOPED_LOCKS(corvane::SharedMutex)

template <>
class PW_SCOPED_LOCKABLE std::shared_lock<corvane::SharedMutex> {
 public:
  using mutex_type = corvane::SharedMutex;
  explicit shared_lock(corvane::SharedMutex& m) PW_SHARED_LOCK_FUNCTION(m) : m_(m) {
    m_.lock_shared();
  }
  ~shared_lock() PW_UNLOCK_FUNCTION() { m_.unlock_shared(); }
  shared_lock(const shared_lock&) = delete;
  shared_lock& operator=(const shared_lock&) = delete;

 private:
  corvane::SharedMutex& m_;
};
