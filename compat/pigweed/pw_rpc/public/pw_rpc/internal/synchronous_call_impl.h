#pragma once

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_status/status.h"
#include "pw_sync/timed_thread_notification.h"

namespace pw::rpc::internal {

// What a raw synchronous call shares with its callbacks: the completion hands the response to
// the caller's handler and signals; the error callback records the error and signals.
struct RawSynchronousCallState {
  // The handler is kept here rather than in the callback, so the callback holds one pointer and
  // fits the function's inline storage: no allocation per call.
  Function<void(ConstByteSpan, Status)> OnCompletedCallback(
      Function<void(ConstByteSpan, Status)>&& handle_response) {
    handler = std::move(handle_response);
    return [this](ConstByteSpan response, Status status) {
      if (handler) {
        handler(response, status);
      }
      this->status = OkStatus();
      notify.release();
    };
  }

  Function<void(Status)> OnRpcErrorCallback() {
    return [this](Status error) {
      this->status = error;
      notify.release();
    };
  }

  Function<void(ConstByteSpan, Status)> handler;
  // OK when the call completed, else the RPC error.
  Status status;
  sync::TimedThreadNotification notify;
};

}  // namespace pw::rpc::internal
