#pragma once

#include <utility>

#include "pw_rpc/client.h"
#include "pw_rpc/internal/call.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/pwpb/serde.h"

namespace pw::rpc {

// A unary call of a pw_protobuf method. A response that does not decode ends the call with
// on_error(DATA_LOSS) instead of on_completed.
template <typename Response>
class PwpbUnaryReceiver : public internal::ClientCall {
 public:
  void set_on_completed(Function<void(const Response&, Status)>&& on_completed)
      PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
    Call::set_on_completed(Wrap(std::move(on_completed)));
  }
  static Function<Status(ConstByteSpan, Status)> Wrap(
      Function<void(const Response&, Status)>&& on_completed) {
    return [callback = std::move(on_completed)](ConstByteSpan payload, Status status) mutable {
      Response response{};
      if (!internal::PwpbDecode(payload, response).ok()) {
        return Status::DataLoss();
      }
      if (callback) {
        callback(response, status);
      }
      return OkStatus();
    };
  }

 private:
  using ClientCall::ClientCall;
};

// Starts a unary call of a pw_protobuf method by numeric ids. A request that cannot be encoded
// ends the call with on_error(INTERNAL) before this returns.
template <typename Response, typename Request>
PwpbUnaryReceiver<Response> StartPwpbUnaryCall(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    const Request& request, Function<void(const Response&, Status)>&& on_completed = nullptr,
    Function<void(Status)>&& on_error = nullptr) PW_LOCKS_EXCLUDED(internal::rpc_lock()) {
  Result<std::vector<std::byte>> encoded = internal::PwpbEncode(request);
  if (!encoded.ok()) {
    if (on_error) {
      on_error(Status::Internal());
    }
    return PwpbUnaryReceiver<Response>();
  }
  return internal::CallAccess::Make<PwpbUnaryReceiver<Response>>(client.StartCall(
      channel_id, service_id, method_id, MethodType::kUnary, *encoded, nullptr,
      PwpbUnaryReceiver<Response>::Wrap(std::move(on_completed)), std::move(on_error)));
}

}  // namespace pw::rpc
