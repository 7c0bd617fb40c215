#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IDrennicHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(DrennicHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
