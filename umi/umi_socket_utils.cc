#include "corvane_platform/umi/umi_socket_utils.h"

#include <android-base/logging.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <span>

#include "pw_status/try.h"

namespace {

constexpr std::chrono::seconds kBodyTimeout{1};

pw::Status SendData(int fd, const void* data, size_t size) {
  // MSG_NOSIGNAL: a peer that has gone away must cost a failed send, not the process.
  const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
  if (sent < 0) {
    LOG(ERROR) << "Failed to send data to socket";
    return pw::Status::Unknown();
  }
  if (static_cast<size_t>(sent) != size) {
    LOG(ERROR) << "Failed to send all data to socket";
    return pw::Status::Unknown();
  }
  return pw::OkStatus();
}

pw::Status ReceiveData(int fd, std::chrono::microseconds timeout, std::span<char> buffer) {
  // Bytes already queued need no wait, so no time-out: take them first. Only an incomplete read
  // goes on to set the time-out and wait for the rest; every failure takes that path too, so it
  // is reported as it would have been.
  size_t taken = 0;
  const ssize_t queued = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (queued > 0) {
    taken = static_cast<size_t>(queued);
    if (taken == buffer.size()) return pw::OkStatus();
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    LOG(ERROR) << "Failed to set socket timeout: " << strerror(errno);
    return pw::Status::Internal();
  }
  const ssize_t received = recv(fd, buffer.data() + taken, buffer.size() - taken, MSG_WAITALL);
  if (received < 0) {
    if (errno == EAGAIN) {
      // Whatever was taken before counts as a partial receive, as with one waiting call.
      if (taken > 0) {
        LOG(ERROR) << "Failed to receive all data, expected size: " << buffer.size()
                   << ", actual size: " << taken;
        return pw::Status::DataLoss();
      }
      LOG(ERROR) << "Timeout receiving data from socket";
      return pw::Status::DeadlineExceeded();
    }
    LOG(ERROR) << "Failed to receive data from socket";
    return pw::Status::DataLoss();
  }
  if (taken + static_cast<size_t>(received) != buffer.size()) {
    LOG(ERROR) << "Failed to receive all data, expected size: " << buffer.size()
               << ", actual size: " << taken + static_cast<size_t>(received);
    return pw::Status::DataLoss();
  }
  return pw::OkStatus();
}

}  // namespace

pw::Status SendLengthAndData(int fd, const void* data, size_t size) {
  const uint64_t length = size;
  PW_TRY(SendData(fd, &length, sizeof(length)));
  // An empty body is the length alone; a zero-byte send would only probe the peer.
  if (size == 0) return pw::OkStatus();
  return SendData(fd, data, size);
}

pw::Result<std::vector<char>> ReceiveLengthAndData(int fd, int timeout_seconds) {
  return umi_internal::ReceiveLengthAndData(fd, std::chrono::seconds(timeout_seconds),
                                            kBodyTimeout);
}

namespace umi_internal {

pw::Result<std::vector<char>> ReceiveLengthAndData(int fd, std::chrono::microseconds length_timeout,
                                                   std::chrono::microseconds body_timeout) {
  uint64_t length = 0;
  PW_TRY(ReceiveData(fd, length_timeout,
                     std::span<char>(reinterpret_cast<char*>(&length), sizeof(length))));
  if (length > kUmiMaxBodyLength) {
    LOG(ERROR) << "Data length(" << length << ") is over the limit: " << kUmiMaxBodyLength;
    return pw::Status::DataLoss();
  }
  std::vector<char> body(length, 0);
  // A zero-length body has nothing to wait for.
  if (length == 0) return body;
  PW_TRY(ReceiveData(fd, body_timeout, body));
  return body;
}

}  // namespace umi_internal
