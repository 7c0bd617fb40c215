#pragma once

#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_result/result.h"
#include "pw_status/try.h"
#include "umi/proto/umi_message.pb.h"
#include "umi_socket_test_support.h"

namespace umi_testing {

inline std::string RequestBytes(std::string command, std::string action = "",
                                std::string parameter = "", uint64_t timeout = 10) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action(action);
  request.set_parameter(parameter);
  request.set_timeout_seconds(timeout);
  return request.SerializeAsString();
}

// Sends raw bytes on a new connection and reads one response frame; the receive's status when
// no frame comes back (DATA_LOSS when the server closed without a reply).
inline pw::Result<umi_message_proto::UmiMessageResponse> Exchange(const std::string& path,
                                                                  std::string_view bytes,
                                                                  int timeout_seconds = 10) {
  android::base::unique_fd connection(Connect(path));
  const int fd = connection.get();
  if (fd < 0) return pw::Status::Unavailable();
  if (!bytes.empty() &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return pw::Status::Unknown();
  }
  pw::Result<std::vector<char>> body = ReceiveLengthAndData(fd, timeout_seconds);
  connection.reset();
  PW_TRY(body);
  umi_message_proto::UmiMessageResponse response;
  if (!response.ParseFromArray(body->data(), static_cast<int>(body->size()))) {
    return pw::Status::InvalidArgument();
  }
  return response;
}

}  // namespace umi_testing
