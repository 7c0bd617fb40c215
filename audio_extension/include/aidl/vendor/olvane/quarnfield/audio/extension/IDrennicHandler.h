#pragma once

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Completion notice of an update of a given ApexType.
#define AUDIO_EXT_IDrennicHandler_METHODS(M, X) \
  M(X, 1, TwoWay, notifyApexUpdateCompletion, (ApexType in_type), (in_type))

// ApexType: any value of its backing type passes through the marshalling unchanged.
AUDIO_EXT_DECLARE_INTERFACE(DrennicHandler, enum class ApexType : int32_t{};)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
