#pragma once

#include <type_traits>

#include "pw_rpc/internal/call.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/pwpb/serde.h"
#include "pw_rpc/service.h"

namespace pw::rpc {

// Answers a unary call of a pw_protobuf method once, with a response struct.
template <typename Response>
class PwpbUnaryResponder : public internal::ServerCall {
 public:
  // INTERNAL (and the call ends with SERVER_ERROR INTERNAL) when the response cannot be encoded.
  Status Finish(const Response& response, Status status = OkStatus())
      PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
    Result<std::vector<std::byte>> encoded = internal::PwpbEncode(response);
    if (!encoded.ok()) {
      CloseAndSendFinalPacket(internal::PacketType::SERVER_ERROR, {}, Status::Internal(), false)
          .IgnoreError();
      return Status::Internal();
    }
    return CloseAndSendFinalPacket(internal::PacketType::RESPONSE, *encoded, status, false);
  }

 private:
  using ServerCall::ServerCall;
};

namespace internal {

template <typename T>
struct PwpbSignature;
// Synchronous: Status(const Request&, Response&)
template <typename C, typename Req, typename Resp>
struct PwpbSignature<Status (C::*)(const Req&, Resp&)> {
  using Request = Req;
  using Response = Resp;
  static constexpr bool kSynchronous = true;
};
// Asynchronous: void(const Request&, PwpbUnaryResponder<Response>&)
template <typename C, typename Req, typename Resp>
struct PwpbSignature<void (C::*)(const Req&, PwpbUnaryResponder<Resp>&)> {
  using Request = Req;
  using Response = Resp;
  static constexpr bool kSynchronous = false;
};

// Method table entries for pw_protobuf unary handlers. A request that does not decode is
// answered with SERVER_ERROR DATA_LOSS and the handler does not run.
class PwpbMethod {
 public:
  template <auto kMethod>
  static constexpr Method SynchronousUnary(uint32_t id) {
    static_assert(PwpbSignature<decltype(kMethod)>::kSynchronous);
    return Method(id, MethodType::kUnary, &Invoke<kMethod>);
  }
  template <auto kMethod>
  static constexpr Method AsynchronousUnary(uint32_t id) {
    static_assert(!PwpbSignature<decltype(kMethod)>::kSynchronous);
    return Method(id, MethodType::kUnary, &Invoke<kMethod>);
  }

 private:
  // Instantiated at the end of the translation unit, when the service class is complete.
  template <auto kMethod>
  static void Invoke(Service& service, std::shared_ptr<CallState>&& call, ConstByteSpan payload) {
    using Signature = PwpbSignature<decltype(kMethod)>;
    auto responder =
        CallAccess::Make<PwpbUnaryResponder<typename Signature::Response>>(std::move(call));
    typename Signature::Request request{};
    if (!PwpbDecode(payload, request).ok()) {
      CallAccess::Finish(responder, PacketType::SERVER_ERROR, Status::DataLoss());
      return;
    }
    auto& handler_service = static_cast<ServiceOf<kMethod>&>(service);
    if constexpr (Signature::kSynchronous) {
      typename Signature::Response response{};
      const Status status = (handler_service.*kMethod)(request, response);
      responder.Finish(response, status).IgnoreError();
    } else {
      (handler_service.*kMethod)(request, responder);
    }
  }
};

}  // namespace internal
}  // namespace pw::rpc
