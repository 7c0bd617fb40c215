#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

class CallSession {
 public:
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;

  AUDIO_EXT_PARCELABLE_MEMBERS(CallSession)
};

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
