#include "corvane_platform/umi/umi_client.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>
#include <span>
#include <string>
#include <thread>

#include "corvane/unix_socket_path.h"
#include "corvane_platform/umi/umi_message.h"
#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_status/status.h"
#include "pw_status/try.h"

namespace {

// The longest pause between two connects to a listener whose backlog is full.
constexpr std::chrono::milliseconds kConnectRetryMaxPause{50};
constexpr std::chrono::seconds kLongestLimit{10ull * 365 * 24 * 3600};

void PrintLine(std::string_view line) { std::cout << line << std::endl; }

// Connects within `limit` (zero: no limit). A listener whose backlog is full refuses a
// non-blocking connect with EAGAIN until it accepts: that is retried until the time is up. Any
// other failure is at once.
pw::Status ConnectWithin(int fd, std::string_view socket_path, std::chrono::milliseconds limit) {
  const corvane::UnixSocketPath path(socket_path);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (path.Connect(fd) != 0) {
    if (errno != EAGAIN) {
      LOG(ERROR) << "Connect to socket fail!: " << strerror(errno);
      return pw::Status::Unavailable();
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (limit.count() > 0 && left.count() <= 0) {
      LOG(ERROR) << "Connect to socket timed out: the server accepted no connection in "
                 << limit.count() << " ms";
      return pw::Status::DeadlineExceeded();
    }
    std::this_thread::sleep_for(limit.count() > 0 ? std::min(pause, left) : pause);
    pause = std::min(pause * 2, kConnectRetryMaxPause);
  }
  // The receive below waits in the socket, as a blocking one.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    LOG(ERROR) << "Connect to socket fail!: " << strerror(errno);
    return pw::Status::Unavailable();
  }
  return pw::OkStatus();
}

pw::Status SendDataToMainThread(UmiMessage& message, std::string_view socket_path,
                                unsigned long timeout_seconds) {
  // Capped far beyond any wait, so deadlines cannot overflow the clock.
  const std::chrono::milliseconds limit =
      std::chrono::seconds(std::min<unsigned long>(timeout_seconds, kLongestLimit.count()));
  return umi_internal::SendDataToMainThread(message, socket_path, limit, timeout_seconds);
}

}  // namespace

namespace umi_internal {

pw::Status SendDataToMainThread(UmiMessage& message, std::string_view socket_path,
                                std::chrono::milliseconds connect_send_limit,
                                unsigned long receive_timeout_seconds) {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    LOG(ERROR) << "Start socket fail!: " << strerror(errno);
    return pw::Status::Internal();
  }
  PW_TRY(ConnectWithin(fd.get(), socket_path, connect_send_limit));
  pw::Result<UmiMessage::SerializedMessage> serialized = message.Serialize();
  if (!serialized.ok()) {
    LOG(ERROR) << "Failed to serialize the command!";
    return pw::Status::InvalidArgument();
  }
  PW_TRY(umi_internal::SendLengthAndData(fd.get(), serialized->data.get(), serialized->size,
                                         connect_send_limit));
  LOG(DEBUG) << "Sending serialized buffer with size: " << serialized->size << " to main thread.";

  const int timeout = static_cast<int>(
      std::min<unsigned long>(receive_timeout_seconds, static_cast<unsigned long>(INT_MAX)));
  PW_TRY_ASSIGN(const std::vector<char> body, ::ReceiveLengthAndData(fd.get(), timeout));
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

}  // namespace umi_internal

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
