/*
 * Sends one empty query to the modem's configuration service and blocks until an answer arrives or
 * the timeout runs out. A transport, decoding or server failure comes back as that call's own
 * status. An answer whose result field is non-zero becomes ABORTED. Otherwise the decoded
 * fixed-size structure is returned by value.
 */
#include "corvane_platform/vipc/services/mcf_server/mcf_rpc_server.h"

#include <android-base/logging.h>

#include "pw_chrono/system_clock.h"
#include "pw_rpc/synchronous_call.h"

namespace vems::vipc::services {

pw::Result<_vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse> QueryCustomRawOtaVerInfo(
    pw::rpc::Client& client, uint32_t channel_id, std::chrono::milliseconds timeout) {
  const vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoRequest request =
      vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoRequest_init_zero;
  const auto result =
      pw::rpc::NanopbSynchronousCallFor<vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse>(
          client, channel_id, kMcfServiceId, kQueryCustomRawOtaVerInfoMethodId, request,
          vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoRequest_fields,
          vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse_fields,
          pw::chrono::SystemClock::for_at_least(timeout));
  // The call's status covers both sending and decoding, so a status that is not OK means no answer
  // structure is available.
  if (!result.ok()) {
    LOG(ERROR) << "QueryCustomRawOtaVerInfo request sent error: " << result.status().str();
    return result.status();
  }
  // A call that went through still carries the modem's own verdict in the answer's result field,
  // checked separately here.
  if (result->result != 0) {
    // The modem's result codes are signed values carried in a uint32.
    LOG(ERROR) << "QueryCustomRawOtaVerInfo response error: "
               << static_cast<int32_t>(result->result);
    return pw::Status::Aborted();
  }
  return *result;
}

}  // namespace vems::vipc::services
