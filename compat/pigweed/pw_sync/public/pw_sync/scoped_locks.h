#pragma once

// libstdc++'s std::lock_guard and std::unique_lock carry no thread-safety annotations, so clang
// could not see that they hold a lock. PW_SYNC_ANNOTATED_SCOPED_LOCKS(Type) specialises both for
// an annotated lockable type (allowed for program-defined types); code keeps writing
// `std::lock_guard lock(mutex_);` and `std::unique_lock lock(mutex_);`.

#include <mutex>

#include "pw_sync/lock_annotations.h"

#define PW_SYNC_ANNOTATED_SCOPED_LOCKS(Type)                                               \
  template <>                                                                              \
  class PW_SCOPED_LOCKABLE std::lock_guard<Type> {                                         \
   public:                                                                                 \
    using mutex_type = Type;                                                               \
    explicit lock_guard(Type& m) PW_EXCLUSIVE_LOCK_FUNCTION(m) : m_(m) { m_.lock(); }      \
    lock_guard(Type& m, std::adopt_lock_t) PW_EXCLUSIVE_LOCKS_REQUIRED(m) : m_(m) {}       \
    ~lock_guard() PW_UNLOCK_FUNCTION() { m_.unlock(); }                                    \
    lock_guard(const lock_guard&) = delete;                                                \
    lock_guard& operator=(const lock_guard&) = delete;                                     \
                                                                                           \
   private:                                                                                \
    Type& m_;                                                                              \
  };                                                                                       \
  template <>                                                                              \
  class PW_SCOPED_LOCKABLE std::unique_lock<Type> {                                        \
   public:                                                                                 \
    using mutex_type = Type;                                                               \
    explicit unique_lock(Type& m) PW_EXCLUSIVE_LOCK_FUNCTION(m) : m_(&m), owns_(true) {    \
      m_->lock();                                                                          \
    }                                                                                      \
    unique_lock(Type& m, std::defer_lock_t) PW_LOCKS_EXCLUDED(m) : m_(&m), owns_(false) {} \
    unique_lock(Type& m, std::adopt_lock_t) PW_EXCLUSIVE_LOCKS_REQUIRED(m)                 \
        : m_(&m), owns_(true) {}                                                           \
    ~unique_lock() PW_UNLOCK_FUNCTION() {                                                  \
      if (owns_) m_->unlock();                                                             \
    }                                                                                      \
    unique_lock(const unique_lock&) = delete;                                              \
    unique_lock& operator=(const unique_lock&) = delete;                                   \
    void lock() PW_EXCLUSIVE_LOCK_FUNCTION() {                                             \
      m_->lock();                                                                          \
      owns_ = true;                                                                        \
    }                                                                                      \
    void unlock() PW_UNLOCK_FUNCTION() {                                                   \
      m_->unlock();                                                                        \
      owns_ = false;                                                                       \
    }                                                                                      \
    bool owns_lock() const { return owns_; }                                               \
    explicit operator bool() const { return owns_; }                                       \
    Type* mutex() const { return m_; }                                                     \
                                                                                           \
   private:                                                                                \
    Type* m_;                                                                              \
    bool owns_;                                                                            \
  };
