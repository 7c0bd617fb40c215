#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/ITelephonyHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(TelephonyHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
