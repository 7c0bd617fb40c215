#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_result/result.h"
#include "umi/proto/umi_message.pb.h"

namespace umi_testing {

// A connected unix stream socket to `path`, or -1.
inline int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Polls until something listens on `path`.
inline bool WaitUntilListening(const std::string& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = Connect(path);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline std::string RequestBytes(std::string command, std::string action = "",
                                std::string parameter = "", uint64_t timeout = 10) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action(action);
  request.set_parameter(parameter);
  request.set_timeout_seconds(timeout);
  return request.SerializeAsString();
}

inline std::string Frame(std::string_view body) {
  const uint64_t length = body.size();
  std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
  frame.append(body);
  return frame;
}

// Sends raw bytes on a new connection and reads one response frame; the receive's status when
// no frame comes back (DATA_LOSS when the server closed without a reply).
inline pw::Result<umi_message_proto::UmiMessageResponse> Exchange(const std::string& path,
                                                                  std::string_view bytes,
                                                                  int timeout_seconds = 10) {
  const int fd = Connect(path);
  if (fd < 0) return pw::Status::Unavailable();
  if (!bytes.empty() &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return pw::Status::Unknown();
  }
  pw::Result<std::vector<char>> body = ReceiveLengthAndData(fd, timeout_seconds);
  close(fd);
  if (!body.ok()) return body.status();
  umi_message_proto::UmiMessageResponse response;
  if (!response.ParseFromArray(body->data(), static_cast<int>(body->size()))) {
    return pw::Status::InvalidArgument();
  }
  return response;
}

}  // namespace umi_testing
