#pragma once

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_status/status.h"

namespace pw::rpc::internal {

// What a raw synchronous call shares with its callbacks: the completion hands the response to
// the caller's handler; the error callback records the error. The caller waits for the call's
// end notice, which comes after either has returned.
struct RawSynchronousCallState {
  // The handler is kept here rather than in the callback, so the callback holds one pointer and
  // fits the function's inline storage: no allocation per call. In the call state's own form,
  // so it is not wrapped (which would allocate).
  Function<Status(ConstByteSpan, Status)> OnCompletedCallback(
      Function<void(ConstByteSpan, Status)>&& handle_response) {
    handler = std::move(handle_response);
    return [this](ConstByteSpan response, Status status) {
      if (handler) {
        handler(response, status);
      }
      this->status = OkStatus();
      return OkStatus();
    };
  }

  Function<void(Status)> OnRpcErrorCallback() {
    return [this](Status error) { this->status = error; };
  }

  Function<void(ConstByteSpan, Status)> handler;
  // OK when the call completed, else the RPC error.
  Status status;
};

}  // namespace pw::rpc::internal
