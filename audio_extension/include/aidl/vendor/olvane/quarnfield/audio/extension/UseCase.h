#pragma once

#include <cstdint>

namespace aidl::vendor::olvane::quarnfield::audio::extension {

// Use case of IDcHandler::setTranslationLatency.
// Any value of the backing type passes through the marshalling unchanged.
enum class UseCase : int32_t {};

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
