#include "corvane/modem_node.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvane/file_open.h"
#include "corvane/unix_socket_path.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace corvane::modem_node {
namespace {

std::atomic<bool> fifo_nodes_accepted{false};

// How long a query waits for the simulator's first message on a fresh connection.
constexpr int kFirstStateWaitMs = 1000;
constexpr int32_t kOfflineState = 0;

struct BootNode {
  std::string path;  // empty when the descriptor was not opened through Open
  int32_t state = 0;
  bool have_state = false;
  bool disconnected = false;
};

pw::sync::Mutex& RegistryMutex() {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  return *mutex;
}

std::unordered_map<int, BootNode>& Registry() PW_EXCLUSIVE_LOCKS_REQUIRED(RegistryMutex()) {
  static pw::NoDestructor<std::unordered_map<int, BootNode>> registry;
  return *registry;
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int ConnectSeqpacket(const char* path, int flags) {
  const corvane::UnixSocketPath address(path);
  if (!address.ok()) {
    errno = address.error();
    return -1;
  }
  int type = SOCK_SEQPACKET | SOCK_CLOEXEC;
  if ((flags & O_NONBLOCK) != 0) type |= SOCK_NONBLOCK;
  android::base::unique_fd fd(socket(AF_UNIX, type, 0));
  if (!fd.ok()) return -1;
  // unique_fd keeps errno across its close.
  if (address.Connect(fd.get()) != 0) return -1;
  return fd.release();
}

// A descriptor that never becomes readable and never hangs up: what a gone simulator's boot node
// is replaced with, so that poll waits for its time-out instead of waking at once for ever.
int QuietDescriptor() {
  static int quiet = [] {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    return pair[0];  // pair[1] stays open and silent for the life of the process
  }();
  return quiet;
}

enum class Drain { kIdle, kClosed };

// Reads every pending state message; the newest one wins.
Drain DrainStates(int fd, BootNode& node) {
  for (;;) {
    char buffer[64];
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      if (static_cast<size_t>(n) >= sizeof(BootStateMessage)) {
        BootStateMessage state;
        memcpy(&state, buffer, sizeof(state));
        node.state = state;
        node.have_state = true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drain::kIdle;
    return Drain::kClosed;  // end of file or a broken connection
  }
}

bool Reconnect(int fd, BootNode& node) {
  if (node.path.empty()) return false;
  android::base::unique_fd fresh(ConnectSeqpacket(node.path.c_str(), 0));
  if (!fresh.ok()) return false;
  if (dup3(fresh.get(), fd, O_CLOEXEC) != fd) return false;
  node.disconnected = false;
  node.have_state = false;
  return true;
}

void GoQuiet(int fd, BootNode& node) {
  int quiet = QuietDescriptor();
  if (quiet >= 0) dup3(quiet, fd, O_CLOEXEC);
  node.disconnected = true;
  node.state = kOfflineState;
  node.have_state = true;
}

int QueryBootState(int fd) {
  std::lock_guard lock(RegistryMutex());
  BootNode& node = Registry()[fd];
  if (node.disconnected && !Reconnect(fd, node)) return node.state;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (DrainStates(fd, node) == Drain::kClosed) {
      if (!Reconnect(fd, node)) {
        GoQuiet(fd, node);
        return node.state;
      }
      continue;  // drain the new connection
    }
    if (node.have_state) return node.state;
    pollfd pfd{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, kFirstStateWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) break;
  }
  if (node.have_state) return node.state;
  errno = EAGAIN;
  return -1;
}

}  // namespace

namespace testing {
void AcceptFifoNodes(bool accept) { fifo_nodes_accepted.store(accept); }
}  // namespace testing

int Open(const char* path, int flags) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st {};
  bool socket_node = stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
  // Anything but a socket or a character device (a FIFO, a file) counts as a missing node: held
  // open, it would never end and the reader's reopen would never come.
  int fd = socket_node ? ConnectSeqpacket(path, flags)
           : fifo_nodes_accepted.load() && S_ISFIFO(st.st_mode)
               ? open(path, flags | O_CLOEXEC)
               : corvane::OpenCharacterDevice(path, flags | O_NOFOLLOW);
  if (fd < 0) return -1;
  std::lock_guard lock(RegistryMutex());
  if (socket_node) {
    Registry()[fd] = BootNode{.path = path};
  } else {
    Registry().erase(fd);
  }
  return fd;
}

ssize_t Write(int fd, const void* data, size_t size) {
  // A node is a socket on a host: sent at once, without asking first what the descriptor is.
  const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
  if (sent >= 0 || errno != ENOTSOCK) return sent;
  return write(fd, data, size);
}

int Ioctl(int fd, unsigned long request) {
  if (!IsSocket(fd)) return ioctl(fd, request);
  if (request != kModemBootStateIoctl) {
    errno = ENOTTY;
    return -1;
  }
  return QueryBootState(fd);
}

}  // namespace corvane::modem_node
