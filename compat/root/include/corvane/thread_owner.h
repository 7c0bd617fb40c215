#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pw_sync/lock_annotations.h"

namespace corvane {

// State that one thread owns, with no lock: the thread that runs the loop holds the owner for the
// loop's life (ThreadOwner::Scope), and code that touches the state asserts it runs there
// (AssertHeld). Members marked PW_GUARDED_BY(owner) are checked by clang's analysis as well. The
// thread id is compared in debug builds only; a failed check names the owner and aborts.
class PW_LOCKABLE("corvane::ThreadOwner") ThreadOwner {
 public:
  explicit constexpr ThreadOwner(const char* name) : name_(name) {}
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  void AssertHeld() const PW_ASSERT_EXCLUSIVE_LOCK() {
#ifndef NDEBUG
    if (holder_.load(std::memory_order_relaxed) != std::this_thread::get_id())
      Fail("used off its owning thread");
#endif
  }

  // The calling thread holds the owner until the scope ends.
  class PW_SCOPED_LOCKABLE Scope {
   public:
    explicit Scope(ThreadOwner& owner) PW_EXCLUSIVE_LOCK_FUNCTION(owner) : owner_(owner) {
#ifndef NDEBUG
      std::thread::id none;
      if (!owner_.holder_.compare_exchange_strong(none, std::this_thread::get_id(),
                                                  std::memory_order_relaxed)) {
        owner_.Fail("held by a second thread");
      }
#endif
    }
    ~Scope() PW_UNLOCK_FUNCTION() {
#ifndef NDEBUG
      owner_.holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    [[maybe_unused]] ThreadOwner& owner_;  // checked in debug builds only
  };

 private:
  [[noreturn]] void Fail(const char* what) const {
    std::fprintf(stderr, "%s: %s\n", name_, what);
    std::abort();
  }

  const char* const name_;
  std::atomic<std::thread::id> holder_{};
};

}  // namespace corvane
