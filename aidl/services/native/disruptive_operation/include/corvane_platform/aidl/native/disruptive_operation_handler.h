#pragma once

#include <chrono>
#include <cstdint>

#include "corvane_platform/aidl/client/disruptive_operation.h"
#include "corvane_platform/aidl/pw_rpc/channel_ids.h"
#include "pw_rpc/client.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform::disruptive_operation {

// Carries out a disruptive operation; a platform without one offers no handler.
class DisruptiveOperationHandler {
 public:
  virtual ~DisruptiveOperationHandler() = default;
  virtual pw::Status DoHandleDisruptiveOperation(DisruptiveOperationCommand command,
                                                 std::chrono::milliseconds timeout) = 0;
};

// Forwards the command to the modem's service of the same identity over the RPC link.
class DisruptiveOperationHandlerImpl : public DisruptiveOperationHandler {
 public:
  explicit DisruptiveOperationHandlerImpl(pw::rpc::Client& client,
                                          uint32_t channel_id = kModemChannelId)
      : client_(client), channel_id_(channel_id) {}

  pw::Status DoHandleDisruptiveOperation(DisruptiveOperationCommand command,
                                         std::chrono::milliseconds timeout) override;

 private:
  pw::rpc::Client& client_;
  uint32_t channel_id_;
};

// The daemon's handler (a vendor hook: a platform may return null).
DisruptiveOperationHandler* GetDisruptiveOperationHandlerInstance();

}  // namespace norrel_modem::corvane_platform::disruptive_operation
