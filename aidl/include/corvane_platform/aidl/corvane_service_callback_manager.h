#pragma once

#include <android/binder_auto_utils.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "aidl/com/olvane/norrel/corvane_platform/ICorvaneCallback.h"
#include "pw_bytes/span.h"
#include "pw_status/status.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

// Clients' response callbacks, one per channel id, and the delivery of answers to them.
namespace norrel_modem::corvane_platform {

using ::aidl::com::olvane::norrel::corvane_platform::ICorvaneCallback;

class CorvaneServiceCallbackManager;

namespace internal {
// One registration.
struct CorvaneCallbackContext {
  int channel_id = 0;
  CorvaneServiceCallbackManager* manager = nullptr;
  std::shared_ptr<ICorvaneCallback> callback;
};
}  // namespace internal

// Follows the death of a callback's binder.
class CallbackDeathLinker {
 public:
  using Notification = void (*)(void* user_data);

  // Links the callback's binder to death: `on_death` runs with `user_data` when it dies. Once the
  // link is over (after the death, when the binder is dropped, or at once when the link fails),
  // `on_release` runs exactly once with `user_data`.
  virtual ndk::ScopedAStatus LinkToDeath(ICorvaneCallback& callback, Notification on_death,
                                         Notification on_release, void* user_data) = 0;
  virtual ~CallbackDeathLinker() = default;
};

// Links through the binder library's death recipients, one recipient and one cookie per link.
class CallbackDeathLinkerImpl : public CallbackDeathLinker {
 public:
  ndk::ScopedAStatus LinkToDeath(ICorvaneCallback& callback, Notification on_death,
                                 Notification on_release, void* user_data) override;
};

class CorvaneServiceCallbackManager {
 public:
  explicit CorvaneServiceCallbackManager(CallbackDeathLinker* death_linker);
  CorvaneServiceCallbackManager(const CorvaneServiceCallbackManager&) = delete;
  CorvaneServiceCallbackManager& operator=(const CorvaneServiceCallbackManager&) = delete;

  // Registers the callback for the channel, replacing the channel's callback. A binder is linked
  // to death once, however often it registers. When the link fails (the client is gone), the
  // link's status is returned and that binder's entry for the channel is removed; another
  // client's entry stays.
  ndk::ScopedAStatus RegisterCallback(std::shared_ptr<ICorvaneCallback> callback, int channel_id)
      PW_LOCKS_EXCLUDED(mutex_);
  // Removes every entry of the callback's binder.
  void DeregisterCallback(ICorvaneCallback& callback) PW_LOCKS_EXCLUDED(mutex_);

  // Sends the envelope one-way to the channel's callback. STATUS_UNKNOWN_TRANSACTION without a
  // registration; STATUS_DEAD_OBJECT (and the entry removed) for a client that is gone.
  ndk::ScopedAStatus DispatchCallback(const std::vector<uint8_t>& envelope, int channel_id)
      PW_LOCKS_EXCLUDED(mutex_);
  // The same, with the binder status mapped to a pw status.
  pw::Status DispatchCallback(pw::ConstByteSpan envelope, uint32_t channel_id)
      PW_LOCKS_EXCLUDED(mutex_);

  // The death notification of every link: removes the entries of the binder that died.
  static void CallbackDeathHandler(void* user_data);

  bool HasCallback(int channel_id) const PW_LOCKS_EXCLUDED(mutex_);
  size_t live_death_links() const PW_LOCKS_EXCLUDED(mutex_);

 private:
  // What a death link carries: the manager and the identity of the binder it follows. Shared by
  // the link and the manager's list of links.
  struct DeathRegistration {
    CorvaneServiceCallbackManager* manager;
    const void* binder;
    std::atomic<bool> linked{true};
  };
  using Graveyard = std::vector<std::shared_ptr<ICorvaneCallback>>;

  static void ReleaseRegistration(void* user_data);
  void RemoveEntriesOf(const void* binder);

  std::unordered_map<int, internal::CorvaneCallbackContext> callbacks_ PW_GUARDED_BY(mutex_);
  CallbackDeathLinker* death_linker_;
  mutable pw::sync::Mutex mutex_;
  // Binders with a live death link, so that registering again links nothing new.
  std::unordered_map<const void*, std::shared_ptr<DeathRegistration>> links_ PW_GUARDED_BY(mutex_);
};

// The daemon's manager, over the binder library's death recipients; never destroyed.
CorvaneServiceCallbackManager* GetCorvaneServiceCallbackManager();

}  // namespace norrel_modem::corvane_platform
