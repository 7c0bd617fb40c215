#pragma once

#include <cstdint>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Call type of IAudioExtension::updateCallStatus.
// Any value of the backing type passes through the marshalling unchanged.
enum class CallType : int32_t {};

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
