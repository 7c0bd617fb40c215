/*
 * Parses the route payload as a UMI message and hands it to the server, which runs the command and
 * encodes the reply; a parse failure or a missing server gives an error status.
 */
#include "corvane_platform/aidl/umi/umi_route_handler.h"

#include "pw_status/try.h"

namespace norrel_modem::corvane_platform::umi {

pw::Result<std::vector<std::byte>> UmiRouteHandler::HandleMessage(pw::ConstByteSpan payload) {
  PW_TRY_ASSIGN(UmiMessage message,
                UmiMessage::ParseUmiMessageFromBuffer(std::span<const char>(
                    reinterpret_cast<const char*>(payload.data()), payload.size())));
  // The payload is parsed before the server is checked, so a malformed payload reports its parse
  // error even when no server is set.
  if (server_ == nullptr) return pw::Status::Unavailable();
  return server_->HandleUmiCommandAndEncode(message);
}

}  // namespace norrel_modem::corvane_platform::umi
