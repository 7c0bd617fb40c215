#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Microphone state, codec crash count and speaker impedance.
#define AUDIO_EXT_IAudioMetricDataReader_METHODS(M, X)                                             \
  M(X, 1, TwoWay, getMicStateAtMicIndex, (int32_t in_micIndex, MicState * _aidl_return),           \
    (in_micIndex, _aidl_return))                                                                   \
  M(X, 2, TwoWay, getCodecCrashedCountFromLastCallEvent, (int32_t * _aidl_return), (_aidl_return)) \
  M(X, 3, TwoWay, getSpeakerImpedanceAtSpeakerIndex,                                               \
    (int32_t in_speakerIndex, float* _aidl_return), (in_speakerIndex, _aidl_return))

// MicState: any value of its backing type passes through the marshalling unchanged.
AUDIO_EXT_DECLARE_INTERFACE(AudioMetricDataReader, enum class MicState : int32_t{};)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
