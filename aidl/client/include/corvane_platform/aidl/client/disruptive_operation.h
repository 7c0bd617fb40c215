#pragma once

#include <chrono>
#include <cstdint>

#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform {

// The disruptive-operation service, on the daemon's native endpoint and on the modem alike.
inline constexpr uint32_t kDisruptiveOperationServiceId = 0xd2ff887f;
inline constexpr uint32_t kApplyDisruptiveOperationMethodId = 0x5aabe5ee;
static_assert(kApplyDisruptiveOperationMethodId ==
              pw::rpc::internal::Hash("ApplyDisruptiveOperation"));

// The modem defines the commands; the daemon passes them on as opaque 32-bit values.
using DisruptiveOperationCommand = int32_t;

// Asks the modem for the operation and waits up to `timeout` for its verdict: OK when it accepted,
// DEADLINE_EXCEEDED when it stayed silent, the RPC error or the response's call status, or the
// status the modem rejected the command with.
pw::Status ApplyDisruptiveOperation(pw::rpc::Client& client, uint32_t channel_id,
                                    DisruptiveOperationCommand command,
                                    std::chrono::milliseconds timeout);

}  // namespace norrel_modem::corvane_platform
