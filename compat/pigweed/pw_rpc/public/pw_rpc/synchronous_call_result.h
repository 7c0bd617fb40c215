#pragma once

#include <optional>
#include <utility>

#include "pw_assert/assert.h"
#include "pw_status/status.h"

namespace pw::rpc {

// The outcome of a synchronous call: the server's response (with the server's status), an RPC
// error (the call failed locally or the server answered with an error packet), or a time-out.
template <typename Response>
class SynchronousCallResult {
 public:
  static SynchronousCallResult Timeout() {
    return SynchronousCallResult(Kind::kTimeout, Status::DeadlineExceeded());
  }
  static SynchronousCallResult RpcError(Status status) {
    return SynchronousCallResult(Kind::kRpcError, status);
  }
  SynchronousCallResult(Status server_status, Response&& response)
      : kind_(Kind::kServerResponse), status_(server_status), response_(std::move(response)) {}

  bool is_server_response() const { return kind_ == Kind::kServerResponse; }
  bool is_rpc_error() const { return kind_ == Kind::kRpcError; }
  bool is_timeout() const { return kind_ == Kind::kTimeout; }
  // A response whose status is not OK.
  bool is_server_error() const { return is_server_response() && !status_.ok(); }

  // The server's status, the RPC error, or DEADLINE_EXCEEDED.
  Status status() const { return status_; }
  bool ok() const { return is_server_response() && status_.ok(); }

  // The response; only for server responses.
  const Response& response() const& {
    PW_ASSERT(is_server_response());
    return *response_;
  }
  Response& response() & {
    PW_ASSERT(is_server_response());
    return *response_;
  }
  const Response& value() const& { return response(); }
  const Response& operator*() const& { return response(); }
  const Response* operator->() const { return &response(); }

 private:
  enum class Kind { kServerResponse, kRpcError, kTimeout };
  SynchronousCallResult(Kind kind, Status status) : kind_(kind), status_(status) {}

  Kind kind_;
  Status status_;
  std::optional<Response> response_;
};

}  // namespace pw::rpc
