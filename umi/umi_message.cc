#include "corvane_platform/umi/umi_message.h"

#include <android-base/logging.h>

UmiMessage::UmiMessage(const umi_message_proto::UmiMessageRequest& request)
    : command(request.command()),
      action(request.action()),
      parameter(request.parameter()),
      timeout_seconds(request.timeout_seconds() == 0 ? kDefaultTimeoutSeconds
                                                     : request.timeout_seconds()) {}

pw::Result<UmiMessage> UmiMessage::ParseUmiMessageFromBuffer(std::span<const char> buffer) {
  umi_message_proto::UmiMessageRequest request;
  if (buffer.size() > static_cast<size_t>(INT32_MAX) ||
      !request.ParseFromArray(buffer.data(), static_cast<int>(buffer.size()))) {
    LOG(ERROR) << "Failed to parse UmiMessage from buffer";
    return pw::Status::InvalidArgument();
  }
  return UmiMessage(request);
}

pw::Result<UmiMessage::SerializedMessage> UmiMessage::Serialize() {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action(action);
  request.set_parameter(parameter);
  request.set_timeout_seconds(timeout_seconds);
  const size_t size = request.ByteSizeLong();
  if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return pw::Status::Internal();
  SerializedMessage out{std::make_unique<char[]>(size), size};
  if (!request.SerializeToArray(out.data.get(), static_cast<int>(size))) {
    return pw::Status::Internal();
  }
  return out;
}
