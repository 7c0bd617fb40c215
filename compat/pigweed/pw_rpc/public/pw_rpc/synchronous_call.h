#pragma once

// Synchronous unary calls: start the call, wait for its end until a deadline, and close the call
// before returning. Closing waits for a callback that is already running, so a response that
// comes after the deadline never touches the caller's (finished) frame; it finds no call and is
// dropped. Calls are named by numeric ids.

#include <cstdint>
#include <vector>

#include "pw_chrono/system_clock.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/synchronous_call_impl.h"
#include "pw_rpc/pwpb/client_reader_writer.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/synchronous_call_result.h"

struct pb_msgdesc_s;

namespace pw::rpc {

// Raw: `handle_response` gets the response payload and the server's status. Returns OK when the
// call completed (whatever the server's status), the RPC error, or DEADLINE_EXCEEDED.
Status RawSynchronousCallUntil(Client& client, uint32_t channel_id, uint32_t service_id,
                               uint32_t method_id, ConstByteSpan request,
                               chrono::SystemClock::time_point deadline,
                               Function<void(ConstByteSpan, Status)>&& handle_response = nullptr)
    PW_LOCKS_EXCLUDED(internal::rpc_lock());

inline Status RawSynchronousCallFor(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    ConstByteSpan request, chrono::SystemClock::duration timeout,
    Function<void(ConstByteSpan, Status)>&& handle_response = nullptr)
    PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
  return RawSynchronousCallUntil(client, channel_id, service_id, method_id, request,
                                 chrono::SystemClock::TimePointAfterAtLeast(timeout),
                                 std::move(handle_response));
}

namespace internal {

// Runs a unary call whose payloads are encoded and decoded by the caller.
// `decode_response` returns DATA_LOSS for a response that does not decode.
SynchronousCallResult<bool> EncodedSynchronousCallUntil(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    ConstByteSpan request, chrono::SystemClock::time_point deadline,
    Function<Status(ConstByteSpan)>&& decode_response) PW_LOCKS_EXCLUDED(rpc_lock());

template <typename Response>
SynchronousCallResult<Response> ToTypedResult(SynchronousCallResult<bool>&& result,
                                              Response&& response) {
  if (result.is_timeout()) {
    return SynchronousCallResult<Response>::Timeout();
  }
  if (result.is_rpc_error()) {
    return SynchronousCallResult<Response>::RpcError(result.status());
  }
  return SynchronousCallResult<Response>(result.status(), std::move(response));
}

}  // namespace internal

// pw_protobuf: request and response are message structs (pw_protobuf/message_struct.h). A
// response that does not decode is an RPC error with DATA_LOSS.
template <typename Response, typename Request>
SynchronousCallResult<Response> PwpbSynchronousCallUntil(Client& client, uint32_t channel_id,
                                                         uint32_t service_id, uint32_t method_id,
                                                         const Request& request,
                                                         chrono::SystemClock::time_point deadline)
    PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
  Result<std::vector<std::byte>> encoded = internal::PwpbEncode(request);
  if (!encoded.ok()) {
    return SynchronousCallResult<Response>::RpcError(Status::Internal());
  }
  Response response{};
  auto result = internal::EncodedSynchronousCallUntil(
      client, channel_id, service_id, method_id, *encoded, deadline,
      [&response](ConstByteSpan payload) {
        return internal::PwpbDecode(payload, response).ok() ? OkStatus() : Status::DataLoss();
      });
  return internal::ToTypedResult(std::move(result), std::move(response));
}

template <typename Response, typename Request>
SynchronousCallResult<Response> PwpbSynchronousCallFor(Client& client, uint32_t channel_id,
                                                       uint32_t service_id, uint32_t method_id,
                                                       const Request& request,
                                                       chrono::SystemClock::duration timeout)
    PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
  return PwpbSynchronousCallUntil<Response>(client, channel_id, service_id, method_id, request,
                                            chrono::SystemClock::TimePointAfterAtLeast(timeout));
}

namespace internal {

Result<std::vector<std::byte>> NanopbEncode(const pb_msgdesc_s* fields, const void* message);
Status NanopbDecode(const pb_msgdesc_s* fields, ConstByteSpan payload, void* message);

}  // namespace internal

// nanopb: request and response are nanopb structs with their generated descriptors
// (`<Message>_fields`). A response that does not decode is an RPC error with DATA_LOSS.
template <typename Response, typename Request>
PW_LOCKS_EXCLUDED(internal::rpc_lock())
SynchronousCallResult<Response> NanopbSynchronousCallUntil(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    const Request& request, const pb_msgdesc_s* request_fields, const pb_msgdesc_s* response_fields,
    chrono::SystemClock::time_point deadline) {
  Result<std::vector<std::byte>> encoded = internal::NanopbEncode(request_fields, &request);
  if (!encoded.ok()) {
    return SynchronousCallResult<Response>::RpcError(Status::Internal());
  }
  Response response{};
  auto result = internal::EncodedSynchronousCallUntil(
      client, channel_id, service_id, method_id, *encoded, deadline,
      [&response, response_fields](ConstByteSpan payload) {
        return internal::NanopbDecode(response_fields, payload, &response);
      });
  return internal::ToTypedResult(std::move(result), std::move(response));
}

template <typename Response, typename Request>
SynchronousCallResult<Response> NanopbSynchronousCallFor(Client& client, uint32_t channel_id,
                                                         uint32_t service_id, uint32_t method_id,
                                                         const Request& request,
                                                         const pb_msgdesc_s* request_fields,
                                                         const pb_msgdesc_s* response_fields,
                                                         chrono::SystemClock::duration timeout)
    PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
  return NanopbSynchronousCallUntil<Response>(client, channel_id, service_id, method_id, request,
                                              request_fields, response_fields,
                                              chrono::SystemClock::TimePointAfterAtLeast(timeout));
}

}  // namespace pw::rpc
