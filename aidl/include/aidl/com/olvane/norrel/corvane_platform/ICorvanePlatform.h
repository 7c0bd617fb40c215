/*
 * Declares ICorvanePlatform, which shares its version, hash and meta-transaction codes with
 * ICorvaneCallback through the package constants. The four request and callback calls take
 * transaction codes FIRST_CALL_TRANSACTION + 1 to + 4. Version and hash use the package's fixed
 * high codes. The free onTransact function routes incoming codes to the virtual methods.
 */
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aidl/com/olvane/norrel/corvane_platform/ICorvaneCallback.h"

namespace aidl::com::olvane::norrel::corvane_platform {

// The daemon's binder interface for platform clients. Requests and responses are opaque
// envelopes; answers that come later go to the ICorvaneCallback registered for a channel id.
class ICorvanePlatform : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static inline const int32_t version = kPackageVersion;
  static inline const std::string hash = kPackageHash;

  // With FIRST_CALL_TRANSACTION at 1, these are codes 2 to 5, the assigned entries of
  // kFunctionNames.
  static constexpr transaction_code_t TRANSACTION_sendSyncRequest = FIRST_CALL_TRANSACTION + 1;
  static constexpr transaction_code_t TRANSACTION_sendAsyncRequest = FIRST_CALL_TRANSACTION + 2;
  static constexpr transaction_code_t TRANSACTION_setResponseCallback = FIRST_CALL_TRANSACTION + 3;
  static constexpr transaction_code_t TRANSACTION_removeResponseCallback =
      FIRST_CALL_TRANSACTION + 4;
  // 0xffffff and 0xfffffe, the same values that ICorvaneCallback uses.
  static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = kGetInterfaceVersionCode;
  static constexpr transaction_code_t TRANSACTION_getInterfaceHash = kGetInterfaceHashCode;

  // The code-to-name table the class is defined with: codes 1 to 5, code 1 unassigned.
  static const char* const kFunctionNames[5];

  static std::shared_ptr<ICorvanePlatform> fromBinder(const ::ndk::SpAIBinder& binder);
  static binder_status_t writeToParcel(AParcel* parcel,
                                       const std::shared_ptr<ICorvanePlatform>& instance);
  static binder_status_t readFromParcel(const AParcel* parcel,
                                        std::shared_ptr<ICorvanePlatform>* instance);

  // Answers in the same call: the response envelope is written to the out vector.
  virtual ::ndk::ScopedAStatus sendSyncRequest(const std::vector<uint8_t>& in_request,
                                               std::vector<uint8_t>* _aidl_return) = 0;
  // Returns no answer; any answer goes to the callback registered for its channel.
  virtual ::ndk::ScopedAStatus sendAsyncRequest(const std::vector<uint8_t>& in_request) = 0;
  // Binds a callback to one channel id; one callback may hold several channels.
  virtual ::ndk::ScopedAStatus setResponseCallback(
      const std::shared_ptr<ICorvaneCallback>& in_callback, int32_t in_channelId) = 0;
  // Takes the callback off every channel it holds.
  virtual ::ndk::ScopedAStatus removeResponseCallback(
      const std::shared_ptr<ICorvaneCallback>& in_callback) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

// The dispatcher of the interface's binder class.
binder_status_t _aidl_com_olvane_norrel_corvane_platform_ICorvanePlatform_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out);

}  // namespace aidl::com::olvane::norrel::corvane_platform
