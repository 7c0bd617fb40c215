#pragma once

#include <chrono>
#include <cstdint>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_rpc/client.h"
#include "pw_status/status.h"

// The one form of the daemon's synchronous unary calls to the modem.
namespace norrel_modem::vipc {

inline constexpr std::chrono::milliseconds kDefaultRpcCallTimeout{1000};

// How long a synchronous call to the modem waits for its answer; tests shorten it.
std::chrono::milliseconds GetRpcCallTimeout();
void SetRpcCallTimeout(std::chrono::milliseconds timeout);

// A raw unary call that waits at most GetRpcCallTimeout(). `handle_response` gets the response
// bytes and the server's status on the link's reader thread. Returns OK when the call completed
// (whatever the server's status), the RPC error, or DEADLINE_EXCEEDED; a late answer is dropped.
pw::Status SynchronousUnaryCall(
    pw::rpc::Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    pw::ConstByteSpan request,
    pw::Function<void(pw::ConstByteSpan, pw::Status)>&& handle_response = nullptr);

}  // namespace norrel_modem::vipc
