#pragma once

// Client-side socket pieces for exercising a UMI server: POSIX and the socket path helper only, so
// suites that encode their own messages (and benchmarks) can use them without the service's
// libraries.

#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "corvane/unix_socket_path.h"

namespace umi_testing {

// A connected unix stream socket to `path`, or -1.
inline int Connect(const std::string& path) {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  if (corvane::UnixSocketPath(path).Connect(fd.get()) != 0) return -1;
  return fd.release();
}

// Polls until something listens on `path`.
inline bool WaitUntilListening(const std::string& path,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (android::base::unique_fd(Connect(path)).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// `body` behind its 8-byte host-order length.
inline std::string Frame(std::string_view body) {
  const uint64_t length = body.size();
  std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
  frame.append(body);
  return frame;
}

}  // namespace umi_testing
