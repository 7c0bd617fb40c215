#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IDcHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_PROXY(DcHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
