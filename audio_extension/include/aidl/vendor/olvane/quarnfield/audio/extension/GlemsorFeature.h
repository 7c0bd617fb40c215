#pragma once

#include <cstdint>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Feature switched by IDcHandler::setFeatureEnabled; travels as one byte.
// Any value of the backing type passes through the marshalling unchanged.
enum class GlemsorFeature : int8_t {};

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
