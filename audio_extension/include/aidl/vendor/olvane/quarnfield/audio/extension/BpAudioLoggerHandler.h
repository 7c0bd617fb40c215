#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioLoggerHandler.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_PROXY(AudioLoggerHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
