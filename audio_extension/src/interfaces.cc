// The marshalling code of the package's eight interfaces, made from each interface's method list.

#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioExtension.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioLoggerHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioMetricDataReader.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnDcHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnDrennicHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnRuntimeTuningCallback.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnSensorHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnTelephonyHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpAudioExtension.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpAudioLoggerHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpAudioMetricDataReader.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpDcHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpDrennicHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpRuntimeTuningCallback.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpSensorHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpTelephonyHandler.h>

#include <iterator>

#include "marshal.h"

#define AUDIO_EXT_NAME_ENTRY(X, code, kind, name, params, args) #name,
#define AUDIO_EXT_CODE_ENTRY(X, code, kind, name, params, args) code,
#define AUDIO_EXT_HANDLER_ENTRY(X, code, kind, name, params, args) \
  &detail::Serve<&I##X::name, detail::CallKind::k##kind>,

#define AUDIO_EXT_PROXY_METHOD(X, code, kind, name, params, args)                    \
  ::ndk::ScopedAStatus Bp##X::name params {                                          \
    return detail::Transact(asBinder().get(), code,                                  \
                            detail::CallKind::k##kind AUDIO_EXT_COMMA_UNPAREN args); \
  }

#define AUDIO_EXT_DEFAULT_METHOD(X, code, kind, name, params, args) \
  ::ndk::ScopedAStatus I##X##Default::name params {                 \
    return detail::Unimplemented(AUDIO_EXT_UNPAREN args);           \
  }

#define AUDIO_EXT_DEFINE_INTERFACE(X)                                                            \
  namespace {                                                                                    \
  const char* k##X##MethodNames[] = {AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_NAME_ENTRY, X)};         \
  constexpr transaction_code_t k##X##Codes[] = {                                                 \
      AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_CODE_ENTRY, X)};                                        \
  static_assert(detail::CodesInOrder(k##X##Codes), "methods must be listed in code order");      \
                                                                                                 \
  /* Defined on first use, never released. */                                                    \
  const AIBinder_Class* X##Class() {                                                             \
    static AIBinder_Class* const clazz = detail::DefineClass(                                    \
        I##X::descriptor, _aidl_vendor_olvane_quarnfield_audio_extension_I##X##_onTransact,      \
        k##X##MethodNames, std::size(k##X##MethodNames));                                        \
    return clazz;                                                                                \
  }                                                                                              \
  }                                                                                              \
                                                                                                 \
  const char* I##X::descriptor = "vendor.olvane.quarnfield.audio.extension.I" #X;                \
                                                                                                 \
  binder_status_t _aidl_vendor_olvane_quarnfield_audio_extension_I##X##_onTransact(              \
      AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {              \
    static constexpr detail::Handler kHandlers[] = {                                             \
        AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_HANDLER_ENTRY, X)};                                   \
    return detail::Dispatch(binder, code, in, out, kHandlers);                                   \
  }                                                                                              \
                                                                                                 \
  std::shared_ptr<I##X> I##X::fromBinder(const ::ndk::SpAIBinder& binder) {                      \
    return detail::FromBinder<I##X, Bp##X>(binder, X##Class());                                  \
  }                                                                                              \
  binder_status_t I##X::writeToParcel(AParcel* parcel, const std::shared_ptr<I##X>& instance) {  \
    return detail::WriteInterface(parcel, instance.get());                                       \
  }                                                                                              \
  binder_status_t I##X::readFromParcel(const AParcel* parcel, std::shared_ptr<I##X>* instance) { \
    return detail::ReadInterface(parcel, instance);                                              \
  }                                                                                              \
                                                                                                 \
  Bp##X::Bp##X(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}                        \
  Bp##X::~Bp##X() = default;                                                                     \
  AUDIO_EXT_I##X##_METHODS(                                                                      \
      AUDIO_EXT_PROXY_METHOD,                                                                    \
      X)::ndk::ScopedAStatus Bp##X::getInterfaceVersion(int32_t* _aidl_return) {                 \
    return detail::CachedVersion(asBinder().get(), _aidl_cached_version, _aidl_return);          \
  }                                                                                              \
  ::ndk::ScopedAStatus Bp##X::getInterfaceHash(std::string* _aidl_return) {                      \
    return detail::CachedHash(asBinder().get(), _aidl_cached_hash_mutex, _aidl_cached_hash,      \
                              _aidl_return);                                                     \
  }                                                                                              \
                                                                                                 \
  Bn##X::Bn##X() = default;                                                                      \
  Bn##X::~Bn##X() = default;                                                                     \
  ::ndk::SpAIBinder Bn##X::createBinder() { return detail::NewStubBinder(X##Class(), this); }    \
  ::ndk::ScopedAStatus Bn##X::getInterfaceVersion(int32_t* _aidl_return) {                       \
    *_aidl_return = version;                                                                     \
    return ::ndk::ScopedAStatus::ok();                                                           \
  }                                                                                              \
  ::ndk::ScopedAStatus Bn##X::getInterfaceHash(std::string* _aidl_return) {                      \
    *_aidl_return = hash;                                                                        \
    return ::ndk::ScopedAStatus::ok();                                                           \
  }                                                                                              \
                                                                                                 \
  AUDIO_EXT_I##X##_METHODS(                                                                      \
      AUDIO_EXT_DEFAULT_METHOD,                                                                  \
      X)::ndk::ScopedAStatus I##X##Default::getInterfaceVersion(int32_t* _aidl_return) {         \
    *_aidl_return = 0;                                                                           \
    return ::ndk::ScopedAStatus::ok();                                                           \
  }                                                                                              \
  ::ndk::ScopedAStatus I##X##Default::getInterfaceHash(std::string* _aidl_return) {              \
    *_aidl_return = "";                                                                          \
    return ::ndk::ScopedAStatus::ok();                                                           \
  }                                                                                              \
  ::ndk::SpAIBinder I##X##Default::asBinder() { return ::ndk::SpAIBinder(); }                    \
  bool I##X##Default::isRemote() { return false; }

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DEFINE_INTERFACE(AudioExtension)
AUDIO_EXT_DEFINE_INTERFACE(AudioLoggerHandler)
AUDIO_EXT_DEFINE_INTERFACE(AudioMetricDataReader)
AUDIO_EXT_DEFINE_INTERFACE(DcHandler)
AUDIO_EXT_DEFINE_INTERFACE(RuntimeTuningCallback)
AUDIO_EXT_DEFINE_INTERFACE(SensorHandler)
AUDIO_EXT_DEFINE_INTERFACE(DrennicHandler)
AUDIO_EXT_DEFINE_INTERFACE(TelephonyHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
