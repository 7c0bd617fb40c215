#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/RuntimeTuning.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Implemented by clients; the service tells it about tuning changes without waiting.
#define AUDIO_EXT_IRuntimeTuningCallback_METHODS(M, X) \
  M(X, 1, Oneway, tuningChanged, (const RuntimeTuning& in_tuning), (in_tuning))

AUDIO_EXT_DECLARE_INTERFACE(RuntimeTuningCallback)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
