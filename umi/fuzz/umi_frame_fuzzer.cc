// Whatever a local client writes to the UMI socket: the frame reader and the request decoder may
// refuse it but must not crash, hang or leak.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane_platform/umi/umi_message.h"
#include "corvane_platform/umi/umi_socket_utils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  android::base::SetMinimumLogSeverity(android::base::FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
  (void)UmiMessage::ParseUmiMessageFromBuffer(bytes);

  // The same bytes as a frame on a socket whose writer then goes away.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  android::base::unique_fd reader(fds[0]);
  android::base::unique_fd writer(fds[1]);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(writer.get(), bytes.data() + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  writer.reset();
  pw::Result<std::vector<char>> body = umi_internal::ReceiveLengthAndData(
      reader.get(), std::chrono::milliseconds(10), std::chrono::milliseconds(10));
  if (body.ok()) (void)UmiMessage::ParseUmiMessageFromBuffer(*body);
  return 0;
}
