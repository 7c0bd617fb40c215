// The project's stand-in for the modem vendor's RIL client library (libkestoril-client.so): a
// client of the simulator's radio interface layer on "$CORVANE_ROOT/dev/socket/kestoril".
// Requests go out as [request][hint][data]; answers come back as [request][status][hint] and are
// handed to the callback of the latest send on the library's own thread.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "android-base/unique_fd.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/kesto/ril_client_api.h"

namespace {

// The callback is atomic because RILC_Send stores it on the caller's thread while Read loads it on
// the reader thread.
struct Client {
  android::base::unique_fd fd;
  std::atomic<RilClientResponseCallback> callback{nullptr};
  std::atomic<bool> closing{false};
  std::thread reader;
};

// The 200 ms poll lets the thread notice closing. It returns for good on a receive error or peer
// close, after which no callback runs. Frames under 12 bytes are skipped, and callbacks always get
// no data and length 0.
void Read(Client* client) {
  char frame[64];
  while (!client->closing) {
    pollfd pfd{client->fd, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    const ssize_t n = recv(client->fd, frame, sizeof(frame), 0);
    if (n <= 0) return;
    if (n < 12) continue;
    unsigned int request, hint;
    int status;
    memcpy(&request, frame, 4);
    memcpy(&status, frame + 4, 4);
    memcpy(&hint, frame + 8, 4);
    if (RilClientResponseCallback callback = client->callback.load()) {
      callback(request, status, nullptr, 0, hint);
    }
  }
}

}  // namespace

extern "C" {

// The argument is ignored. With CORVANE_ROOT unset, the path is the bare "/dev/socket/kestoril".
// The socket is blocking, so sends wait when the peer's queue is full. Returns nullptr on failure.
__attribute__((visibility("default"))) void* RILC_OpenV2(const char*) {
  const char* root = getenv("CORVANE_ROOT");
  const std::string path = std::string(root != nullptr ? root : "") + "/dev/socket/kestoril";
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return nullptr;
  if (corvane::UnixSocketPath(path).Connect(fd.get()) != 0) return nullptr;
  auto* client = new Client;
  client->fd = std::move(fd);
  client->reader = std::thread(Read, client);
  return client;
}

__attribute__((visibility("default"))) void* RILC_Open() { return RILC_OpenV2(nullptr); }

__attribute__((visibility("default"))) int RILC_Close(void* handle) {
  auto* client = static_cast<Client*>(handle);
  if (client == nullptr) return 1;
  client->closing = true;
  // shutdown makes the reader's poll and recv return at once. The join must finish before delete,
  // since Read still uses the client.
  shutdown(client->fd, SHUT_RDWR);
  client->reader.join();
  delete client;
  return 0;
}

__attribute__((visibility("default"))) int RILC_Reconnect(void* handle) {
  // Reconnect, unsolicited handlers and indication filters all accept any non-null handle, do
  // nothing and return 0; a null handle gives 1.
  return handle != nullptr ? 0 : 1;
}

__attribute__((visibility("default"))) int RILC_RegisterUnsolicitedHandler(
    void* handle, RilClientUnsolicitedCallback) {
  return handle != nullptr ? 0 : 1;
}

__attribute__((visibility("default"))) int RILC_Send(void* handle, unsigned int request, void* data,
                                                     unsigned long length,
                                                     RilClientResponseCallback callback,
                                                     unsigned int hint) {
  auto* client = static_cast<Client*>(handle);
  // The 4000-byte limit plus the 8-byte header fits the simulator's 4096-byte receive buffer. The
  // callback is stored before sending, so an answer cannot arrive before it is set.
  if (client == nullptr || length > 4000 || (data == nullptr && length != 0)) return 1;
  client->callback = callback;
  std::string frame(8 + length, '\0');
  memcpy(frame.data(), &request, 4);
  memcpy(frame.data() + 4, &hint, 4);
  if (length != 0) memcpy(frame.data() + 8, data, length);
  return send(client->fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(frame.size())
             ? 0
             : 1;
}

__attribute__((visibility("default"))) int RILC_SetIndicationFilter(void* handle, int*,
                                                                    unsigned long) {
  return handle != nullptr ? 0 : 1;
}
}
