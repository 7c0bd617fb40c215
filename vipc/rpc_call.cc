#include "corvane_platform/vipc/rpc_call.h"

#include <atomic>
#include <utility>

#include "pw_chrono/system_clock.h"
#include "pw_rpc/synchronous_call.h"

namespace norrel_modem::vipc {
namespace {

std::atomic<int64_t> call_timeout_ms{kDefaultRpcCallTimeout.count()};

}  // namespace

std::chrono::milliseconds GetRpcCallTimeout() {
  return std::chrono::milliseconds(call_timeout_ms.load(std::memory_order_relaxed));
}

void SetRpcCallTimeout(std::chrono::milliseconds timeout) {
  call_timeout_ms.store(timeout.count(), std::memory_order_relaxed);
}

pw::Status SynchronousUnaryCall(
    pw::rpc::Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    pw::ConstByteSpan request,
    pw::Function<void(pw::ConstByteSpan, pw::Status)>&& handle_response) {
  // The call object is closed before this returns (waiting for a callback already running), so
  // an answer after the deadline finds no call and never reaches the caller's frame.
  return pw::rpc::RawSynchronousCallFor(client, channel_id, service_id, method_id, request,
                                        pw::chrono::SystemClock::for_at_least(GetRpcCallTimeout()),
                                        std::move(handle_response));
}

}  // namespace norrel_modem::vipc
