#include <android-base/unique_fd.h>
#include <android/binder_manager.h>
#include <binder_sim/process.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport.h"

namespace {

struct Registry {
  pw::sync::Mutex mutex;
  std::map<std::string, AIBinder*> services
      PW_GUARDED_BY(mutex);  // instance -> object, a strong reference
  // Event descriptors of threads waiting for a registration that may come from another process.
  std::vector<int> waiters PW_GUARDED_BY(mutex);
};

Registry& GetRegistry() {
  static pw::NoDestructor<Registry> registry;
  return *registry;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 127) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

AIBinder* LookupHere(const std::string& instance) {
  Registry& registry = GetRegistry();
  AIBinder* node = nullptr;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.services.find(instance);
    if (it == registry.services.end()) return nullptr;
    node = it->second;
    binder_internal::IncStrong(node);
  }
  AIBinder* view = binder_internal::ViewFor(binder_internal::CurrentProcessRef(), node);
  binder_internal::DecStrong(node);
  return view;
}

// How often a waiting lookup looks for the services folder until it exists.
constexpr int kNoFolderRetryMs = 100;

// This process's registrations first (its own objects come back as themselves), then those of
// other processes on this host.
AIBinder* Lookup(const char* instance, bool wait, binder_status_t* why = nullptr) {
  if (why != nullptr) *why = STATUS_NAME_NOT_FOUND;
  if (instance == nullptr || !ValidName(instance)) return nullptr;
  if (!wait) {
    if (AIBinder* found = LookupHere(instance)) return found;
    return binder_internal::LookupService(instance, why);
  }
  // Registrations here wake the event descriptor, those of other processes the directory watch;
  // both are set up before looking, so nothing added meanwhile is missed.
  // Without the services folder (no service registered in this root yet) the watch is retried.
  android::base::unique_fd watch(binder_internal::WatchServices());
  android::base::unique_fd event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (event.get() < 0) return nullptr;
  Registry& registry = GetRegistry();
  {
    std::lock_guard lock(registry.mutex);
    registry.waiters.push_back(event.get());
  }
  AIBinder* found = nullptr;
  for (;;) {
    found = LookupHere(instance);
    if (found == nullptr) found = binder_internal::LookupService(instance);
    if (found != nullptr) break;
    const bool watching = watch.get() >= 0;
    pollfd fds[2] = {{event.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
    if (poll(fds, watching ? 2 : 1, watching ? -1 : kNoFolderRetryMs) < 0 && errno != EINTR) break;
    char drain[4096];
    if (fds[0].revents != 0) (void)!read(event.get(), drain, sizeof(uint64_t));
    if (!watching) {
      watch.reset(binder_internal::WatchServices());
    } else if (fds[1].revents != 0) {
      (void)!read(watch.get(), drain, sizeof(drain));
    }
  }
  std::lock_guard lock(registry.mutex);
  std::erase(registry.waiters, event.get());
  return found;
}

}  // namespace

namespace binder_internal {

void DropServicesOf(binder_sim::Process* dying) {
  std::vector<AIBinder*> dropped;
  Registry& registry = GetRegistry();
  {
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.services.begin(); it != registry.services.end();) {
      if (it->second->owner_id == dying) {
        dropped.push_back(it->second);
        it = registry.services.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (AIBinder* node : dropped) DecStrong(node);
}

}  // namespace binder_internal

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
  if (binder == nullptr || instance == nullptr || !ValidName(instance)) return EX_ILLEGAL_ARGUMENT;
  AIBinder* node = binder_internal::NodeOf(binder);
  if (node == nullptr) node = binder;  // a proxy of another real process's object
  if (!binder_internal::BinderAlive(node)) return EX_TRANSACTION_FAILED;
  // Objects of this real process are offered to the other processes on this host as well.
  if (node->kind == AIBinder::Kind::kLocal &&
      node->owner_id == &binder_internal::HostProcessRef()) {
    binder_exception_t published = binder_internal::PublishService(node, instance);
    if (published != EX_NONE) return published;
  }
  binder_internal::IncStrong(node);
  AIBinder* replaced = nullptr;
  Registry& registry = GetRegistry();
  {
    std::lock_guard lock(registry.mutex);
    AIBinder*& slot = registry.services[instance];
    replaced = slot;
    slot = node;
    for (int waiter : registry.waiters) {
      uint64_t one = 1;
      (void)!write(waiter, &one, sizeof(one));
    }
  }
  if (replaced != nullptr) binder_internal::DecStrong(replaced);
  return EX_NONE;
}

AIBinder* AServiceManager_checkService(const char* instance) { return Lookup(instance, false); }

AIBinder* AServiceManager_getService(const char* instance) { return Lookup(instance, false); }

AIBinder* AServiceManager_waitForService(const char* instance) { return Lookup(instance, true); }

}  // extern "C"

namespace binder_sim {

ndk::SpAIBinder GetService(const char* instance) {
  return ndk::SpAIBinder(AServiceManager_checkService(instance));
}

binder_status_t CheckService(const char* instance, ndk::SpAIBinder* service) {
  binder_status_t why = STATUS_NAME_NOT_FOUND;
  service->set(Lookup(instance, false, &why));
  return service->get() != nullptr ? STATUS_OK : why;
}

}  // namespace binder_sim
