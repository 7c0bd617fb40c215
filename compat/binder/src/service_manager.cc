#include <android/binder_manager.h>
#include <binder_sim/process.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace {

struct Registry {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable added;
  std::map<std::string, AIBinder*> services
      PW_GUARDED_BY(mutex);  // instance -> object, a strong reference
};

Registry& GetRegistry() {
  static auto* registry = new Registry;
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

AIBinder* Lookup(const char* instance, bool wait) {
  if (instance == nullptr) return nullptr;
  Registry& registry = GetRegistry();
  AIBinder* node = nullptr;
  {
    std::unique_lock lock(registry.mutex);
    for (;;) {
      auto it = registry.services.find(instance);
      if (it != registry.services.end()) {
        node = it->second;
        binder_internal::IncStrong(node);
        break;
      }
      if (!wait) return nullptr;
      registry.added.wait(lock);
    }
  }
  AIBinder* view = binder_internal::ViewFor(binder_internal::CurrentProcessRef(), node);
  binder_internal::DecStrong(node);
  return view;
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
  if (!binder_internal::NodeAlive(node)) return EX_TRANSACTION_FAILED;
  binder_internal::IncStrong(node);
  AIBinder* replaced = nullptr;
  Registry& registry = GetRegistry();
  {
    std::lock_guard lock(registry.mutex);
    AIBinder*& slot = registry.services[instance];
    replaced = slot;
    slot = node;
    registry.added.notify_all();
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

}  // namespace binder_sim
