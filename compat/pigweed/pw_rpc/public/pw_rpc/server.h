#pragma once

#include <vector>

#include "pw_rpc/channel.h"
#include "pw_rpc/internal/call.h"
#include "pw_rpc/service.h"

namespace pw::rpc {

// The server side of pw_rpc: finds the service and method of each packet and runs its handler.
class Server : public internal::Endpoint {
 public:
  explicit Server(span<Channel> channels) : Endpoint(channels) {}

  // Registers services; a service whose id is already registered is not added again.
  template <typename... OtherServices>
  void RegisterService(Service& service, OtherServices&... services) {
    RegisterOne(service);
    (RegisterOne(services), ...);
  }

  void UnregisterService(Service& service);
  bool IsServiceRegistered(const Service& service) const;

  // Handles one packet for this server. DATA_LOSS when the packet does not decode or has a zero
  // channel, service or method id; INVALID_ARGUMENT when it is meant for a client; UNAVAILABLE
  // when its channel is unknown (it is dropped). Errors sent back to the client (NOT_FOUND,
  // FAILED_PRECONDITION, ...) leave the result OK.
  Status ProcessPacket(ConstByteSpan packet);

 private:
  friend class ClientServer;

  // ProcessPacket's work on a packet decoded and meant for a server.
  Status ProcessDecodedPacket(const internal::Packet& packet);

  void RegisterOne(Service& service);
  Service* FindServiceLocked(uint32_t id) const PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());

  std::vector<Service*> services_ PW_GUARDED_BY(internal::rpc_lock());  // in id order
};

}  // namespace pw::rpc
