#pragma once

#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_rpc/internal/call.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

namespace pw::rpc {

// Server-side call objects of raw methods. The handler receives one by reference; it may answer
// at once, move it away to answer later (from any thread), or let it go unanswered. A call
// object that is destroyed or overwritten while its call is still open ends the call without
// sending anything, except that moving a call onto an open one first finishes the open one
// with an empty OK response.

namespace internal {

// A raw server call. `kClientStreams`: requests come through on_next; `kServerStreams`:
// responses are written with Write() and the final packet carries only a status.
template <bool kClientStreams, bool kServerStreams>
class RawServerCall : public ServerCall {
 public:
  void set_on_next(Function<void(ConstByteSpan)>&& on_next) requires kClientStreams
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_next(std::move(on_next));
  }
  // The client has sent all its messages.
  void set_on_completion_requested(Function<void()>&& callback) requires kClientStreams
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_completion_requested(std::move(callback));
  }
  void set_on_client_stream_end(Function<void()>&& callback) requires kClientStreams
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_completion_requested(std::move(callback));
  }

  // Sends one message. FAILED_PRECONDITION when the call is not open.
  Status Write(ConstByteSpan response) requires kServerStreams PW_LOCKS_EXCLUDED(rpc_lock()) {
    return SendStreamPacket(PacketType::SERVER_STREAM, response);
  }

  // Ends the call with a response. FAILED_PRECONDITION when the call is not open; otherwise the
  // channel's send status (the call is over either way). May be called from inside this call's
  // own callbacks.
  Status Finish(ConstByteSpan response, Status status = OkStatus()) requires(!kServerStreams)
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    return CloseAndSendFinalPacket(PacketType::RESPONSE, response, status, false);
  }
  Status Finish(Status status = OkStatus()) requires kServerStreams PW_LOCKS_EXCLUDED(rpc_lock()) {
    return CloseAndSendFinalPacket(PacketType::RESPONSE, {}, status, false);
  }
  // Like Finish, but a failed send leaves the call open for another try.
  Status TryFinish(ConstByteSpan response, Status status = OkStatus()) requires(!kServerStreams)
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    return CloseAndSendFinalPacket(PacketType::RESPONSE, response, status, true);
  }
  Status TryFinish(Status status = OkStatus()) requires kServerStreams
      PW_LOCKS_EXCLUDED(rpc_lock()) {
    return CloseAndSendFinalPacket(PacketType::RESPONSE, {}, status, true);
  }

 protected:
  RawServerCall() = default;
  explicit RawServerCall(std::shared_ptr<CallState>&& state) : ServerCall(std::move(state)) {}

 private:
  friend struct CallAccess;
};

}  // namespace internal

// Answers a unary call once.
class RawUnaryResponder : public internal::RawServerCall<false, false> {
  using RawServerCall::RawServerCall;
};

// Streams responses of a server-streaming call.
class RawServerWriter : public internal::RawServerCall<false, true> {
  using RawServerCall::RawServerCall;
};

// Receives the messages of a client-streaming call and answers once.
class RawServerReader : public internal::RawServerCall<true, false> {
  using RawServerCall::RawServerCall;
};

class RawServerReaderWriter : public internal::RawServerCall<true, true> {
  using RawServerCall::RawServerCall;
};

namespace internal {

// Method table entries for raw handlers (member functions of the service class):
//   AsynchronousUnary      void(ConstByteSpan request, RawUnaryResponder&)
//   ServerStreaming        void(ConstByteSpan request, RawServerWriter&)
//   ClientStreaming        void(RawServerReader&)
//   BidirectionalStreaming void(RawServerReaderWriter&)
//
// The invokers are function templates, instantiated at the end of the translation unit, when the
// service class (still incomplete inside its own method table) is complete.
class RawMethod {
 public:
  template <auto kMethod>
  static constexpr Method AsynchronousUnary(uint32_t id) {
    return Method(id, MethodType::kUnary, &Invoke<kMethod, RawUnaryResponder>);
  }
  template <auto kMethod>
  static constexpr Method ServerStreaming(uint32_t id) {
    return Method(id, MethodType::kServerStreaming, &Invoke<kMethod, RawServerWriter>);
  }
  template <auto kMethod>
  static constexpr Method ClientStreaming(uint32_t id) {
    return Method(id, MethodType::kClientStreaming, &Invoke<kMethod, RawServerReader>);
  }
  template <auto kMethod>
  static constexpr Method BidirectionalStreaming(uint32_t id) {
    return Method(id, MethodType::kBidirectionalStreaming, &Invoke<kMethod, RawServerReaderWriter>);
  }

 private:
  // Handlers of calls whose client streams get no request: it comes through on_next.
  template <auto kMethod, typename CallObject>
  static void Invoke(Service& service, std::shared_ptr<CallState>&& call, ConstByteSpan request) {
    auto call_object = CallAccess::Make<CallObject>(std::move(call));
    auto& handler_service = static_cast<ServiceOf<kMethod>&>(service);
    if constexpr (std::is_invocable_v<decltype(kMethod), ServiceOf<kMethod>&, CallObject&>) {
      (handler_service.*kMethod)(call_object);
    } else {
      (handler_service.*kMethod)(request, call_object);
    }
  }
};

}  // namespace internal
}  // namespace pw::rpc
