#include "pw_rpc/raw/client_reader_writer.h"

namespace pw::rpc {
namespace internal {

Function<Status(ConstByteSpan, Status)> WrapCompleted(
    Function<void(ConstByteSpan, Status)>&& on_completed) {
  if (!on_completed) {
    return nullptr;
  }
  return [callback = std::move(on_completed)](ConstByteSpan payload, Status status) mutable {
    callback(payload, status);
    return OkStatus();
  };
}

Function<Status(ConstByteSpan, Status)> WrapCompleted(Function<void(Status)>&& on_completed) {
  if (!on_completed) {
    return nullptr;
  }
  return [callback = std::move(on_completed)](ConstByteSpan, Status status) mutable {
    callback(status);
    return OkStatus();
  };
}

}  // namespace internal

RawUnaryReceiver StartRawUnaryCall(Client& client, uint32_t channel_id, uint32_t service_id,
                                   uint32_t method_id, ConstByteSpan request,
                                   Function<void(ConstByteSpan, Status)>&& on_completed,
                                   Function<void(Status)>&& on_error) {
  return internal::CallAccess::Make<RawUnaryReceiver>(
      client.StartCall(channel_id, service_id, method_id, MethodType::kUnary, request, nullptr,
                       internal::WrapCompleted(std::move(on_completed)), std::move(on_error)));
}

RawClientReader StartRawServerStreamingCall(Client& client, uint32_t channel_id,
                                            uint32_t service_id, uint32_t method_id,
                                            ConstByteSpan request,
                                            Function<void(ConstByteSpan)>&& on_next,
                                            Function<void(Status)>&& on_completed,
                                            Function<void(Status)>&& on_error) {
  return internal::CallAccess::Make<RawClientReader>(client.StartCall(
      channel_id, service_id, method_id, MethodType::kServerStreaming, request, std::move(on_next),
      internal::WrapCompleted(std::move(on_completed)), std::move(on_error)));
}

RawClientWriter StartRawClientStreamingCall(Client& client, uint32_t channel_id,
                                            uint32_t service_id, uint32_t method_id,
                                            Function<void(ConstByteSpan, Status)>&& on_completed,
                                            Function<void(Status)>&& on_error) {
  return internal::CallAccess::Make<RawClientWriter>(
      client.StartCall(channel_id, service_id, method_id, MethodType::kClientStreaming, {}, nullptr,
                       internal::WrapCompleted(std::move(on_completed)), std::move(on_error)));
}

RawClientReaderWriter StartRawBidirectionalStreamingCall(Client& client, uint32_t channel_id,
                                                         uint32_t service_id, uint32_t method_id,
                                                         Function<void(ConstByteSpan)>&& on_next,
                                                         Function<void(Status)>&& on_completed,
                                                         Function<void(Status)>&& on_error) {
  return internal::CallAccess::Make<RawClientReaderWriter>(client.StartCall(
      channel_id, service_id, method_id, MethodType::kBidirectionalStreaming, {},
      std::move(on_next), internal::WrapCompleted(std::move(on_completed)), std::move(on_error)));
}

}  // namespace pw::rpc
