/*
 * Decodes an AtCommandRequest, sends its request string over the AT command transport, and encodes
 * the lines that come back as an AtCommandResponse. Transport errors pass through unchanged.
 */
#include "corvane_platform/aidl/at_command/at_command_route_handler.h"

#include <android-base/logging.h>

#include "corvane_platform/aidl/at_command/proto/at_command.pb.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform::at_command {

pw::Result<std::vector<std::byte>> AtCommandRouteHandler::HandleMessage(pw::ConstByteSpan payload) {
  at_command_proto::AtCommandRequest request;
  if (!request.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    LOG(ERROR) << "Failed to parse AtCommandRequest from buffer";
    return pw::Status::InvalidArgument();
  }
  // Parsing comes first, so a malformed payload is INVALID_ARGUMENT even when no transport is set.
  if (at_command_ == nullptr) return pw::Status::Unavailable();
  PW_TRY_ASSIGN(std::vector<std::string> lines, at_command_->Send(request.request()));
  at_command_proto::AtCommandResponse response;
  for (std::string& line : lines) response.add_response(std::move(line));
  // The buffer is sized exactly to the encoded message.
  std::vector<std::byte> bytes(response.ByteSizeLong());
  if (!response.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "Failed to serialize AtCommandResponse.";
    return pw::Status::DataLoss();
  }
  return bytes;
}

}  // namespace norrel_modem::corvane_platform::at_command
