#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IRuntimeTuningCallback.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(RuntimeTuningCallback)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
