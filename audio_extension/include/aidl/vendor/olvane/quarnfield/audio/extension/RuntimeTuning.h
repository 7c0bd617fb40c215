#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

class RuntimeTuning {
 public:
  int32_t value1 = 0;
  std::vector<int8_t> value2;

  AUDIO_EXT_PARCELABLE_MEMBERS(RuntimeTuning)
};

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
