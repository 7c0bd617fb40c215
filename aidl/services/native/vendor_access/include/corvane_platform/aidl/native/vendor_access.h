/*
 * Declares the vendor-property RPC service: its pw_rpc service and method ids, and the name check
 * both methods apply. Each static_assert ties a method id to the hash of its method name, so a
 * constant that drifts from its name fails the build.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

namespace norrel_modem::corvane_platform::vendor_access {

inline constexpr uint32_t kVendorAccessServiceId = 0x6838a2f3;
inline constexpr uint32_t kGetPropertyMethodId = 0x8625e300;
static_assert(kGetPropertyMethodId == pw::rpc::internal::Hash("GetProperty"));
inline constexpr uint32_t kSetPropertyMethodId = 0x8631e5f4;
static_assert(kSetPropertyMethodId == pw::rpc::internal::Hash("SetProperty"));

// Whether binder clients may read and write the property: "vendor." and "persist.vendor." names.
bool IsVendorProperty(std::string_view name);

// Vendor properties for binder clients.
class VendorAccessService final : public pw::rpc::Service {
 public:
  // Enough for the platform's longest property value.
  static constexpr size_t kGetResponseBufferSize = 98;

  // Registers kMethods under the service id. The service has no state of its own.
  VendorAccessService() : pw::rpc::Service(kVendorAccessServiceId, kMethods) {}

  void GetProperty(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void SetProperty(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  // Both handlers are asynchronous unary methods: each one answers by finishing the responder it
  // is given.
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&VendorAccessService::GetProperty>(
          kGetPropertyMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&VendorAccessService::SetProperty>(
          kSetPropertyMethodId),
  };
};

// A process-wide instance, built on first use.
VendorAccessService& GetVendorAccessInstance();

}  // namespace norrel_modem::corvane_platform::vendor_access
