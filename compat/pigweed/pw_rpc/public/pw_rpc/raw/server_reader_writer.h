#pragma once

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

// Answers a unary call once.
class RawUnaryResponder : private internal::Call {
 public:
  RawUnaryResponder() = default;
  RawUnaryResponder(RawUnaryResponder&&) = default;
  RawUnaryResponder& operator=(RawUnaryResponder&&) = default;

  using Call::active;
  using Call::channel_id;

  // Ends the call with a response. FAILED_PRECONDITION when the call is not open; otherwise the
  // channel's send status (the call is over either way).
  Status Finish(ConstByteSpan response, Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, response, status, false);
  }
  // Like Finish, but a failed send leaves the call open for another try.
  Status TryFinish(ConstByteSpan response, Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, response, status, true);
  }

  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawUnaryResponder(std::shared_ptr<internal::CallState>&& state)
      : Call(std::move(state)) {}
};

// Streams responses of a server-streaming call.
class RawServerWriter : private internal::Call {
 public:
  RawServerWriter() = default;
  RawServerWriter(RawServerWriter&&) = default;
  RawServerWriter& operator=(RawServerWriter&&) = default;

  using Call::active;
  using Call::channel_id;

  // Sends one message. FAILED_PRECONDITION when the call is not open.
  Status Write(ConstByteSpan response) {
    return SendStreamPacket(internal::PacketType::SERVER_STREAM, response);
  }
  Status Finish(Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, {}, status, false);
  }
  Status TryFinish(Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, {}, status, true);
  }

  // The client ended the call with an error (CANCELLED when it cancelled).
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawServerWriter(std::shared_ptr<internal::CallState>&& state) : Call(std::move(state)) {}
};

// Receives the messages of a client-streaming call and answers once.
class RawServerReader : private internal::Call {
 public:
  RawServerReader() = default;
  RawServerReader(RawServerReader&&) = default;
  RawServerReader& operator=(RawServerReader&&) = default;

  using Call::active;
  using Call::channel_id;

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) {
    Call::set_on_next(std::move(on_next));
  }
  // The client has sent all its messages.
  void set_on_completion_requested(Function<void()>&& callback) {
    Call::set_on_completion_requested(std::move(callback));
  }
  void set_on_client_stream_end(Function<void()>&& callback) {
    Call::set_on_completion_requested(std::move(callback));
  }
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

  // May be called from inside this call's own callbacks.
  Status Finish(ConstByteSpan response, Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, response, status, false);
  }
  Status TryFinish(ConstByteSpan response, Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, response, status, true);
  }

 private:
  friend struct internal::CallAccess;
  explicit RawServerReader(std::shared_ptr<internal::CallState>&& state) : Call(std::move(state)) {}
};

class RawServerReaderWriter : private internal::Call {
 public:
  RawServerReaderWriter() = default;
  RawServerReaderWriter(RawServerReaderWriter&&) = default;
  RawServerReaderWriter& operator=(RawServerReaderWriter&&) = default;

  using Call::active;
  using Call::channel_id;

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) {
    Call::set_on_next(std::move(on_next));
  }
  void set_on_completion_requested(Function<void()>&& callback) {
    Call::set_on_completion_requested(std::move(callback));
  }
  void set_on_client_stream_end(Function<void()>&& callback) {
    Call::set_on_completion_requested(std::move(callback));
  }
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

  Status Write(ConstByteSpan response) {
    return SendStreamPacket(internal::PacketType::SERVER_STREAM, response);
  }
  Status Finish(Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, {}, status, false);
  }
  Status TryFinish(Status status = OkStatus()) {
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, {}, status, true);
  }

 private:
  friend struct internal::CallAccess;
  explicit RawServerReaderWriter(std::shared_ptr<internal::CallState>&& state)
      : Call(std::move(state)) {}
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
    return Method(id, MethodType::kUnary, &InvokeUnary<kMethod>);
  }
  template <auto kMethod>
  static constexpr Method ServerStreaming(uint32_t id) {
    return Method(id, MethodType::kServerStreaming, &InvokeServerStreaming<kMethod>);
  }
  template <auto kMethod>
  static constexpr Method ClientStreaming(uint32_t id) {
    return Method(id, MethodType::kClientStreaming, &InvokeClientStreaming<kMethod>);
  }
  template <auto kMethod>
  static constexpr Method BidirectionalStreaming(uint32_t id) {
    return Method(id, MethodType::kBidirectionalStreaming, &InvokeBidirectional<kMethod>);
  }

 private:
  template <auto kMethod>
  static void InvokeUnary(Service& service, std::shared_ptr<CallState>&& call,
                          ConstByteSpan request) {
    auto responder = CallAccess::Make<RawUnaryResponder>(std::move(call));
    (static_cast<ServiceOf<kMethod>&>(service).*kMethod)(request, responder);
  }
  template <auto kMethod>
  static void InvokeServerStreaming(Service& service, std::shared_ptr<CallState>&& call,
                                    ConstByteSpan request) {
    auto writer = CallAccess::Make<RawServerWriter>(std::move(call));
    (static_cast<ServiceOf<kMethod>&>(service).*kMethod)(request, writer);
  }
  template <auto kMethod>
  static void InvokeClientStreaming(Service& service, std::shared_ptr<CallState>&& call,
                                    ConstByteSpan) {
    auto reader = CallAccess::Make<RawServerReader>(std::move(call));
    (static_cast<ServiceOf<kMethod>&>(service).*kMethod)(reader);
  }
  template <auto kMethod>
  static void InvokeBidirectional(Service& service, std::shared_ptr<CallState>&& call,
                                  ConstByteSpan) {
    auto reader_writer = CallAccess::Make<RawServerReaderWriter>(std::move(call));
    (static_cast<ServiceOf<kMethod>&>(service).*kMethod)(reader_writer);
  }
};

}  // namespace internal
}  // namespace pw::rpc
