#include "pw_rpc/synchronous_call.h"

namespace pw::rpc {

Status RawSynchronousCallUntil(Client& client, uint32_t channel_id, uint32_t service_id,
                               uint32_t method_id, ConstByteSpan request,
                               chrono::SystemClock::time_point deadline,
                               Function<void(ConstByteSpan, Status)>&& handle_response) {
  internal::RawSynchronousCallState state;
  // Declared after `state`, so it is closed (waiting for a running callback) before `state`
  // goes away.
  RawUnaryReceiver call = internal::CallAccess::Make<RawUnaryReceiver>(client.StartCall(
      channel_id, service_id, method_id, MethodType::kUnary, request, nullptr,
      state.OnCompletedCallback(std::move(handle_response)), state.OnRpcErrorCallback()));
  // Woken once the final callback has returned and let go of everything, so closing the call
  // below has nothing left to wait for.
  if (!internal::CallAccess::Ended(call).try_acquire_until(deadline)) {
    call.Abandon();
    return Status::DeadlineExceeded();
  }
  return state.status;
}

namespace internal {

SynchronousCallResult<bool> EncodedSynchronousCallUntil(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    ConstByteSpan request, chrono::SystemClock::time_point deadline,
    Function<Status(ConstByteSpan)>&& decode_response) {
  Status server_status;
  Status decode_status;
  const Status result =
      RawSynchronousCallUntil(client, channel_id, service_id, method_id, request, deadline,
                              [&](ConstByteSpan payload, Status status) {
                                server_status = status;
                                decode_status = decode_response(payload);
                              });
  if (result.IsDeadlineExceeded()) {
    return SynchronousCallResult<bool>::Timeout();
  }
  if (!result.ok()) {
    return SynchronousCallResult<bool>::RpcError(result);
  }
  if (!decode_status.ok()) {
    return SynchronousCallResult<bool>::RpcError(Status::DataLoss());
  }
  return SynchronousCallResult<bool>(server_status, true);
}

}  // namespace internal
}  // namespace pw::rpc
