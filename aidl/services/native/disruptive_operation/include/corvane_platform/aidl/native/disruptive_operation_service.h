#pragma once

#include <array>
#include <chrono>

#include "corvane_platform/aidl/native/disruptive_operation_handler.h"
#include "pw_bytes/span.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

namespace norrel_modem::corvane_platform::disruptive_operation {

// How long the modem has to give its verdict.
inline constexpr std::chrono::milliseconds kDisruptiveOperationTimeout{10000};

// Disruptive modem operations for binder clients. The outcome travels in the response message
// {1: status code}; the call status says only whether the platform offers the operation.
class DisruptiveOperationService final : public pw::rpc::Service {
 public:
  explicit DisruptiveOperationService(
      DisruptiveOperationHandler* handler,
      std::chrono::milliseconds timeout = kDisruptiveOperationTimeout)
      : pw::rpc::Service(kDisruptiveOperationServiceId, kMethods),
        handler_(handler),
        timeout_(timeout) {}

  void ApplyDisruptiveOperation(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  DisruptiveOperationHandler* handler_;
  std::chrono::milliseconds timeout_;

  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<
          &DisruptiveOperationService::ApplyDisruptiveOperation>(kApplyDisruptiveOperationMethodId),
  };
};

// The daemon's service over GetDisruptiveOperationHandlerInstance().
DisruptiveOperationService& GetDisruptiveOperationInstance();

// The request's command (the last occurrence wins; absent: 0). DATA_LOSS when it does not decode.
pw::Result<DisruptiveOperationCommand> DecodeDisruptiveOperationRequest(pw::ConstByteSpan request);

}  // namespace norrel_modem::corvane_platform::disruptive_operation
