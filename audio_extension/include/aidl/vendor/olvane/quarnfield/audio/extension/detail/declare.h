#pragma once

// Shared declarations of the audio extension interfaces. Each interface header lists its methods
// once, in transaction-code order, as
//
//   M(X, code, kind, name, (parameters), (argument names))
//
// where X is the interface name without its leading I and kind is TwoWay or Oneway. The macros
// below turn such a list into the interface class, its default implementation, its proxy and its
// stub; the library's sources turn the same list into the marshalling code, so a method is named
// in exactly one place.

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pw_sync/mutex.h"

namespace aidl::vendor::olvane::quarnfield::audio::extension::detail {

inline constexpr int32_t kInterfaceVersion = 8;
inline constexpr char kInterfaceHash[] = "048d846382a06e04473d658ac9c57d0f34d3739b";
inline constexpr transaction_code_t kGetInterfaceVersionCode = 16777215;
inline constexpr transaction_code_t kGetInterfaceHashCode = 16777214;

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension::detail

#define AUDIO_EXT_UNPAREN(...) __VA_ARGS__
#define AUDIO_EXT_COMMA_UNPAREN(...) __VA_OPT__(, ) __VA_ARGS__

#define AUDIO_EXT_PURE_METHOD(X, code, kind, name, params, args) \
  static constexpr transaction_code_t TRANSACTION_##name = code; \
  virtual ::ndk::ScopedAStatus name params = 0;

#define AUDIO_EXT_OVERRIDE_METHOD(X, code, kind, name, params, args) \
  ::ndk::ScopedAStatus name params override;

// The interface I<X> (with any nested types given after X), its default implementation
// I<X>Default, which answers every method as not implemented, and its transaction dispatcher.
#define AUDIO_EXT_DECLARE_INTERFACE(X, ...)                                                        \
  class I##X : public ::ndk::ICInterface {                                                         \
   public:                                                                                         \
    __VA_ARGS__                                                                                    \
    static const char* descriptor;                                                                 \
    static inline const int32_t version =                                                          \
        ::aidl::vendor::olvane::quarnfield::audio::extension::detail::kInterfaceVersion;           \
    static inline const std::string hash =                                                         \
        ::aidl::vendor::olvane::quarnfield::audio::extension::detail::kInterfaceHash;              \
    static constexpr transaction_code_t TRANSACTION_getInterfaceVersion =                          \
        ::aidl::vendor::olvane::quarnfield::audio::extension::detail::kGetInterfaceVersionCode;    \
    static constexpr transaction_code_t TRANSACTION_getInterfaceHash =                             \
        ::aidl::vendor::olvane::quarnfield::audio::extension::detail::kGetInterfaceHashCode;       \
                                                                                                   \
    static std::shared_ptr<I##X> fromBinder(const ::ndk::SpAIBinder& binder);                      \
    static binder_status_t writeToParcel(AParcel* parcel, const std::shared_ptr<I##X>& instance);  \
    static binder_status_t readFromParcel(const AParcel* parcel, std::shared_ptr<I##X>* instance); \
                                                                                                   \
    AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_PURE_METHOD, X) virtual ::ndk::ScopedAStatus                \
        getInterfaceVersion(int32_t* _aidl_return) = 0;                                            \
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;                  \
  };                                                                                               \
                                                                                                   \
  class I##X##Default : public I##X {                                                              \
   public:                                                                                         \
    AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_OVERRIDE_METHOD, X)::ndk::ScopedAStatus                     \
        getInterfaceVersion(int32_t* _aidl_return) override;                                       \
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;                     \
    ::ndk::SpAIBinder asBinder() override;                                                         \
    bool isRemote() override;                                                                      \
  };                                                                                               \
                                                                                                   \
  binder_status_t _aidl_vendor_olvane_quarnfield_audio_extension_I##X##_onTransact(                \
      AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out);

// The client proxy Bp<X> over a remote binder, with its version and hash caches.
#define AUDIO_EXT_DECLARE_PROXY(X)                                             \
  class Bp##X : public ::ndk::BpCInterface<I##X> {                             \
   public:                                                                     \
    explicit Bp##X(const ::ndk::SpAIBinder& binder);                           \
    virtual ~Bp##X();                                                          \
                                                                               \
    AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_OVERRIDE_METHOD, X)::ndk::ScopedAStatus \
        getInterfaceVersion(int32_t* _aidl_return) override;                   \
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override  \
        PW_LOCKS_EXCLUDED(_aidl_cached_hash_mutex);                            \
                                                                               \
    std::atomic<int32_t> _aidl_cached_version = -1;                            \
    std::string _aidl_cached_hash = "-1";                                      \
    pw::sync::Mutex _aidl_cached_hash_mutex;                                   \
  };

// The server stub base Bn<X>; a service derives from it and implements the methods.
#define AUDIO_EXT_DECLARE_STUB(X)                                           \
  class Bn##X : public ::ndk::BnCInterface<I##X> {                          \
   public:                                                                  \
    Bn##X();                                                                \
    virtual ~Bn##X();                                                       \
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;  \
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final; \
                                                                            \
   protected:                                                               \
    ::ndk::SpAIBinder createBinder() override;                              \
  };

// Members shared by the parcelables: descriptor, body reader and writer, comparison.
#define AUDIO_EXT_PARCELABLE_MEMBERS(P)                  \
  static const char* descriptor;                         \
  binder_status_t readFromParcel(const AParcel* parcel); \
  binder_status_t writeToParcel(AParcel* parcel) const;  \
  bool operator==(const P&) const = default;
