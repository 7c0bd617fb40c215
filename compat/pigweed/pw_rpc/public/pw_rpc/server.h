#pragma once

#include <atomic>
#include <utility>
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
  void RegisterService(Service& service, OtherServices&... services)
      PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
    RegisterOne(service);
    (RegisterOne(services), ...);
  }

  void UnregisterService(Service& service) PW_LOCKS_EXCLUDED(internal::rpc_lock());
  bool IsServiceRegistered(const Service& service) const PW_LOCKS_EXCLUDED(internal::rpc_lock());

  // Handles one packet for this server. DATA_LOSS when the packet does not decode or has a zero
  // channel, service or method id; INVALID_ARGUMENT when it is meant for a client; UNAVAILABLE
  // when its channel is unknown (it is dropped). Errors sent back to the client (NOT_FOUND,
  // FAILED_PRECONDITION, ...) leave the result OK, except the refusal of a call at the channel's
  // open-call limit: it is answered RESOURCE_EXHAUSTED and returns it too.
  Status ProcessPacket(ConstByteSpan packet) PW_LOCKS_EXCLUDED(internal::rpc_lock());

  // Bounds the calls open at once on a channel (none by default). A request beyond the bound
  // opens nothing; one that replaces an open call with the same ids is not a new call.
  void SetOpenCallLimit(uint32_t channel_id, size_t limit) PW_LOCKS_EXCLUDED(internal::rpc_lock());

  // The peer's session that calls opened from now on belong to (0 until set).
  void SetCallSession(uint64_t session) { call_session_.store(session); }

  // Ends the open calls on a channel that were opened in a session before `session`, as closing
  // the channel would (their on_error sees ABORTED), and keeps the channel open: a peer that
  // restarted has forgotten them. The number of calls ended.
  size_t AbortCallsBefore(uint32_t channel_id, uint64_t session)
      PW_LOCKS_EXCLUDED(internal::rpc_lock());

 private:
  friend class ClientServer;

  // ProcessPacket's work on a packet decoded and meant for a server.
  Status ProcessDecodedPacket(const internal::Packet& packet);

  void RegisterOne(Service& service);
  Service* FindServiceLocked(uint32_t id) const PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());
  bool AtOpenCallLimitLocked(uint32_t channel_id) const
      PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());

  std::vector<Service*> services_ PW_GUARDED_BY(internal::rpc_lock());  // in id order
  std::vector<std::pair<uint32_t, size_t>> open_call_limits_ PW_GUARDED_BY(internal::rpc_lock());
  std::atomic<uint64_t> call_session_ = 0;
};

}  // namespace pw::rpc
