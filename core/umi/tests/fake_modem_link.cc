/*
 * Gives the test program a process-wide fake modem link made of a SEQPACKET socket pair. The
 * daemon end feeds a pw_rpc ClientServer, and the modem end feeds a simulated modem peer. Each end
 * has a detached reader thread that hands every received packet to its side. The endpoint's
 * channel output sends on the daemon socket and the peer sends on the modem socket, so RPCs cross
 * the pair in both directions. A static initializer registers the endpoint lookup, which returns
 * null while availability is off. The link itself is built on the first GetLink call.
 */
#include "fake_modem_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "android-base/unique_fd.h"
#include "corvane_platform/vipc/testing/test_rpc_link.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/channel.h"
#include "pw_rpc/client_server.h"
#include "pw_toolchain/no_destructor.h"

namespace core_umi_testing {
namespace {

// The endpoint lookup reads this from whichever thread calls it, hence the atomic; it starts true,
// so the link is available by default.
std::atomic<bool> link_available{true};

bool SendPacket(int fd, std::string_view packet) {
  // MSG_NOSIGNAL keeps a closed other end from raising SIGPIPE. A failed or partial send returns
  // false.
  return send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(packet.size());
}

// Hands every packet read from `fd` to `handle`.
template <typename Handle>
void ReadPackets(int fd, Handle handle) {
  // SEQPACKET keeps message boundaries, so each successful recv yields one packet.
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the other end closed, and a negative result is any error other than EINTR; either
    // one ends the loop and its thread.
    if (n <= 0) return;
    handle(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

std::array<int, 2> SocketPair() {
  int fds[2] = {-1, -1};
  // If socketpair fails, both descriptors are -1, so each reader's first recv fails and its thread
  // returns at once.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

struct Link {
  Link() : Link(SocketPair()) {}
  // The delegating constructor calls SocketPair once, so both descriptors come from the same pair.
  explicit Link(std::array<int, 2> fds) : daemon_fd(fds[0]), modem_fd(fds[1]) {
    // Both readers live as long as the test program: the link is a process-wide singleton, as
    // the daemon's is.
    std::thread([this] {
      ReadPackets(daemon_fd.get(), [this](std::string_view packet) {
        endpoint.ProcessPacket(pw::as_bytes(pw::span(packet.data(), packet.size()))).IgnoreError();
      });
    }).detach();
    std::thread([this] {
      ReadPackets(modem_fd.get(), [this](std::string_view packet) { peer.HandleFrame(packet); });
    }).detach();
  }

  // These are declared before output and peer, whose initializers read these descriptors, so this
  // declaration order must stay.
  android::base::unique_fd daemon_fd;
  android::base::unique_fd modem_fd;
  // The link lives as long as the program: nothing is kept.
  corvane::testing::FakeChannelOutput output{
      "fake_ossel", corvane::testing::FakeChannelOutput::SendOn(daemon_fd.get()),
      corvane::testing::FakeChannelOutput::Keep::kNone};
  // A single channel under the vipc channel id; the endpoint processes incoming packets for it.
  std::array<pw::rpc::Channel, 1> channels{
      pw::rpc::Channel(norrel_modem::vipc::kOsselChannelId, &output)};
  pw::rpc::ClientServer endpoint{channels};
  corvane::modem_sim::RpcPeer peer{
      [fd = modem_fd.get()](std::string_view frame) { return SendPacket(fd, frame); }};
};

Link& GetLink() {
  static pw::NoDestructor<Link> link;
  return *link;
}

// The program's link (GetRpcClientServerInstance) is this one while it is available.
[[maybe_unused]] const bool kLinkSet = [] {
  norrel_modem::vipc::testing::SetTestRpcEndpoint(
      []() -> pw::rpc::ClientServer* { return link_available ? &GetLink().endpoint : nullptr; });
  return true;
}();

}  // namespace

corvane::modem_sim::RpcPeer& ModemPeer() { return GetLink().peer; }

// Only the endpoint lookup changes; the sockets, the reader threads and the modem peer keep
// running.
void SetModemLinkAvailable(bool available) { link_available = available; }

}  // namespace core_umi_testing
