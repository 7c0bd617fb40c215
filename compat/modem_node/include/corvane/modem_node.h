#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Access to the modem's device nodes. On the device a node is a character device of the modem's
// IPC or boot driver; on a host it may instead be a listening Unix SOCK_SEQPACKET socket of the
// simulated modem. Either way the caller gets one descriptor on which read, write, select, poll
// and close behave the same: one message per read, one per write.
namespace corvane::modem_node {

// Request code of the boot node that answers the modem's current raw boot state.
inline constexpr unsigned long kModemBootStateIoctl = 0x6F27;

// A boot-state message on a simulated boot node: the raw state as a native-endian int32.
using BootStateMessage = int32_t;

// Like open(2): connects when `path` is a socket, opens it when it is a character device. Anything
// else (a FIFO, a regular file, a directory, a link) fails with ENOENT, as a missing node does.
// -1 with errno on failure.
int Open(const char* path, int flags);

// Like write(2), except that a peer that has gone away yields EPIPE, never SIGPIPE.
ssize_t Write(int fd, const void* data, size_t size);

// Like ioctl(2) without an argument. On a simulated boot node kModemBootStateIoctl returns the
// latest state the simulator sent (it sends one message per change, which wakes poll). When the
// simulator has gone the node reports OFFLINE, stays quiet for poll and reconnects on a later
// query once the simulator is back.
int Ioctl(int fd, unsigned long request);

namespace testing {

// Tests: a FIFO at a node path opens as a node. A pipe takes partial writes, which no device on a
// host does, so writers' serialisation can be seen with one.
void AcceptFifoNodes(bool accept);

}  // namespace testing
}  // namespace corvane::modem_node
