// Owning C++ wrappers of the binder NDK's objects.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <string>

namespace ndk {

// A strong reference to a binder. Constructing from a raw pointer adopts one reference.
class SpAIBinder {
 public:
  SpAIBinder() : binder_(nullptr) {}
  SpAIBinder(std::nullptr_t) : binder_(nullptr) {}  // NOLINT(google-explicit-constructor)
  explicit SpAIBinder(AIBinder* binder) : binder_(binder) {}
  SpAIBinder(const SpAIBinder& other) : binder_(other.binder_) {
    if (binder_ != nullptr) AIBinder_incStrong(binder_);
  }
  SpAIBinder(SpAIBinder&& other) noexcept : binder_(other.binder_) { other.binder_ = nullptr; }
  ~SpAIBinder() { set(nullptr); }

  SpAIBinder& operator=(const SpAIBinder& other) {
    if (this == &other) return *this;
    AIBinder* binder = other.binder_;
    if (binder != nullptr) AIBinder_incStrong(binder);
    set(binder);
    return *this;
  }
  SpAIBinder& operator=(SpAIBinder&& other) noexcept {
    if (this == &other) return *this;
    set(other.binder_);
    other.binder_ = nullptr;
    return *this;
  }

  // Adopts binder's reference and releases the one held before.
  void set(AIBinder* binder) {
    AIBinder* old = binder_;
    binder_ = binder;
    if (old != nullptr) AIBinder_decStrong(old);
  }
  AIBinder* get() const { return binder_; }
  // For out-parameters; the wrapper must be empty.
  AIBinder** getR() { return &binder_; }
  // Gives up the reference without releasing it.
  AIBinder* release() {
    AIBinder* binder = binder_;
    binder_ = nullptr;
    return binder;
  }

  bool operator==(const SpAIBinder& rhs) const { return binder_ == rhs.binder_; }
  bool operator!=(const SpAIBinder& rhs) const { return binder_ != rhs.binder_; }
  bool operator<(const SpAIBinder& rhs) const { return binder_ < rhs.binder_; }
  bool operator<=(const SpAIBinder& rhs) const { return binder_ <= rhs.binder_; }
  bool operator>(const SpAIBinder& rhs) const { return binder_ > rhs.binder_; }
  bool operator>=(const SpAIBinder& rhs) const { return binder_ >= rhs.binder_; }

 private:
  AIBinder* binder_;
};

namespace impl {

// Owns one T, freed with Destroy; DEFAULT stands for "none".
template <typename T, void (*Destroy)(T), T DEFAULT>
class ScopedAResource {
 public:
  explicit ScopedAResource(T t = DEFAULT) : t_(t) {}
  ~ScopedAResource() { set(DEFAULT); }
  ScopedAResource(const ScopedAResource&) = delete;
  ScopedAResource& operator=(const ScopedAResource&) = delete;
  ScopedAResource(ScopedAResource&& other) noexcept : t_(other.t_) { other.t_ = DEFAULT; }
  ScopedAResource& operator=(ScopedAResource&& other) noexcept {
    if (this != &other) set(other.release());
    return *this;
  }

  // Takes ownership of t and frees what was held before.
  void set(T t) {
    if (t == t_) return;
    T old = t_;
    t_ = t;
    if (old != DEFAULT) Destroy(old);
  }
  T get() const { return t_; }
  // For out-parameters; the wrapper must be empty.
  T* getR() { return &t_; }
  T release() {
    T t = t_;
    t_ = DEFAULT;
    return t;
  }

  bool operator==(const ScopedAResource& rhs) const { return t_ == rhs.t_; }
  bool operator!=(const ScopedAResource& rhs) const { return t_ != rhs.t_; }

 private:
  T t_;
};

}  // namespace impl

class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
 public:
  explicit ScopedAParcel(AParcel* a = nullptr) : ScopedAResource(a) {}
  ScopedAParcel(ScopedAParcel&&) = default;
  ScopedAParcel& operator=(ScopedAParcel&&) = default;
};

// A status object; an empty one is not OK.
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
 public:
  explicit ScopedAStatus(AStatus* a = nullptr) : ScopedAResource(a) {}
  ScopedAStatus(ScopedAStatus&&) = default;
  ScopedAStatus& operator=(ScopedAStatus&&) = default;

  bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
  binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(get()); }
  int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(get()); }
  binder_status_t getStatus() const { return AStatus_getStatus(get()); }
  const char* getMessage() const { return AStatus_getMessage(get()); }
  std::string getDescription() const {
    const char* description = AStatus_getDescription(get());
    std::string result = description != nullptr ? description : "";
    AStatus_deleteDescription(description);
    return result;
  }

  static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
  static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
    return ScopedAStatus(AStatus_fromExceptionCode(exception));
  }
  static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                    const char* message) {
    return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
  }
  static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
    return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
  }
  static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                           const char* message) {
    return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
  }
  static ScopedAStatus fromStatus(binder_status_t status) {
    return ScopedAStatus(AStatus_fromStatus(status));
  }
};

class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
 public:
  explicit ScopedAIBinder_Weak(AIBinder_Weak* a = nullptr) : ScopedAResource(a) {}
  ScopedAIBinder_Weak(ScopedAIBinder_Weak&&) = default;
  ScopedAIBinder_Weak& operator=(ScopedAIBinder_Weak&&) = default;

  // An empty binder once the last strong reference has gone.
  SpAIBinder promote() const {
    return get() == nullptr ? SpAIBinder() : SpAIBinder(AIBinder_Weak_promote(get()));
  }
};

class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
 public:
  explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a = nullptr)
      : ScopedAResource(a) {}
  ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&&) = default;
  ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&&) = default;
};

}  // namespace ndk
