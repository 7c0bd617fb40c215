/*
 * Reads and writes Android system properties for RPC clients. Each request's last field 1 gives
 * the name, and for a set its last field 2 gives the value. The name must carry a vendor prefix
 * before property_get or property_set is called. A get answers the value as field 1. A set answers
 * an empty payload whose status tells whether the write succeeded.
 */
#include "corvane_platform/aidl/native/vendor_access.h"

#include <android-base/logging.h>
#include <cutils/properties.h>

#include <string>

#include "corvane/log_escape.h"
#include "corvane_platform/aidl/native/request_fields.h"
#include "pw_protobuf/encoder.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform::vendor_access {

using corvane::EscapeForLog;

bool IsVendorProperty(std::string_view name) {
  // The match is a case-sensitive prefix test. "vendo" and "ro.build.type" are refused, and the
  // bare prefix "vendor." passes.
  return name.starts_with("vendor.") || name.starts_with("persist.vendor.");
}

void VendorAccessService::GetProperty(pw::ConstByteSpan request,
                                      pw::rpc::RawUnaryResponder& responder) {
  pw::Result<std::string_view> name = native::FindLastString(request, 1);
  // Any lookup error is answered as INVALID_ARGUMENT: an absent field, a malformed message, or a
  // NUL in the name.
  if (!name.ok()) {
    LOG(ERROR) << "Could not find property name in request";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  // The name is copied so that c_str() is NUL-terminated. The string_view points into the request
  // buffer and has no terminator.
  const std::string property(*name);
  if (!IsVendorProperty(property)) {
    LOG(ERROR) << "Non-vendor properties are not allowed: " << EscapeForLog(property);
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  char value[PROPERTY_VALUE_MAX] = {};
  // The default "" makes an unset property answer an empty string field, which encodes as 0a 00.
  property_get(property.c_str(), value, "");
  std::array<std::byte, kGetResponseBufferSize> buffer{};
  pw::protobuf::MemoryEncoder encoder(buffer);
  if (pw::Status status = encoder.WriteString(1, value); !status.ok()) {
    // An encoding error goes back to the client with its own status, not mapped to another code.
    responder.Finish({}, status).IgnoreError();
    return;
  }
  LOG(INFO) << "GetProperty property_name:" << EscapeForLog(property)
            << " property_value:" << EscapeForLog(value);
  responder.Finish(pw::ConstByteSpan(buffer.data(), encoder.size()), pw::OkStatus()).IgnoreError();
}

void VendorAccessService::SetProperty(pw::ConstByteSpan request,
                                      pw::rpc::RawUnaryResponder& responder) {
  pw::Result<std::string_view> name = native::FindLastString(request, 1);
  pw::Result<std::string_view> value = native::FindLastString(request, 2);
  // Both fields must be present, but the value may be empty. A name alone is refused, while
  // "persist.vendor.y" with "" is set.
  if (!name.ok() || !value.ok()) {
    LOG(ERROR) << "Invalid property name or value";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  const std::string property(*name);
  const std::string new_value(*value);
  if (!IsVendorProperty(property)) {
    LOG(ERROR) << "Non-vendor properties are not allowed: " << EscapeForLog(property);
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  const int ret = property_set(property.c_str(), new_value.c_str());
  LOG(INFO) << "SetProperty property_name:" << EscapeForLog(property)
            << "property_value:" << EscapeForLog(new_value) << " ret:" << ret;
  // Any nonzero result from property_set becomes INTERNAL. For example, the 100-character value in
  // the tests is answered this way.
  responder.Finish({}, ret == 0 ? pw::OkStatus() : pw::Status::Internal()).IgnoreError();
}

VendorAccessService& GetVendorAccessInstance() {
  // NoDestructor builds the service on first call and never runs its destructor.
  static pw::NoDestructor<VendorAccessService> instance;
  return *instance;
}

}  // namespace norrel_modem::corvane_platform::vendor_access
