#pragma once

#include "pw_rpc/client.h"
#include "pw_rpc/server.h"

namespace pw::rpc {

// A client and a server over the same channels.
class ClientServer {
 public:
  explicit ClientServer(span<Channel> channels) : client_(channels), server_(channels) {}

  Client& client() { return client_; }
  Server& server() { return server_; }

  // Packets for a server go to the server, packets for a client to the client.
  Status ProcessPacket(ConstByteSpan packet) {
    Status status = server_.ProcessPacket(packet);
    if (status.IsInvalidArgument()) {
      return client_.ProcessPacket(packet);
    }
    return status;
  }

 private:
  Client client_;
  Server server_;
};

}  // namespace pw::rpc
