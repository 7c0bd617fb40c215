#pragma once

#include <cstdint>
#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/call.h"
#include "pw_rpc/internal/method.h"
#include "pw_status/status.h"

namespace pw::rpc {

namespace internal {

// Adapts the public completion callbacks to the call state's form.
Function<Status(ConstByteSpan, Status)> WrapCompleted(
    Function<void(ConstByteSpan, Status)>&& on_completed);
Function<Status(ConstByteSpan, Status)> WrapCompleted(Function<void(Status)>&& on_completed);

// A raw client call. `kServerStreams`: responses come through on_next and the final packet
// carries only a status; `kClientStreams`: requests are written with Write(). Callbacks run on
// the thread that processes the server's packet, without any pw_rpc lock.
template <bool kServerStreams, bool kClientStreams>
class RawClientCall : public ClientCall {
 public:
  using CompletedCallback = std::conditional_t<kServerStreams, Function<void(Status)>,
                                               Function<void(ConstByteSpan, Status)>>;

  Status RequestCompletion() requires kClientStreams PW_LOCKS_EXCLUDED(rpc_lock()) {
    return Call::RequestCompletion();
  }
  // FAILED_PRECONDITION when the call is over or completion was already requested.
  Status Write(ConstByteSpan request) requires kClientStreams PW_LOCKS_EXCLUDED(rpc_lock()) {
    return SendStreamPacket(PacketType::CLIENT_STREAM, request);
  }

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) requires kServerStreams
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_next(std::move(on_next));
  }
  void set_on_completed(CompletedCallback&& on_completed) PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_completed(WrapCompleted(std::move(on_completed)));
  }

 protected:
  RawClientCall() = default;
  explicit RawClientCall(std::shared_ptr<CallState>&& state) : ClientCall(std::move(state)) {}

 private:
  friend struct CallAccess;
};

}  // namespace internal

class RawUnaryReceiver : public internal::RawClientCall<false, false> {
  using RawClientCall::RawClientCall;
};

class RawClientReader : public internal::RawClientCall<true, false> {
  using RawClientCall::RawClientCall;
};

class RawClientWriter : public internal::RawClientCall<false, true> {
  using RawClientCall::RawClientCall;
};

class RawClientReaderWriter : public internal::RawClientCall<true, true> {
  using RawClientCall::RawClientCall;
};

// Starting calls by numeric ids (service id: the 65599 hash of "package.Service"; method id:
// that of the method name). When the channel is unknown or the request cannot be sent, the call
// ends at once with on_error before the function returns.

RawUnaryReceiver StartRawUnaryCall(Client& client, uint32_t channel_id, uint32_t service_id,
                                   uint32_t method_id, ConstByteSpan request,
                                   Function<void(ConstByteSpan, Status)>&& on_completed = nullptr,
                                   Function<void(Status)>&& on_error = nullptr)
    PW_LOCKS_EXCLUDED(internal::rpc_lock());

RawClientReader StartRawServerStreamingCall(Client& client, uint32_t channel_id,
                                            uint32_t service_id, uint32_t method_id,
                                            ConstByteSpan request,
                                            Function<void(ConstByteSpan)>&& on_next = nullptr,
                                            Function<void(Status)>&& on_completed = nullptr,
                                            Function<void(Status)>&& on_error = nullptr)
    PW_LOCKS_EXCLUDED(internal::rpc_lock());

RawClientWriter StartRawClientStreamingCall(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    Function<void(ConstByteSpan, Status)>&& on_completed = nullptr,
    Function<void(Status)>&& on_error = nullptr) PW_LOCKS_EXCLUDED(internal::rpc_lock());

RawClientReaderWriter StartRawBidirectionalStreamingCall(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    Function<void(ConstByteSpan)>&& on_next = nullptr,
    Function<void(Status)>&& on_completed = nullptr, Function<void(Status)>&& on_error = nullptr)
    PW_LOCKS_EXCLUDED(internal::rpc_lock());

}  // namespace pw::rpc
