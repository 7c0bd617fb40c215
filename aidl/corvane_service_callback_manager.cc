/*
 * Keeps clients' callbacks by channel id and removes them when their binder dies. Each distinct
 * binder gets one death link. CallbackDeathLinkerImpl wraps a heap shared_ptr to a
 * DeathRegistration in a DeathCookie. BinderDied leads to RemoveEntriesOf, and the unlink (or a
 * failed link) leads to ReleaseRegistration, which clears the linked flag and frees that
 * shared_ptr. Every method that drops callbacks moves them into a Graveyard declared before the
 * lock, so their destructors run after mutex_ is released.
 */
#include "corvane_platform/aidl/corvane_service_callback_manager.h"

#include <android-base/logging.h>
#include <android/binder_ibinder.h>

#include <unordered_set>

#include "corvane_platform/corvane_service.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform {
namespace {

// One link's cookie. The binder library may report the end of a link from inside
// AIBinder_linkToDeath when it fails, or never for a failed link: the live set makes the release
// happen exactly once either way.
struct DeathCookie {
  // Passed unchanged to both notifications.
  void* user_data;
  AIBinder_DeathRecipient* recipient;
  CallbackDeathLinker::Notification on_death;
  CallbackDeathLinker::Notification on_release;
};

// Guards only the live-cookie set, not the manager's own mutex_.
pw::sync::Mutex& CookiesMutex() {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  return *mutex;
}

std::unordered_set<DeathCookie*>& LiveCookies() {
  static pw::NoDestructor<std::unordered_set<DeathCookie*>> cookies;
  return *cookies;
}

void AddCookie(DeathCookie* cookie) {
  std::lock_guard lock(CookiesMutex());
  LiveCookies().insert(cookie);
}

// True for the one caller that takes the cookie out of the live set.
bool TakeCookie(DeathCookie* cookie) {
  std::lock_guard lock(CookiesMutex());
  // erase returns 1 only to the first caller for a cookie; every later call gets 0.
  return LiveCookies().erase(cookie) == 1;
}

void EndCookie(DeathCookie* cookie) {
  // Only the caller that won TakeCookie gets here, so the release notification and both frees
  // happen once.
  cookie->on_release(cookie->user_data);
  AIBinder_DeathRecipient_delete(cookie->recipient);
  delete cookie;
}

void BinderDied(void* cookie) {
  auto* c = static_cast<DeathCookie*>(cookie);
  // A death does not free the cookie; that waits for the unlink notification.
  c->on_death(c->user_data);
}

void BinderUnlinked(void* cookie) {
  auto* c = static_cast<DeathCookie*>(cookie);
  if (TakeCookie(c)) EndCookie(c);
}

const void* BinderOf(ICorvaneCallback& callback) { return callback.asBinder().get(); }

}  // namespace

ndk::ScopedAStatus CallbackDeathLinkerImpl::LinkToDeath(ICorvaneCallback& callback,
                                                        Notification on_death,
                                                        Notification on_release, void* user_data) {
  AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(BinderDied);
  auto* cookie = new DeathCookie{user_data, recipient, on_death, on_release};
  // The cookie must already be live, because an unlink reported from inside AIBinder_linkToDeath
  // has to find it.
  AddCookie(cookie);
  AIBinder_DeathRecipient_setOnUnlinked(recipient, BinderUnlinked);
  ndk::SpAIBinder binder = callback.asBinder();
  const binder_status_t status = AIBinder_linkToDeath(binder.get(), recipient, cookie);
  // On failure, the cookie is released here unless the unlink notification already took it.
  if (status != STATUS_OK && TakeCookie(cookie)) EndCookie(cookie);
  return ndk::ScopedAStatus::fromStatus(status);
}

CorvaneServiceCallbackManager::CorvaneServiceCallbackManager(CallbackDeathLinker* death_linker)
    : death_linker_(death_linker) {
  callbacks_.max_load_factor(1.0);
}

ndk::ScopedAStatus CorvaneServiceCallbackManager::RegisterCallback(
    std::shared_ptr<ICorvaneCallback> callback, int channel_id) {
  // Callbacks let go of are destroyed after the lock is released: dropping a binder's last
  // reference can end its death link, which calls back into this manager.
  Graveyard graveyard;
  const void* binder = BinderOf(*callback);
  ndk::ScopedAStatus status = ndk::ScopedAStatus::ok();
  {
    std::lock_guard lock(mutex_);
    // Registrations whose link has ended are dropped, so the binder can be linked again below.
    std::erase_if(links_, [](const auto& link) { return !link.second->linked.load(); });
    // A binder already linked reuses its one link across all the channels it holds.
    if (!links_.contains(binder)) {
      auto registration = std::make_shared<DeathRegistration>();
      registration->manager = this;
      registration->binder = binder;
      // The heap shared_ptr belongs to the link from here on; with CallbackDeathLinkerImpl, a
      // failed link has already freed it through ReleaseRegistration.
      status = death_linker_->LinkToDeath(*callback, &CallbackDeathHandler, &ReleaseRegistration,
                                          new std::shared_ptr<DeathRegistration>(registration));
      if (status.isOk()) links_[binder] = std::move(registration);
    }
    auto it = callbacks_.find(channel_id);
    if (status.isOk()) {
      // Re-registering a channel replaces its callback; the old binder's link stays in links_
      // until it ends.
      if (it != callbacks_.end()) {
        graveyard.push_back(std::move(it->second.callback));
        it->second.callback = std::move(callback);
      } else {
        callbacks_.emplace(channel_id,
                           internal::CorvaneCallbackContext{channel_id, this, std::move(callback)});
      }
      LOG(INFO) << "Corvane Service Successfully Registered Callback on Channel Id " << channel_id;
    } else if (it != callbacks_.end() && BinderOf(*it->second.callback) == binder) {
      graveyard.push_back(std::move(it->second.callback));
      callbacks_.erase(it);
    }
  }
  return status;
}

void CorvaneServiceCallbackManager::DeregisterCallback(ICorvaneCallback& callback) {
  Graveyard graveyard;
  const void* binder = BinderOf(callback);
  std::lock_guard lock(mutex_);
  // One callback may sit on several channels, and every one of them is removed; its entry in
  // links_ stays.
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    if (BinderOf(*it->second.callback) == binder) {
      LOG(INFO) << "Corvane Service deregistering all channel with callback. Successfully "
                   "Deregistered Callback on Channel Id "
                << it->first;
      graveyard.push_back(std::move(it->second.callback));
      it = callbacks_.erase(it);
    } else {
      ++it;
    }
  }
  // The lock guard goes before the graveyard (declared first, destroyed last).
}

ndk::ScopedAStatus CorvaneServiceCallbackManager::DispatchCallback(
    const std::vector<uint8_t>& envelope, int channel_id) {
  Graveyard graveyard;
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(channel_id);
  if (it == callbacks_.end()) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
  }
  ndk::ScopedAStatus status = it->second.callback->sendAsyncResponse(envelope);
  // Only a dead object removes the channel; other errors leave it registered.
  if (status.getStatus() == STATUS_DEAD_OBJECT) {
    graveyard.push_back(std::move(it->second.callback));
    callbacks_.erase(it);
  }
  return status;
}

pw::Status CorvaneServiceCallbackManager::DispatchCallback(pw::ConstByteSpan envelope,
                                                           uint32_t channel_id) {
  const auto* data = reinterpret_cast<const uint8_t*>(envelope.data());
  // The bytes are copied because the binder overload takes a vector.
  const std::vector<uint8_t> bytes(data, data + envelope.size());
  return ToPwStatus(DispatchCallback(bytes, static_cast<int>(channel_id)));
}

void CorvaneServiceCallbackManager::CallbackDeathHandler(void* user_data) {
  // user_data is the heap shared_ptr made in RegisterCallback, valid until ReleaseRegistration.
  const auto& registration = *static_cast<std::shared_ptr<DeathRegistration>*>(user_data);
  registration->manager->RemoveEntriesOf(registration->binder);
}

void CorvaneServiceCallbackManager::ReleaseRegistration(void* user_data) {
  auto* registration = static_cast<std::shared_ptr<DeathRegistration>*>(user_data);
  (*registration)->linked.store(false);
  delete registration;
}

void CorvaneServiceCallbackManager::RemoveEntriesOf(const void* binder) {
  Graveyard graveyard;
  std::lock_guard lock(mutex_);
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    if (BinderOf(*it->second.callback) == binder) {
      LOG(INFO) << "Corvane Service Successfully Deregistered Callback on Channel Id " << it->first;
      graveyard.push_back(std::move(it->second.callback));
      it = callbacks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CorvaneServiceCallbackManager::HasCallback(int channel_id) const {
  std::lock_guard lock(mutex_);
  return callbacks_.contains(channel_id);
}

size_t CorvaneServiceCallbackManager::live_death_links() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(
      links_.begin(), links_.end(), [](const auto& link) { return link.second->linked.load(); }));
}

CorvaneServiceCallbackManager* GetCorvaneServiceCallbackManager() {
  // Neither object is ever destroyed, so a late death or unlink notification still finds the
  // manager.
  static pw::NoDestructor<CallbackDeathLinkerImpl> linker;
  static pw::NoDestructor<CorvaneServiceCallbackManager> manager(linker.get());
  return manager.get();
}

}  // namespace norrel_modem::corvane_platform
