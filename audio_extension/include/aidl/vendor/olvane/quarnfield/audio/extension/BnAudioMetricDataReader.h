#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/IAudioMetricDataReader.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DECLARE_STUB(AudioMetricDataReader)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
