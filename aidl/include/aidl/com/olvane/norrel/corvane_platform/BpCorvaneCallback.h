#pragma once

#include <atomic>

#include "aidl/com/olvane/norrel/corvane_platform/ICorvaneCallback.h"
#include "pw_sync/mutex.h"

namespace aidl::com::olvane::norrel::corvane_platform {

// The daemon's proxy of a client's callback. The peer's version and hash are asked once and kept.
class BpCorvaneCallback : public ::ndk::BpCInterface<ICorvaneCallback> {
 public:
  explicit BpCorvaneCallback(const ::ndk::SpAIBinder& binder);
  virtual ~BpCorvaneCallback();

  ::ndk::ScopedAStatus sendAsyncResponse(const std::vector<uint8_t>& in_response) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override
      PW_LOCKS_EXCLUDED(_aidl_cached_hash_mutex);

  std::atomic<int32_t> _aidl_cached_version = -1;
  std::string _aidl_cached_hash PW_GUARDED_BY(_aidl_cached_hash_mutex) = "-1";
  pw::sync::Mutex _aidl_cached_hash_mutex;
};

}  // namespace aidl::com::olvane::norrel::corvane_platform
