#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IDrennicHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_PROXY(DrennicHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
