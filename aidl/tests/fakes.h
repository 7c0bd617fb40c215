/*
 * Test doubles for callback delivery and death links. RecordingCallback appends each envelope it
 * receives under a mutex and wakes every waiter, so a test thread can block in WaitFor until
 * enough envelopes arrive. FakeDeathLinker never reports a death: it keeps each link's release
 * notification with its user data and releases them all when destroyed. After set_fail_with, each
 * LinkToDeath releases at once and returns that status.
 */
#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include "aidl/com/olvane/norrel/corvane_platform/BnCorvaneCallback.h"
#include "corvane_platform/aidl/corvane_service_callback_manager.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform::testing {

// A client's callback object: records the envelopes it receives.
class RecordingCallback : public ::aidl::com::olvane::norrel::corvane_platform::BnCorvaneCallback {
 public:
  ndk::ScopedAStatus sendAsyncResponse(const std::vector<uint8_t>& response) override
      PW_LOCKS_EXCLUDED(mutex_) {
    {
      std::lock_guard lock(mutex_);
      responses_.push_back(response);
    }
    // Waiters are notified after the lock is dropped.
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
      PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every wake-up, so envelopes that arrived before the wait count
    // too; the call returns false on time-out.
    return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return responses_.size() >= count;
    });
  }
  std::vector<std::vector<uint8_t>> responses() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    // Callers get a copy, safe to read while more envelopes arrive.
    return responses_;
  }

 private:
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::vector<uint8_t>> responses_ PW_GUARDED_BY(mutex_);
};

// Links that never die; each link is released when the linker goes.
class FakeDeathLinker : public CallbackDeathLinker {
 public:
  ~FakeDeathLinker() override PW_NO_LOCK_SAFETY_ANALYSIS {
    for (auto& [release, data] : links_) release(data);
  }
  ndk::ScopedAStatus LinkToDeath(ICorvaneCallback&, Notification, Notification on_release,
                                 void* user_data) override PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    if (fail_with_ != STATUS_OK) {
      // The release still runs on failure, so the caller's user data is freed even though no link
      // is kept.
      on_release(user_data);
      return ndk::ScopedAStatus::fromStatus(fail_with_);
    }
    links_.emplace_back(on_release, user_data);
    return ndk::ScopedAStatus::ok();
  }
  size_t links() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return links_.size();
  }
  void set_fail_with(binder_status_t status) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    fail_with_ = status;
  }

 private:
  pw::sync::Mutex mutex_;
  std::vector<std::pair<Notification, void*>> links_ PW_GUARDED_BY(mutex_);
  // STATUS_OK makes every link succeed until set_fail_with changes it.
  binder_status_t fail_with_ PW_GUARDED_BY(mutex_) = STATUS_OK;
};

}  // namespace norrel_modem::corvane_platform::testing
