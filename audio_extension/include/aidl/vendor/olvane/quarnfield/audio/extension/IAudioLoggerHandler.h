#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Recordable use cases, recorder and encode switches.
#define AUDIO_EXT_IAudioLoggerHandler_METHODS(M, X)                                      \
  M(X, 1, TwoWay, getRecordableUsecases, (std::vector<std::string> * _aidl_return),      \
    (_aidl_return))                                                                      \
  M(X, 2, TwoWay, setRecorderEnabled, (const std::string& in_recorder, bool in_enabled), \
    (in_recorder, in_enabled))                                                           \
  M(X, 3, TwoWay, resetRecorders, (), ())                                                \
  M(X, 4, TwoWay, setEncodeEnabled, (bool in_enabled), (in_enabled))

AUDIO_EXT_DECLARE_INTERFACE(AudioLoggerHandler)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
