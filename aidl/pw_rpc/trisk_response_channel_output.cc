/*
 * Hands each packet a native service sends back to the route-2 handler's HandleMessageResponse.
 * Without a handler the send fails with FAILED_PRECONDITION.
 */
#include "corvane_platform/aidl/pw_rpc/trisk_response_channel_output.h"

#include <android-base/logging.h>

namespace norrel_modem::corvane_platform {

pw::Status TriskResponseChannelOutput::Send(pw::span<const std::byte> packet) {
  PwRpcVersionHandler* handler = handler_source_ ? handler_source_() : nullptr;
  if (handler == nullptr) {
    LOG(ERROR) << "RPC version handler is null.";
    return pw::Status::FailedPrecondition();
  }
  return handler->HandleMessageResponse(packet);
}

}  // namespace norrel_modem::corvane_platform
