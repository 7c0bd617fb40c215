#include <android/binder_ibinder.h>
#include <binder_sim/process.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace binder_internal {

struct DeathLink {
  AIBinder* proxy;
  AIBinder_DeathRecipient* recipient;
  void* cookie;
  AIBinder_DeathRecipient_onBinderDied on_died;
  AIBinder_DeathRecipient_onBinderUnlinked on_unlinked;
};

pw::sync::Mutex& DeathMutex() {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  return *mutex;
}

namespace {

void Unlist(std::vector<DeathLink*>& links, DeathLink* link) {
  auto it = std::find(links.begin(), links.end(), link);
  if (it != links.end()) links.erase(it);
}

void Unlinked(DeathLink* link) {
  if (link->on_unlinked != nullptr) link->on_unlinked(link->cookie);
  delete link;
}

}  // namespace

void ReleaseProxyLinks(AIBinder* proxy) {
  std::vector<DeathLink*> links;
  {
    std::lock_guard lock(DeathMutex());
    proxy->obituary_sent = true;
    links.swap(proxy->links);
    for (DeathLink* link : links) Unlist(link->recipient->links, link);
  }
  for (DeathLink* link : links) Unlinked(link);
}

namespace {

// Takes the proxy's links once; they fire with the caller acting as the process holding the proxy.
std::vector<DeathLink*> TakeLinksForObituary(AIBinder* proxy) {
  std::vector<DeathLink*> links;
  std::lock_guard lock(DeathMutex());
  if (!proxy->obituary_sent) {
    proxy->obituary_sent = true;
    links.swap(proxy->links);
    for (DeathLink* link : links) Unlist(link->recipient->links, link);
  }
  return links;
}

}  // namespace

void DeliverProxyDeaths(const std::vector<AIBinder*>& proxies) {
  for (AIBinder* proxy : proxies) {
    for (DeathLink* link : TakeLinksForObituary(proxy)) {
      link->on_died(link->cookie);
      Unlinked(link);
    }
    DecStrong(proxy);
  }
}

void DeliverDeath(binder_sim::Process* dying) {
  for (const std::shared_ptr<binder_sim::Process>& observer : LiveProcesses()) {
    if (observer.get() == dying) continue;
    for (AIBinder* proxy : observer->ProxiesOf(dying)) {
      std::vector<DeathLink*> links = TakeLinksForObituary(proxy);
      // Notices reach the process that holds the proxy.
      binder_sim::ScopedProcess as_observer(observer);
      for (DeathLink* link : links) {
        link->on_died(link->cookie);
        Unlinked(link);
      }
      DecStrong(proxy);
    }
  }
}

}  // namespace binder_internal

using binder_internal::DeathLink;
using binder_internal::DeathMutex;

extern "C" {

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
  if (onBinderDied == nullptr) return nullptr;
  auto* recipient = new AIBinder_DeathRecipient;
  recipient->on_died = onBinderDied;
  return recipient;
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
  if (recipient != nullptr) recipient->on_unlinked.store(onUnlinked);
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
  if (recipient == nullptr) return;
  std::vector<DeathLink*> links;
  {
    std::lock_guard lock(DeathMutex());
    links.swap(recipient->links);
    for (DeathLink* link : links) binder_internal::Unlist(link->proxy->links, link);
  }
  delete recipient;
  for (DeathLink* link : links) binder_internal::Unlinked(link);
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = recipient->on_unlinked.load();
  binder_status_t status = STATUS_OK;
  if (binder->kind == AIBinder::Kind::kLocal) {
    // An object of the caller's own process cannot die without the caller.
    status = STATUS_INVALID_OPERATION;
  } else {
    std::lock_guard lock(DeathMutex());
    if (binder->obituary_sent || !binder_internal::BinderAlive(binder)) {
      status = STATUS_DEAD_OBJECT;
    } else {
      auto* link = new DeathLink{binder, recipient, cookie, recipient->on_died, on_unlinked};
      binder->links.push_back(link);
      recipient->links.push_back(link);
    }
  }
  // A link that was never made is over at once.
  if (status != STATUS_OK && on_unlinked != nullptr) on_unlinked(cookie);
  return status;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  DeathLink* found = nullptr;
  {
    std::lock_guard lock(DeathMutex());
    for (DeathLink* link : recipient->links) {
      if (link->proxy == binder && link->cookie == cookie) {
        found = link;
        break;
      }
    }
    if (found != nullptr) {
      binder_internal::Unlist(recipient->links, found);
      binder_internal::Unlist(binder->links, found);
    }
  }
  if (found == nullptr) return STATUS_NAME_NOT_FOUND;
  binder_internal::Unlinked(found);
  return STATUS_OK;
}

}  // extern "C"
