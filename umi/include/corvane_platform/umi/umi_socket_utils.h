#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pw_result/result.h"
#include "pw_status/status.h"

// UMI framing: an 8-byte body length in host byte order, then the body (one serialized protobuf
// message). One request frame and one response frame per connection.

// The largest body a receiver accepts.
inline constexpr uint64_t kUmiMaxBodyLength = 0x40000;

// Writes one frame. UNKNOWN when a send fails or is short; never raises SIGPIPE.
pw::Status SendLengthAndData(int fd, const void* data, size_t size);

// Reads one frame: the length within `timeout_seconds` (0 waits without limit), the body within
// one second. Each time-out bounds that whole part, however the bytes trickle in. DEADLINE_EXCEEDED
// when nothing arrives in time; DATA_LOSS for a short read, a closed peer or a length over the
// limit (its body is left unread); INTERNAL when the time-out cannot be set.
pw::Result<std::vector<char>> ReceiveLengthAndData(int fd, int timeout_seconds);

namespace umi_internal {

// SendLengthAndData, the whole frame within `timeout` (zero: no limit), however slowly the peer
// reads: DEADLINE_EXCEEDED when it has not taken the frame by then.
pw::Status SendLengthAndData(int fd, const void* data, size_t size,
                             std::chrono::microseconds timeout);

// ReceiveLengthAndData with both waits given (a zero wait is no limit).
pw::Result<std::vector<char>> ReceiveLengthAndData(int fd, std::chrono::microseconds length_timeout,
                                                   std::chrono::microseconds body_timeout);

}  // namespace umi_internal
