// Request envelopes from binder clients: parsing and routing, the answer encoded back.
#include <android-base/logging.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/aidl/testing/fake_route_handler.h"

namespace {

using norrel_modem::corvane_platform::MessageRouter;
using norrel_modem::corvane_platform::testing::FakeRouteHandler;

// Answers with what it was given.
pw::Result<std::vector<std::byte>> Echo(pw::ConstByteSpan payload) {
  if (payload.size() > norrel_modem::corvane_platform::kMaxAidlPayloadSize) __builtin_trap();
  return std::vector<std::byte>(payload.begin(), payload.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  static FakeRouteHandler one(Echo), two(Echo), three(Echo);
  static MessageRouter<int, 3> router{{{{1, &one}, {2, &two}, {3, &three}}}};
  const std::vector<uint8_t> request(data, data + size);
  (void)norrel_modem::corvane_platform::ParseAidlRequest(request);
  std::vector<uint8_t> response;
  pw::Status status = norrel_modem::corvane_platform::ProcessRequest(request, &response, router);
  if (status.ok()) {
    // What went out must parse back to the route that answered.
    auto parsed = norrel_modem::corvane_platform::ParseAidlRequest(response);
    if (!parsed.ok()) __builtin_trap();
  }
  (void)norrel_modem::corvane_platform::ProcessRequest(request, nullptr, router);
  return 0;
}
