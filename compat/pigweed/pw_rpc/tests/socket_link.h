/*
 * Links two RPC ClientServers over a local SOCK_SEQPACKET socketpair, so each recv yields one
 * whole packet. SocketPair creates and owns both descriptors and builds an endpoint on each. Start
 * launches both reader threads, and Stop or destruction shuts the socket down to end them.
 */
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/channel.h"
#include "pw_rpc/client_server.h"

namespace pw::rpc::test {

// One end of a SOCK_SEQPACKET socketpair: a channel output that writes one packet per message,
// and a reader thread that hands every received message to a ClientServer.
class SocketEndpoint {
 public:
  // Members are built in declaration order, and each uses the one before it: output_ feeds
  // channels_, which feeds client_server_. fd_ is not owned here.
  SocketEndpoint(int fd, uint32_t channel_id)
      : fd_(fd),
        output_("socket", corvane::testing::FakeChannelOutput::SendOn(fd),
                corvane::testing::FakeChannelOutput::Keep::kNone),
        channels_{Channel(channel_id, &output_)},
        client_server_(channels_) {}

  ~SocketEndpoint() { Stop(); }

  void Start() {
    reader_ = std::thread([this] {
      std::vector<std::byte> buffer(1 << 16);
      while (true) {
        const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
        // A return of 0 means the socket was shut down, here or by the peer, and a negative return
        // is an error; either one ends the thread.
        if (size <= 0) {
          return;
        }
        client_server_.ProcessPacket(ConstByteSpan(buffer.data(), static_cast<size_t>(size)))
            .IgnoreError();
      }
    });
  }

  // shutdown makes the blocked recv return 0 so the thread can be joined. After the join the
  // thread is no longer joinable, so calling Stop again does nothing.
  void Stop() {
    if (reader_.joinable()) {
      ::shutdown(fd_, SHUT_RDWR);
      reader_.join();
    }
  }

  ClientServer& client_server() { return client_server_; }
  Client& client() { return client_server_.client(); }
  Server& server() { return client_server_.server(); }

 private:
  int fd_;
  corvane::testing::FakeChannelOutput output_;
  std::array<Channel, 1> channels_;
  ClientServer client_server_;
  std::thread reader_;
};

// Two endpoints joined by a socketpair; each runs its reader thread.
class SocketPair {
 public:
  explicit SocketPair(uint32_t channel_id = 132)
      : fds_(MakePair()), a_(fds_[0], channel_id), b_(fds_[1], channel_id) {}
  ~SocketPair() {
    a_.Stop();
    b_.Stop();
  }

  void Start() {
    a_.Start();
    b_.Start();
  }

  SocketEndpoint& a() { return a_; }
  SocketEndpoint& b() { return b_; }

 private:
  static std::array<android::base::unique_fd, 2> MakePair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      std::perror("socketpair");
    }
    return {android::base::unique_fd(fds[0]), android::base::unique_fd(fds[1])};
  }

  // Declared before a_ and b_ so the descriptors exist when the endpoints are built and outlive
  // them at destruction.
  std::array<android::base::unique_fd, 2> fds_;
  SocketEndpoint a_;
  SocketEndpoint b_;
};

}  // namespace pw::rpc::test
