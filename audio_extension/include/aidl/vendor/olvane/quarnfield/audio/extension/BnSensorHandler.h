#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/ISensorHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(SensorHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
