#include "corvane_platform/vipc/rpc_capability.h"

#include <android-base/logging.h>

#include "pw_chrono/system_clock.h"
#include "pw_rpc/synchronous_call.h"

namespace norrel_modem::vipc {

pw::Status RpcsAreSupported(pw::rpc::Client& client, uint32_t channel_id,
                            std::chrono::milliseconds timeout) {
  using vems::vipc::pwpb::RpcCapabilityCheckRequest;
  using vems::vipc::pwpb::RpcCapabilityCheckResponse;
  const auto result = pw::rpc::PwpbSynchronousCallFor<RpcCapabilityCheckResponse>(
      client, channel_id, kRpcCapabilityServiceId, kRpcCapabilityCheckMethodId,
      RpcCapabilityCheckRequest{}, pw::chrono::SystemClock::for_at_least(timeout));
  if (result.ok()) {
    if (result->supported) {
      return pw::OkStatus();
    }
    LOG(WARNING) << "Rpc Capability not supported!!";
    return pw::Status::FailedPrecondition();
  }
  LOG(WARNING) << "Rpc Capability request sent ERROR: " << result.status().str();
  return result.status();
}

}  // namespace norrel_modem::vipc
