#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioExtension.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(AudioExtension)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
