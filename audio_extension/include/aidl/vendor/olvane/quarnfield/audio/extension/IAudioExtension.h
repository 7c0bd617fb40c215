#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/CallSession.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/CallType.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioLoggerHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioMetricDataReader.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/IDcHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/IDrennicHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/IRuntimeTuningCallback.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/ISensorHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/ITelephonyHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/NetworkInfo.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/RuntimeTuning.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// The root interface of the audio extension service.
#define AUDIO_EXT_IAudioExtension_METHODS(M, X)                                                    \
  M(X, 1, TwoWay, updateCallStatus,                                                                \
    (const std::vector<CallSession>& in_sessions, CallType in_callType, bool* _aidl_return),       \
    (in_sessions, in_callType, _aidl_return))                                                      \
  M(X, 2, TwoWay, updateNetwork, (const NetworkInfo& in_info, bool* _aidl_return),                 \
    (in_info, _aidl_return))                                                                       \
  M(X, 3, TwoWay, getQelEnabled, (bool* _aidl_return), (_aidl_return))                             \
  M(X, 4, TwoWay, setQelEnabled, (bool in_enabled), (in_enabled))                                  \
  M(X, 5, TwoWay, getQelVoipCoex, (bool* _aidl_return), (_aidl_return))                            \
  M(X, 6, TwoWay, setQelVoipCoex, (bool in_enabled), (in_enabled))                                 \
  M(X, 7, TwoWay, isQelUnsupportedProtocolExisted, (bool* _aidl_return), (_aidl_return))           \
  M(X, 8, TwoWay, getQelUnsupported, (bool* _aidl_return), (_aidl_return))                         \
  M(X, 9, TwoWay, setQelUnsupported, (bool in_unsupported), (in_unsupported))                      \
  M(X, 10, TwoWay, getRuntimeTuningBuffer,                                                         \
    (const RuntimeTuning& in_request, RuntimeTuning* _aidl_return), (in_request, _aidl_return))    \
  M(X, 11, TwoWay, setRuntimeTuningBuffer, (const RuntimeTuning& in_tuning, bool* _aidl_return),   \
    (in_tuning, _aidl_return))                                                                     \
  M(X, 12, TwoWay, registerCallback, (const std::shared_ptr<IRuntimeTuningCallback>& in_callback), \
    (in_callback))                                                                                 \
  M(X, 13, TwoWay, unregisterCallback,                                                             \
    (const std::shared_ptr<IRuntimeTuningCallback>& in_callback), (in_callback))                   \
  M(X, 14, TwoWay, getDcHandler, (std::shared_ptr<IDcHandler> * _aidl_return), (_aidl_return))     \
  M(X, 15, TwoWay, getTelephonyHandler, (std::shared_ptr<ITelephonyHandler> * _aidl_return),       \
    (_aidl_return))                                                                                \
  M(X, 16, TwoWay, getSensorHandler, (std::shared_ptr<ISensorHandler> * _aidl_return),             \
    (_aidl_return))                                                                                \
  M(X, 17, TwoWay, getAudioLoggerHandler, (std::shared_ptr<IAudioLoggerHandler> * _aidl_return),   \
    (_aidl_return))                                                                                \
  M(X, 18, TwoWay, getDrennicHandler, (std::shared_ptr<IDrennicHandler> * _aidl_return),           \
    (_aidl_return))                                                                                \
  M(X, 19, TwoWay, getAudioMetricDataReader,                                                       \
    (std::shared_ptr<IAudioMetricDataReader> * _aidl_return), (_aidl_return))

AUDIO_EXT_DECLARE_INTERFACE(AudioExtension)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
