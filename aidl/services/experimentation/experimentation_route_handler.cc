#include "corvane_platform/aidl/experimentation/experimentation_route_handler.h"

#include "pw_rpc/synchronous_call.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform::experimentation {

pw::Result<std::vector<std::byte>> ExperimentationRouteHandler::HandleMessage(
    pw::ConstByteSpan payload) {
  std::vector<std::byte> response;
  pw::Status server_status;
  // The response handler runs only while the call is open; the call is closed (waiting for a
  // handler already running) before this frame ends.
  PW_TRY(pw::rpc::RawSynchronousCallFor(
      client_, channel_id_, kExperimentationServiceId, kExperimentationMethodId, payload,
      std::chrono::duration_cast<pw::chrono::SystemClock::duration>(timeout_),
      [&](pw::ConstByteSpan bytes, pw::Status call_status) {
        response.assign(bytes.begin(), bytes.end());
        server_status = call_status;
      }));
  PW_TRY(server_status);
  return response;
}

}  // namespace norrel_modem::corvane_platform::experimentation
