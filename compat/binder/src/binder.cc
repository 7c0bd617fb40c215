#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport.h"

using binder_internal::NodeOf;

namespace {

enum Stability : int {
  kUndeclared = 0,
  kCompilationUnit = 0b000001,
  kVendor = 0b000011,
  kSystem = 0b001100,
  kVintf = 0b111111,
};

pw::sync::Mutex& ClassesMutex() {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  return *mutex;
}

// Classes live for the whole program, as on a device.
std::deque<AIBinder_Class>& Classes() PW_EXCLUSIVE_LOCKS_REQUIRED(ClassesMutex()) {
  static pw::NoDestructor<std::deque<AIBinder_Class>> classes;
  return *classes;
}

void OnLastStrongRef(AIBinder* binder) {
  if (binder->kind == AIBinder::Kind::kLocal) {
    if (binder->local_class->on_destroy != nullptr) {
      binder->local_class->on_destroy(binder->user_data);
    }
    return;
  }
  if (binder->kind == AIBinder::Kind::kRemote) {
    binder_internal::ReleaseRemoteProxy(binder);
    binder_internal::ReleaseProxyLinks(binder);
    return;
  }
  binder_internal::ForgetProxy(binder);
  binder_internal::ReleaseProxyLinks(binder);
  binder_internal::DecStrong(binder->node);
}

void Mark(AIBinder* binder, Stability stability) {
  if (binder == nullptr || binder->kind != AIBinder::Kind::kLocal) return;
  binder->stability.store(stability);
}

binder_status_t RunOnOwner(AIBinder* binder, binder_internal::SpecialCall call) {
  std::unique_ptr<AParcel> reply;
  return binder_internal::Transact(binder, 0, binder_internal::NewParcel(nullptr), &reply, 0,
                                   std::move(call));
}

}  // namespace

namespace binder_internal {

void IncStrong(AIBinder* binder) {
  binder->weak.fetch_add(1, std::memory_order_relaxed);
  binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void DecStrong(AIBinder* binder) {
  if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) OnLastStrongRef(binder);
  DecWeak(binder);
}

void IncWeak(AIBinder* binder) { binder->weak.fetch_add(1, std::memory_order_relaxed); }

void DecWeak(AIBinder* binder) {
  if (binder->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete binder;
}

bool AttemptIncStrong(AIBinder* binder) {
  int32_t current = binder->strong.load(std::memory_order_relaxed);
  while (current > 0) {
    if (binder->strong.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
      binder->weak.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace binder_internal

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
  if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
      onTransact == nullptr) {
    return nullptr;
  }
  std::u16string descriptor16;
  std::string descriptor = interfaceDescriptor;
  if (!binder_internal::Utf8ToUtf16(descriptor.data(), descriptor.size(), &descriptor16)) {
    return nullptr;
  }
  std::lock_guard lock(ClassesMutex());
  AIBinder_Class& clazz = Classes().emplace_back();
  clazz.descriptor = std::move(descriptor);
  clazz.descriptor16 = std::move(descriptor16);
  clazz.on_create = onCreate;
  clazz.on_destroy = onDestroy;
  clazz.on_transact = onTransact;
  return &clazz;
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
  if (clazz != nullptr) clazz->on_dump.store(onDump);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
  if (clazz != nullptr) clazz->on_shell_command.store(handleShellCommand);
}

void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz) {
  if (clazz != nullptr) clazz->write_header.store(false);
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
  return clazz == nullptr ? nullptr : clazz->descriptor.c_str();
}

void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length) {
  if (clazz == nullptr || (transactionCodeToFunctionMap == nullptr && length > 0)) return;
  std::vector<std::string> names;
  names.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char* name = transactionCodeToFunctionMap[i];
    names.emplace_back(name != nullptr ? name : "");
  }
  std::lock_guard lock(clazz->names_mutex);
  clazz->name_tables.push_back(std::move(names));
}

const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code) {
  if (clazz == nullptr) return nullptr;
  std::lock_guard lock(clazz->names_mutex);
  if (clazz->name_tables.empty()) return nullptr;
  const std::vector<std::string>& names = clazz->name_tables.back();
  if (code < FIRST_CALL_TRANSACTION || code - FIRST_CALL_TRANSACTION >= names.size()) {
    return nullptr;
  }
  return names[code - FIRST_CALL_TRANSACTION].c_str();
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
  if (clazz == nullptr) return nullptr;
  binder_sim::Process& owner = binder_internal::CurrentProcessRef();
  auto* binder = new AIBinder(AIBinder::Kind::kLocal);
  binder->local_class = clazz;
  binder->owner = owner.weak_from_this();
  binder->owner_id = &owner;
  binder->user_data = clazz->on_create(args);
  return binder;
}

bool AIBinder_isRemote(const AIBinder* binder) {
  return binder != nullptr && binder->kind != AIBinder::Kind::kLocal;
}

bool AIBinder_isAlive(const AIBinder* binder) {
  return binder != nullptr && binder_internal::BinderAlive(binder);
}

binder_status_t AIBinder_ping(AIBinder* binder) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  if (binder->kind == AIBinder::Kind::kRemote) return binder_internal::RemotePing(binder);
  return binder_internal::NodeAlive(NodeOf(binder)) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
  if (binder == nullptr || (args == nullptr && numArgs > 0)) return STATUS_UNEXPECTED_NULL;
  std::vector<std::string> copied;
  copied.reserve(numArgs);
  for (uint32_t i = 0; i < numArgs; ++i) copied.emplace_back(args[i] != nullptr ? args[i] : "");
  return RunOnOwner(binder, [fd, copied = std::move(copied)](AIBinder* node) {
    AIBinder_onDump on_dump = node->local_class->on_dump.load();
    if (on_dump == nullptr) return static_cast<binder_status_t>(STATUS_OK);
    std::vector<const char*> argv;
    for (const std::string& arg : copied) argv.push_back(arg.c_str());
    return on_dump(node, fd, argv.data(), static_cast<uint32_t>(argv.size()));
  });
}

void AIBinder_incStrong(AIBinder* binder) {
  if (binder != nullptr) binder_internal::IncStrong(binder);
}

void AIBinder_decStrong(AIBinder* binder) {
  if (binder != nullptr) binder_internal::DecStrong(binder);
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
  return binder == nullptr ? -1 : binder->strong.load();
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
  if (binder == nullptr || clazz == nullptr) return false;
  if (binder->kind == AIBinder::Kind::kLocal) return binder->local_class == clazz;
  if (binder->proxy_class.load() == clazz) return true;
  // The remote object's descriptor, which a dead process can no longer tell.
  if (binder->kind == AIBinder::Kind::kRemote) {
    std::string descriptor;
    if (!binder_internal::RemoteDescriptor(binder, &descriptor) ||
        descriptor != clazz->descriptor) {
      return false;
    }
  } else {
    const AIBinder* node = binder->node;
    if (!binder_internal::NodeAlive(node) || node->local_class->descriptor != clazz->descriptor) {
      return false;
    }
  }
  std::lock_guard lock(binder->class_mutex);
  const AIBinder_Class* current = binder->proxy_class.load();
  if (current == nullptr) {
    binder->proxy_class.store(clazz);
    return true;
  }
  return current == clazz;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  return binder->kind == AIBinder::Kind::kLocal ? binder->local_class : binder->proxy_class.load();
}

void* AIBinder_getUserData(AIBinder* binder) {
  if (binder == nullptr || binder->kind != AIBinder::Kind::kLocal) return nullptr;
  return binder->user_data;
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
  if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  if (clazz == nullptr) return STATUS_INVALID_OPERATION;
  std::unique_ptr<AParcel> parcel = binder_internal::NewParcel(binder);
  if (clazz->write_header.load()) binder_internal::WriteInterfaceToken(parcel.get(), *clazz);
  *in = parcel.release();
  return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
  if (in == nullptr) return STATUS_UNEXPECTED_NULL;
  std::unique_ptr<AParcel> data(*in);
  *in = nullptr;
  if (out != nullptr) *out = nullptr;
  if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
    return STATUS_UNKNOWN_TRANSACTION;
  }
  constexpr binder_flags_t kAllFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;
  if ((flags & ~kAllFlags) != 0) return STATUS_BAD_VALUE;
  if (binder == nullptr || data == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
  if (data->binder != binder) return STATUS_BAD_VALUE;
  std::unique_ptr<AParcel> reply;
  binder_status_t status =
      binder_internal::Transact(binder, code, std::move(data), &reply, flags, nullptr);
  if (status == STATUS_OK) *out = reply.release();
  return status;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  binder_internal::IncWeak(binder);
  return new AIBinder_Weak{binder};
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
  if (weakBinder == nullptr) return;
  binder_internal::DecWeak(weakBinder->binder);
  delete weakBinder;
}

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
  if (weakBinder == nullptr) return nullptr;
  return binder_internal::AttemptIncStrong(weakBinder->binder) ? weakBinder->binder : nullptr;
}

AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
  if (weak == nullptr) return nullptr;
  binder_internal::IncWeak(weak->binder);
  return new AIBinder_Weak{weak->binder};
}

bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) { return lhs < rhs; }

bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
  if (lhs == nullptr || rhs == nullptr) return lhs < rhs;
  return AIBinder_lt(lhs->binder, rhs->binder);
}

void AIBinder_markVintfStability(AIBinder* binder) { Mark(binder, kVintf); }
void AIBinder_markVendorStability(AIBinder* binder) { Mark(binder, kVendor); }
void AIBinder_markSystemStability(AIBinder* binder) { Mark(binder, kSystem); }
void AIBinder_markCompilationUnitStability(AIBinder* binder) { Mark(binder, kCompilationUnit); }

}  // extern "C"

namespace binder_sim {

bool IsVintfStable(AIBinder* binder) {
  if (binder == nullptr) return false;
  if (binder->kind == AIBinder::Kind::kRemote) {
    return binder_internal::RemoteStability(binder) == kVintf;
  }
  return NodeOf(binder)->stability.load() == kVintf;
}

binder_status_t HandleShellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                                   uint32_t argc) {
  if (binder == nullptr || (argv == nullptr && argc > 0)) return STATUS_UNEXPECTED_NULL;
  std::vector<std::string> copied;
  for (uint32_t i = 0; i < argc; ++i) copied.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return RunOnOwner(binder, [in, out, err, copied = std::move(copied)](AIBinder* node) {
    AIBinder_handleShellCommand handler = node->local_class->on_shell_command.load();
    if (handler == nullptr) return static_cast<binder_status_t>(STATUS_INVALID_OPERATION);
    std::vector<const char*> args;
    for (const std::string& arg : copied) args.push_back(arg.c_str());
    return handler(node, in, out, err, args.data(), static_cast<uint32_t>(args.size()));
  });
}

}  // namespace binder_sim
