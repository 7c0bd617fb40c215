/*
 * Declares the client proxy of ICorvanePlatform, with one override for each interface method. It
 * also holds per-proxy fields for the peer's version, an atomic that starts at -1, and its hash,
 * which starts as "-1" and is kept under its own mutex.
 */
#pragma once

#include <atomic>

#include "aidl/com/olvane/norrel/corvane_platform/ICorvanePlatform.h"
#include "pw_sync/mutex.h"

namespace aidl::com::olvane::norrel::corvane_platform {

// Client proxy of ICorvanePlatform.
class BpCorvanePlatform : public ::ndk::BpCInterface<ICorvanePlatform> {
 public:
  // Wraps the binder of the remote service.
  explicit BpCorvanePlatform(const ::ndk::SpAIBinder& binder);
  virtual ~BpCorvanePlatform();

  ::ndk::ScopedAStatus sendSyncRequest(const std::vector<uint8_t>& in_request,
                                       std::vector<uint8_t>* _aidl_return) override;
  ::ndk::ScopedAStatus sendAsyncRequest(const std::vector<uint8_t>& in_request) override;
  ::ndk::ScopedAStatus setResponseCallback(const std::shared_ptr<ICorvaneCallback>& in_callback,
                                           int32_t in_channelId) override;
  ::ndk::ScopedAStatus removeResponseCallback(
      const std::shared_ptr<ICorvaneCallback>& in_callback) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override
      PW_LOCKS_EXCLUDED(_aidl_cached_hash_mutex);

  // Atomic, so it is read and written without the mutex that the hash needs.
  std::atomic<int32_t> _aidl_cached_version = -1;
  std::string _aidl_cached_hash PW_GUARDED_BY(_aidl_cached_hash_mutex) = "-1";
  // Guards only the hash; getInterfaceHash must be called without holding it.
  pw::sync::Mutex _aidl_cached_hash_mutex;
};

}  // namespace aidl::com::olvane::norrel::corvane_platform
