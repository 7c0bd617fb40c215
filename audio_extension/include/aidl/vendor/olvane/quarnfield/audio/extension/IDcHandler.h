#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/GlemsorFeature.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/UseCase.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Feature switches, camera and playback activity, Alt and Kivrel, translation latency.
#define AUDIO_EXT_IDcHandler_METHODS(M, X)                                         \
  M(X, 1, TwoWay, setFeatureEnabled, (GlemsorFeature in_feature, bool in_enabled), \
    (in_feature, in_enabled))                                                      \
  M(X, 2, TwoWay, setIsAnyCameraOn, (bool in_on), (in_on))                         \
  M(X, 3, TwoWay, setIsAnyPlaybackActive, (bool in_active), (in_active))           \
  M(X, 4, TwoWay, getAltEnabled, (bool* _aidl_return), (_aidl_return))             \
  M(X, 5, TwoWay, setAltEnabled, (bool in_enabled), (in_enabled))                  \
  M(X, 6, TwoWay, setTranslationLatency, (UseCase in_useCase, int32_t in_latency), \
    (in_useCase, in_latency))                                                      \
  M(X, 7, TwoWay, getKivrelEnabled, (bool* _aidl_return), (_aidl_return))          \
  M(X, 8, TwoWay, setKivrelEnabled, (bool in_enabled), (in_enabled))

AUDIO_EXT_DECLARE_INTERFACE(DcHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
