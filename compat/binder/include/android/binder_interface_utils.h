// C++ base classes for interfaces built on the binder NDK: reference-counted objects, the
// interface base, server stubs (BnCInterface) and client proxies (BpCInterface).
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_shell.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pw_sync/mutex.h"

namespace ndk {

// Objects shared through std::shared_ptr and made only with make(); ref() gives another shared
// pointer to the same object from inside it.
class SharedRefBase {
 public:
  SharedRefBase() {}
  virtual ~SharedRefBase() {}
  SharedRefBase(const SharedRefBase&) = delete;
  SharedRefBase& operator=(const SharedRefBase&) = delete;

  template <typename T = SharedRefBase>
  std::shared_ptr<T> ref() {
    std::shared_ptr<SharedRefBase> self = this_.lock();
    std::call_once(this_once_, [&]() { this_ = self = std::shared_ptr<SharedRefBase>(this); });
    return std::static_pointer_cast<T>(self);
  }

  template <typename T = SharedRefBase>
  std::shared_ptr<const T> ref() const {
    std::shared_ptr<const SharedRefBase> self = this_.lock();
    std::call_once(this_once_, [&]() {
      auto owned = std::shared_ptr<SharedRefBase>(const_cast<SharedRefBase*>(this));
      this_ = owned;
      self = owned;
    });
    return std::static_pointer_cast<const T>(self);
  }

  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    return t->template ref<T>();
  }

  static void operator delete(void* p) { std::free(p); }

 private:
  // Only make() creates these objects, so that each is owned by exactly one control block.
  static void* operator new(size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) std::abort();
    return p;
  }
  static void* operator new[](size_t) = delete;

  mutable std::once_flag this_once_;
  mutable std::weak_ptr<SharedRefBase> this_;
};

// Base of every interface.
class ICInterface : public SharedRefBase {
 public:
  ICInterface() {}
  ~ICInterface() override {}

  virtual SpAIBinder asBinder() = 0;
  virtual bool isRemote() = 0;
  virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
    return STATUS_OK;
  }
  virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                             const char** /*argv*/, uint32_t /*argc*/) {
    return STATUS_OK;
  }

  // Defines a class whose binders hold a strong reference to the ICInterface passed to
  // AIBinder_new as args, with dump and shell-command hooks that call the object's dump and
  // handleShellCommand (STATUS_DEAD_OBJECT when the binder has no object).
  static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                     AIBinder_Class_onTransact onTransact);
  static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                     AIBinder_Class_onTransact onTransact,
                                     const char** codeToFunction, size_t functionCount);

  // The object behind a local binder of a class made by defineClass; null otherwise.
  static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);
};

// Server stub base: the binder is made by createBinder on first use and then held weakly, so the
// same binder comes back while anyone holds it.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
 public:
  BnCInterface() {}
  ~BnCInterface() override {}

  SpAIBinder asBinder() override final PW_LOCKS_EXCLUDED(mutex_);
  bool isRemote() override final { return false; }

  static std::string makeServiceName(std::string_view instance) {
    return std::string(INTERFACE::descriptor) + "/" + std::string(instance);
  }

 protected:
  // A new binder for this object, with the interface's class.
  virtual SpAIBinder createBinder() = 0;

 private:
  pw::sync::Mutex mutex_;
  ScopedAIBinder_Weak weak_binder_ PW_GUARDED_BY(mutex_);
};

// Client proxy base over a remote binder.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
 public:
  explicit BpCInterface(const SpAIBinder& binder) : binder_(binder) {}
  ~BpCInterface() override {}

  SpAIBinder asBinder() override final { return binder_; }
  bool isRemote() override final { return AIBinder_isRemote(binder_.get()); }
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
    return AIBinder_dump(binder_.get(), fd, args, numArgs);
  }

 private:
  SpAIBinder binder_;
};

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
  std::lock_guard lock(mutex_);
  SpAIBinder binder = weak_binder_.promote();
  if (binder.get() == nullptr) {
    binder = createBinder();
    weak_binder_.set(AIBinder_Weak_new(binder.get()));
  }
  return binder;
}

}  // namespace ndk
