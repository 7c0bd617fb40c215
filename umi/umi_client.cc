#include "corvane_platform/umi/umi_client.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <span>
#include <string>

#include "corvane/unix_socket_path.h"
#include "corvane_platform/umi/umi_message.h"
#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_status/status.h"
#include "pw_status/try.h"

namespace {

void PrintLine(std::string_view line) { std::cout << line << std::endl; }

pw::Status SendDataToMainThread(UmiMessage& message, std::string_view socket_path,
                                unsigned long timeout_seconds) {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    LOG(ERROR) << "Start socket fail!: " << strerror(errno);
    return pw::Status::Internal();
  }
  if (corvane::UnixSocketPath(socket_path).Connect(fd.get()) != 0) {
    LOG(ERROR) << "Connect to socket fail!: " << strerror(errno);
    return pw::Status::Unavailable();
  }
  pw::Result<UmiMessage::SerializedMessage> serialized = message.Serialize();
  if (!serialized.ok()) {
    LOG(ERROR) << "Failed to serialize the command!";
    return pw::Status::InvalidArgument();
  }
  PW_TRY(SendLengthAndData(fd.get(), serialized->data.get(), serialized->size));
  LOG(DEBUG) << "Sending serialized buffer with size: " << serialized->size << " to main thread.";

  const int timeout = static_cast<int>(
      std::min<unsigned long>(timeout_seconds, static_cast<unsigned long>(INT_MAX)));
  PW_TRY_ASSIGN(const std::vector<char> body, ReceiveLengthAndData(fd.get(), timeout));
  umi_message_proto::UmiMessageResponse response;
  if (!response.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    LOG(ERROR) << "Failed to parse response from buffer";
    return pw::Status::DataLoss();
  }
  switch (response.result()) {
    case umi_message_proto::SUCCESS:
      for (const std::string& line : response.data()) PrintLine(line);
      return pw::OkStatus();
    case umi_message_proto::INVALID_MESSAGE_TYPE:
      return pw::Status::Unimplemented();
    case umi_message_proto::INTERNAL_ERROR:
      return pw::Status::InvalidArgument();
    case umi_message_proto::TIMEOUT:
      return pw::Status::DeadlineExceeded();
    case umi_message_proto::DENIED:
      // Only the server's refusal of the peer carries lines; the command was never run.
      if (response.data_size() > 0) {
        for (const std::string& line : response.data()) PrintLine(line);
        return pw::Status::PermissionDenied();
      }
      PrintLine("AT command requires Selinux to be set to permissive mode.");
      return pw::OkStatus();
    default:
      return pw::Status::InvalidArgument();
  }
}

}  // namespace

bool SendUmiCommand(const umi_message_proto::UmiMessageRequest& request,
                    std::string_view socket_path, unsigned long timeout_seconds, bool quiet) {
  if (request.command().empty()) {
    LOG(ERROR) << "UMI command is empty";
    return false;
  }
  UmiMessage message(request);
  if (!quiet) {
    PrintLine("[trisk] Command: " + message.command);
    PrintLine("[trisk] Action: " + message.action);
    PrintLine("[trisk] Parameter: " + message.parameter);
    PrintLine("[trisk] Timeout: " + std::to_string(message.timeout_seconds));
  }
  const pw::Status status = SendDataToMainThread(message, socket_path, timeout_seconds);
  if (!quiet) PrintLine(std::string("[trisk] Result Status: ") + status.str());
  return status.ok();
}
