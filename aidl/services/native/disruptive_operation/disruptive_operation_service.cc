/*
 * Serves the disruptive-operation RPC. The request is decoded into a command, the platform handler
 * runs it with the service's timeout, and its outcome is encoded as {1: status code} in an OK
 * response. An undecodable request ends the call with DATA_LOSS and an empty payload. With no
 * handler the call ends UNAVAILABLE, and its payload carries code 0. The default handler forwards
 * the command to the modem over the RPC client.
 */
#include "corvane_platform/aidl/native/disruptive_operation_service.h"

#include <android-base/logging.h>

#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"

namespace norrel_modem::corvane_platform::disruptive_operation {
namespace {

// {1: status code}; an absent field would read as 0 as well, but the field is always written.
void Answer(pw::rpc::RawUnaryResponder& responder, pw::Status outcome, pw::Status call_status) {
  // Six bytes hold one tag byte plus a varint of at most five bytes, the longest a uint32 needs.
  std::array<std::byte, 6> buffer{};
  pw::protobuf::MemoryEncoder encoder(buffer);
  encoder.WriteUint32(1, static_cast<uint32_t>(outcome.code())).IgnoreError();
  responder.Finish(pw::ConstByteSpan(buffer.data(), encoder.size()), call_status).IgnoreError();
}

}  // namespace

pw::Result<DisruptiveOperationCommand> DecodeDisruptiveOperationRequest(pw::ConstByteSpan request) {
  pw::protobuf::Decoder decoder(request);
  DisruptiveOperationCommand command = 0;
  while (true) {
    const pw::Status next = decoder.Next();
    // OUT_OF_RANGE from Next marks the end of the input, so an empty request decodes to command 0.
    if (next.IsOutOfRange()) return command;
    if (!next.ok()) return pw::Status::DataLoss();
    if (decoder.FieldNumber() != 1) continue;
    // An enum is a 32-bit value however it was written: sign-extended to ten bytes or as five.
    uint64_t value = 0;
    if (!decoder.ReadUint64(&value).ok()) return pw::Status::DataLoss();
    // A ten-byte -1 reads as 0xFFFFFFFFFFFFFFFF and keeps its low 32 bits, 0xFFFFFFFF.
    command = static_cast<DisruptiveOperationCommand>(static_cast<uint32_t>(value));
  }
}

void DisruptiveOperationService::ApplyDisruptiveOperation(pw::ConstByteSpan request,
                                                          pw::rpc::RawUnaryResponder& responder) {
  const pw::Result<DisruptiveOperationCommand> command = DecodeDisruptiveOperationRequest(request);
  if (!command.ok()) {
    responder.Finish({}, command.status()).IgnoreError();
    return;
  }
  if (handler_ == nullptr) {
    LOG(ERROR) << "Disruptive operation handler not supported on this platform.";
    Answer(responder, pw::OkStatus(), pw::Status::Unavailable());
    return;
  }
  Answer(responder, handler_->DoHandleDisruptiveOperation(*command, timeout_), pw::OkStatus());
}

pw::Status DisruptiveOperationHandlerImpl::DoHandleDisruptiveOperation(
    DisruptiveOperationCommand command, std::chrono::milliseconds timeout) {
  LOG(INFO) << "Forwarding disruptive operation command to modem via Client API: " << command;
  return corvane_platform::ApplyDisruptiveOperation(client_, channel_id_, command, timeout);
}

}  // namespace norrel_modem::corvane_platform::disruptive_operation
