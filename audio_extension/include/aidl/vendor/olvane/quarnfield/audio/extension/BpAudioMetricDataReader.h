#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioMetricDataReader.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_PROXY(AudioMetricDataReader)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
