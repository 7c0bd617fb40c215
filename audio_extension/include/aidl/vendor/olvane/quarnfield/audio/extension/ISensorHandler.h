#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Always-available display switch.
#define AUDIO_EXT_ISensorHandler_METHODS(M, X) \
  M(X, 1, TwoWay, setAlwaysAvailableDisplayEnabled, (bool in_enabled), (in_enabled))

AUDIO_EXT_DECLARE_INTERFACE(SensorHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
