#pragma once

#include <memory>

#include "pw_rpc/channel.h"
#include "pw_rpc/internal/call.h"

namespace pw::rpc {

// The client side of pw_rpc: starts calls and hands each packet from a server to its call.
class Client : public internal::Endpoint {
 public:
  explicit Client(span<Channel> channels) : Endpoint(channels) {}

  // Handles one packet for this client. DATA_LOSS when it does not decode or has a zero channel,
  // service or method id; INVALID_ARGUMENT when it is meant for a server; UNAVAILABLE when its
  // channel is unknown. A SERVER_STREAM packet for no known call is answered with CLIENT_ERROR
  // FAILED_PRECONDITION; other packets for no known call are dropped.
  Status ProcessPacket(ConstByteSpan packet);

  // Starts a call: registers it and sends the REQUEST. When the channel is unknown or the send
  // fails, the call ends at once and on_error runs with that status before this returns.
  std::shared_ptr<internal::CallState> StartCall(
      uint32_t channel_id, uint32_t service_id, uint32_t method_id, MethodType type,
      ConstByteSpan request, Function<void(ConstByteSpan)>&& on_next,
      Function<Status(ConstByteSpan, Status)>&& on_completed, Function<void(Status)>&& on_error);

 private:
  friend class ClientServer;

  // ProcessPacket's work on a packet decoded and meant for a client.
  Status ProcessDecodedPacket(const internal::Packet& packet);

  uint32_t NextCallIdLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());

  uint32_t next_call_id_ PW_GUARDED_BY(internal::rpc_lock()) = 1;
};

}  // namespace pw::rpc
