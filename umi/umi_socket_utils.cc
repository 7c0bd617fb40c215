#include "corvane_platform/umi/umi_socket_utils.h"

#include <android-base/logging.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <span>

#include "pw_status/try.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr microseconds kBodyTimeout = std::chrono::seconds(1);

// A wait of `timeout` from now; zero is no limit.
struct Deadline {
  explicit Deadline(microseconds timeout)
      : limited(timeout.count() > 0), at(limited ? Clock::now() + timeout : Clock::time_point{}) {}
  // What is left, at least 1 us while the deadline has not passed; zero once it has.
  microseconds Left() const {
    const microseconds left = std::chrono::ceil<microseconds>(at - Clock::now());
    return std::max(left, microseconds::zero());
  }
  bool limited;
  Clock::time_point at;
};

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

// SendData, waiting for room at most until the deadline, however slowly the peer reads.
pw::Status SendDataBy(int fd, const char* data, size_t size, const Deadline& deadline) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      LOG(ERROR) << "Failed to send data to socket";
      return pw::Status::Unknown();
    }
    int wait_ms = -1;
    if (deadline.limited) {
      const microseconds left = deadline.Left();
      if (left.count() == 0) {
        LOG(ERROR) << "Timeout sending data to socket, sent " << sent << " of " << size << " bytes";
        return pw::Status::DeadlineExceeded();
      }
      wait_ms = static_cast<int>(
          std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
    }
    pollfd room{fd, POLLOUT, 0};
    (void)poll(&room, 1, wait_ms);
  }
  return pw::OkStatus();
}

pw::Status ReceiveData(int fd, microseconds timeout, std::span<char> buffer) {
  // Bytes already queued need no wait, so no time-out: take them first. Only an incomplete read
  // goes on to set the time-out and wait for the rest; every failure takes that path too, so it
  // is reported as it would have been.
  size_t taken = 0;
  const ssize_t queued = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (queued > 0) {
    taken = static_cast<size_t>(queued);
    if (taken == buffer.size()) return pw::OkStatus();
  }
  // The time-out bounds the whole receipt: each wait is only what is left, so a peer that sends
  // a byte now and then cannot stretch it.
  const Deadline deadline(timeout);
  for (;;) {
    const microseconds left = deadline.limited ? deadline.Left() : microseconds::zero();
    ssize_t received = 0;
    if (deadline.limited && left.count() == 0) {
      received = -1;
      errno = EAGAIN;
    } else {
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
      tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
      if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        LOG(ERROR) << "Failed to set socket timeout: " << strerror(errno);
        return pw::Status::Internal();
      }
      received = recv(fd, buffer.data() + taken, buffer.size() - taken, MSG_WAITALL);
    }
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && errno != EAGAIN) {
      LOG(ERROR) << "Failed to receive data from socket";
      return pw::Status::DataLoss();
    }
    if (received < 0 && taken == 0) {
      LOG(ERROR) << "Timeout receiving data from socket";
      return pw::Status::DeadlineExceeded();
    }
    // Whatever was taken before a time-out counts as a partial receive, as with one waiting call.
    if (received > 0) taken += static_cast<size_t>(received);
    if (taken == buffer.size()) return pw::OkStatus();
    // Short: the peer closed or the time ran out; one that was only interrupted goes on.
    if (received > 0 && (!deadline.limited || deadline.Left().count() > 0)) continue;
    LOG(ERROR) << "Failed to receive all data, expected size: " << buffer.size()
               << ", actual size: " << taken;
    return pw::Status::DataLoss();
  }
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

pw::Status SendLengthAndData(int fd, const void* data, size_t size, microseconds timeout) {
  const Deadline deadline(timeout);
  const uint64_t length = size;
  PW_TRY(SendDataBy(fd, reinterpret_cast<const char*>(&length), sizeof(length), deadline));
  return SendDataBy(fd, static_cast<const char*>(data), size, deadline);
}

pw::Result<std::vector<char>> ReceiveLengthAndData(int fd, microseconds length_timeout,
                                                   microseconds body_timeout) {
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
