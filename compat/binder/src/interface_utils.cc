#include <android/binder_interface_utils.h>

#include <memory>

#include "internal.h"

namespace ndk {
namespace {

// The user data of a binder made for an ICInterface: it keeps the object alive.
struct ICInterfaceData {
  std::shared_ptr<ICInterface> interface;
};

void* OnCreate(void* args) {
  auto* interface = static_cast<ICInterface*>(args);
  return new ICInterfaceData{interface->ref<ICInterface>()};
}

void OnDestroy(void* user_data) { delete static_cast<ICInterfaceData*>(user_data); }

std::shared_ptr<ICInterface> GetInterface(AIBinder* binder) {
  if (binder == nullptr || binder->kind != AIBinder::Kind::kLocal ||
      binder->local_class->on_create != OnCreate) {
    return nullptr;
  }
  auto* data = static_cast<ICInterfaceData*>(binder->user_data);
  return data == nullptr ? nullptr : data->interface;
}

binder_status_t OnDump(AIBinder* binder, int fd, const char** args, uint32_t num_args) {
  std::shared_ptr<ICInterface> interface = GetInterface(binder);
  if (interface == nullptr) return STATUS_DEAD_OBJECT;
  return interface->dump(fd, args, num_args);
}

binder_status_t OnShellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                               uint32_t argc) {
  std::shared_ptr<ICInterface> interface = GetInterface(binder);
  if (interface == nullptr) return STATUS_DEAD_OBJECT;
  return interface->handleShellCommand(in, out, err, argv, argc);
}

}  // namespace

AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                         AIBinder_Class_onTransact onTransact) {
  AIBinder_Class* clazz =
      AIBinder_Class_define(interfaceDescriptor, OnCreate, OnDestroy, onTransact);
  if (clazz == nullptr) return nullptr;
  AIBinder_Class_setOnDump(clazz, OnDump);
  AIBinder_Class_setHandleShellCommand(clazz, OnShellCommand);
  return clazz;
}

AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                         AIBinder_Class_onTransact onTransact,
                                         const char** codeToFunction, size_t functionCount) {
  AIBinder_Class* clazz = defineClass(interfaceDescriptor, onTransact);
  if (clazz != nullptr && codeToFunction != nullptr) {
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, codeToFunction, functionCount);
  }
  return clazz;
}

std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
  return GetInterface(binder);
}

}  // namespace ndk
