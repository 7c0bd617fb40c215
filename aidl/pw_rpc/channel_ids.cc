/*
 * Sorts a client channel id into its class by fixed ranges, refusing ids outside 1 to 110.
 */
#include "corvane_platform/aidl/pw_rpc/channel_ids.h"

#include <android-base/logging.h>

namespace norrel_modem::corvane_platform {

pw::Result<AidlChannelIdType> GetChannelIdType(ChannelId id) {
  if (id < kMinClientChannelId || id > kMaxClientChannelId) {
    LOG(WARNING) << "Invalid channel id provided: " << id;
    return pw::Status::InvalidArgument();
  }
  // Ranges are tested in ascending order, so each test needs only its upper bound: e.g. 23 passes
  // the tests up to 20 and lands in kNative4, and 106 to 110 fall through to kNative6.
  if (id <= 5) return AidlChannelIdType::kModem0;
  if (id <= 10) return AidlChannelIdType::kModem1;
  if (id <= 15) return AidlChannelIdType::kModem2;
  if (id <= 20) return AidlChannelIdType::kNative3;
  if (id <= 25) return AidlChannelIdType::kNative4;
  if (id <= 105) return AidlChannelIdType::kModem5;
  return AidlChannelIdType::kNative6;
}

}  // namespace norrel_modem::corvane_platform
