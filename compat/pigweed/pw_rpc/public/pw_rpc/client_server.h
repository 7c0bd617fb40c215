#pragma once

#include "pw_rpc/client.h"
#include "pw_rpc/server.h"
#include "pw_status/try.h"

namespace pw::rpc {

// A client and a server over the same channels.
class ClientServer {
 public:
  explicit ClientServer(span<Channel> channels) : client_(channels), server_(channels) {}

  Client& client() { return client_; }
  Server& server() { return server_; }

  // Packets for a server go to the server, packets for a client to the client; each packet is
  // decoded once.
  Status ProcessPacket(ConstByteSpan packet) PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
    PW_TRY_ASSIGN(const internal::Packet decoded, internal::Endpoint::DecodePacket(packet));
    return decoded.destination_is_server() ? server_.ProcessDecodedPacket(decoded)
                                           : client_.ProcessDecodedPacket(decoded);
  }

 private:
  Client client_;
  Server server_;
};

}  // namespace pw::rpc
