/*
 * Answers the modem's Get and Set calls on system properties. Each handler parses the raw request
 * and answers INVALID_ARGUMENT for a parse failure, or for a name or value containing a NUL. A
 * missing property or a platform refusal becomes NOT_FOUND. Get answers with a serialized
 * GetResponse holding the value, while Set answers with an empty payload. Each return path
 * finishes the responder once.
 */
#include "corvane_platform/vipc/services/property/property.h"

#include <android-base/logging.h>
#include <cutils/properties.h>
#include <sys/system_properties.h>

#include <array>
#include <string>
#include <string_view>

#include "corvane/log_escape.h"
#include "corvane_platform/vipc/services/property/proto/property.pb.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::property {
namespace {

using corvane::EscapeForLog;

template <typename Message>
bool Parse(Message& message, pw::ConstByteSpan bytes) {
  // ParseFromArray takes an int length, hence the cast.
  return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// The platform's calls take C strings: text with a NUL inside would name another property (or
// set a shorter value) than the modem asked for.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

RpcService::RpcService() : pw::rpc::Service(kPropertyServiceId, kMethods) {}

void RpcService::Get(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  GetRequest request;
  if (!Parse(request, bytes) || HasNul(request.property())) {
    LOG(ERROR) << "Property: Received invalid property get request";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  const std::string& name = request.property();
  // The buffer is zero-filled and sized to the platform's value bound, so a longer stored value
  // reads back cut to PROP_VALUE_MAX - 1 characters.
  std::array<char, PROP_VALUE_MAX> value{};
  // The find check comes first because property_get with an empty default yields an empty value
  // for a missing property. Without it, a missing property would look the same as one set to
  // nothing.
  if (__system_property_find(name.c_str()) == nullptr ||
      property_get(name.c_str(), value.data(), "") < 0) {
    LOG(ERROR) << "Property: Failed to read property " << EscapeForLog(name);
    responder.Finish({}, pw::Status::NotFound()).IgnoreError();
    return;
  }
  LOG(INFO) << "Property: Read property" << EscapeForLog(name) << " with value "
            << EscapeForLog(value.data());
  GetResponse response;
  response.set_value(value.data());
  std::string serialized;
  // A serialization failure is answered as NOT_FOUND, the same as a failed read.
  if (!response.SerializeToString(&serialized)) {
    LOG(ERROR) << "Property: SerializeToArray failed!";
    responder.Finish({}, pw::Status::NotFound()).IgnoreError();
    return;
  }
  responder.Finish(pw::as_bytes(pw::span(serialized.data(), serialized.size())), pw::OkStatus())
      .IgnoreError();
}

void RpcService::Set(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  SetRequest request;
  if (!Parse(request, bytes) || HasNul(request.property()) || HasNul(request.value())) {
    LOG(ERROR) << "Property: Received invalid property set request";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  // A negative result means the platform refused the set, e.g. a second set of an ro. property, an
  // over-long value, or a property the permissions forbid. All of these answer NOT_FOUND.
  if (property_set(request.property().c_str(), request.value().c_str()) < 0) {
    LOG(ERROR) << "Property: Failed to set property " << EscapeForLog(request.property());
    responder.Finish({}, pw::Status::NotFound()).IgnoreError();
    return;
  }
  LOG(INFO) << "Write property " << EscapeForLog(request.property()) << " with value "
            << EscapeForLog(request.value());
  responder.Finish({}, pw::OkStatus()).IgnoreError();
}

RpcService& GetPropertyInstance() {
  static pw::NoDestructor<RpcService> instance;
  return *instance;
}

}  // namespace vems::property
