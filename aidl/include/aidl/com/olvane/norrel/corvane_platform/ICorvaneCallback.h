#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::com::olvane::norrel::corvane_platform {

// What both interfaces of the package share.
inline constexpr int32_t kPackageVersion = 3;
inline constexpr char kPackageHash[] = "dd63a7002a3349269efef60b8279e38fa76cf8d1";
inline constexpr transaction_code_t kGetInterfaceVersionCode = 0xffffff;
inline constexpr transaction_code_t kGetInterfaceHashCode = 0xfffffe;
// Every call of the package carries the private flag bit; one-way calls the one-way bit too.
inline constexpr binder_flags_t kPrivateFlag = 0x10000000;
inline constexpr binder_flags_t kOnewayFlag = 0x01;

// Implemented by clients: the daemon sends answers that arrive later through it.
class ICorvaneCallback : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static inline const int32_t version = kPackageVersion;
  static inline const std::string hash = kPackageHash;

  static constexpr transaction_code_t TRANSACTION_sendAsyncResponse = FIRST_CALL_TRANSACTION + 1;
  static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = kGetInterfaceVersionCode;
  static constexpr transaction_code_t TRANSACTION_getInterfaceHash = kGetInterfaceHashCode;

  // The code-to-name table the class is defined with: codes 1 and 2, code 1 unassigned.
  static const char* const kFunctionNames[2];

  // Null for a null binder and for a binder of another interface.
  static std::shared_ptr<ICorvaneCallback> fromBinder(const ::ndk::SpAIBinder& binder);
  static binder_status_t writeToParcel(AParcel* parcel,
                                       const std::shared_ptr<ICorvaneCallback>& instance);
  static binder_status_t readFromParcel(const AParcel* parcel,
                                        std::shared_ptr<ICorvaneCallback>* instance);

  virtual ::ndk::ScopedAStatus sendAsyncResponse(const std::vector<uint8_t>& in_response) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

binder_status_t _aidl_com_olvane_norrel_corvane_platform_ICorvaneCallback_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out);

}  // namespace aidl::com::olvane::norrel::corvane_platform
