#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Non-terrestrial networks switch.
#define AUDIO_EXT_ITelephonyHandler_METHODS(M, X) \
  M(X, 1, TwoWay, setNonTerrestrialNetworksEnabled, (bool in_enabled), (in_enabled))

AUDIO_EXT_DECLARE_INTERFACE(TelephonyHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
