// Readers and writers of the package's parcelables: the fields in declaration order, framed.

#include <aidl/vendor/olvane/quarnfield/audio/extension/CallSession.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/NetworkInfo.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/RuntimeTuning.h>

#include "marshal.h"

#define AUDIO_EXT_DEFINE_PARCELABLE(P, ...)                                   \
  const char* P::descriptor = "vendor.olvane.quarnfield.audio.extension." #P; \
  binder_status_t P::readFromParcel(const AParcel* parcel) {                  \
    return detail::ReadBody(parcel, __VA_ARGS__);                             \
  }                                                                           \
  binder_status_t P::writeToParcel(AParcel* parcel) const {                   \
    return detail::WriteBody(parcel, __VA_ARGS__);                            \
  }

namespace aidl::vendor::olvane::quarnfield::audio::extension {

AUDIO_EXT_DEFINE_PARCELABLE(CallSession, value1, value2, value3)
AUDIO_EXT_DEFINE_PARCELABLE(NetworkInfo, value1, value2)
AUDIO_EXT_DEFINE_PARCELABLE(RuntimeTuning, value1, value2)

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension
