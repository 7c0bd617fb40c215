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
  Status ProcessPacket(ConstByteSpan packet) PW_LOCKS_EXCLUDED(internal::rpc_lock());

  // Whether a call id is taken on a channel by someone besides this client (the peer would answer
  // that caller's call and this one's alike). Asked with rpc_lock() held; it must not take it.
  using CallIdInUse = Function<bool(uint32_t channel_id, uint32_t service_id, uint32_t method_id,
                                    uint32_t call_id)>;

  // From now on new calls skip the call ids `in_use` says are taken.
  void SetCallIdInUse(CallIdInUse in_use) PW_LOCKS_EXCLUDED(internal::rpc_lock());

  // Whether a call of this client that a packet with these ids would reach is open. A call id of
  // 0 or kOpenCallId reaches any call of the channel, service and method.
  bool HasCallLocked(uint32_t channel_id, uint32_t service_id, uint32_t method_id, uint32_t call_id)
      PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());

  // Starts a call: registers it and sends the REQUEST. When the channel is unknown or the send
  // fails, the call ends at once and on_error runs with that status before this returns.
  std::shared_ptr<internal::CallState> StartCall(
      uint32_t channel_id, uint32_t service_id, uint32_t method_id, MethodType type,
      ConstByteSpan request, Function<void(ConstByteSpan)>&& on_next,
      Function<Status(ConstByteSpan, Status)>&& on_completed, Function<void(Status)>&& on_error)
      PW_LOCKS_EXCLUDED(internal::rpc_lock());

 private:
  friend class ClientServer;

  // ProcessPacket's work on a packet decoded and meant for a client.
  Status ProcessDecodedPacket(const internal::Packet& packet);

  uint32_t NextCallIdLocked(uint32_t channel_id, uint32_t service_id, uint32_t method_id)
      PW_EXCLUSIVE_LOCKS_REQUIRED(internal::rpc_lock());

  uint32_t next_call_id_ PW_GUARDED_BY(internal::rpc_lock()) = 1;
  CallIdInUse call_id_in_use_ PW_GUARDED_BY(internal::rpc_lock());
};

}  // namespace pw::rpc
