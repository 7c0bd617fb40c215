#pragma once

#include <cstdint>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/call.h"
#include "pw_rpc/internal/method.h"
#include "pw_status/status.h"

namespace pw::rpc {

// Client-side call objects of raw calls. Destroying one (or Abandon()) ends the call locally,
// sends nothing, and waits for its callbacks that are running on other threads: once it
// returns, no callback of the call runs, and a late packet of the call is dropped. Cancel()
// also tells the server. Callbacks run on the thread that processes the server's packet,
// without any pw_rpc lock.

class RawUnaryReceiver : private internal::Call {
 public:
  RawUnaryReceiver() = default;
  RawUnaryReceiver(RawUnaryReceiver&&) = default;
  RawUnaryReceiver& operator=(RawUnaryReceiver&&) = default;

  using Call::Abandon;
  using Call::active;
  using Call::Cancel;
  using Call::channel_id;
  void CloseAndWaitForCallbacks() { Abandon(); }

  void set_on_completed(Function<void(ConstByteSpan, Status)>&& on_completed);
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawUnaryReceiver(std::shared_ptr<internal::CallState>&& state)
      : Call(std::move(state)) {}
};

class RawClientReader : private internal::Call {
 public:
  RawClientReader() = default;
  RawClientReader(RawClientReader&&) = default;
  RawClientReader& operator=(RawClientReader&&) = default;

  using Call::Abandon;
  using Call::active;
  using Call::Cancel;
  using Call::channel_id;
  void CloseAndWaitForCallbacks() { Abandon(); }

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) {
    Call::set_on_next(std::move(on_next));
  }
  void set_on_completed(Function<void(Status)>&& on_completed);
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawClientReader(std::shared_ptr<internal::CallState>&& state) : Call(std::move(state)) {}
};

class RawClientWriter : private internal::Call {
 public:
  RawClientWriter() = default;
  RawClientWriter(RawClientWriter&&) = default;
  RawClientWriter& operator=(RawClientWriter&&) = default;

  using Call::Abandon;
  using Call::active;
  using Call::Cancel;
  using Call::channel_id;
  using Call::RequestCompletion;
  void CloseAndWaitForCallbacks() { Abandon(); }

  // FAILED_PRECONDITION when the call is over or completion was already requested.
  Status Write(ConstByteSpan request) {
    return SendStreamPacket(internal::PacketType::CLIENT_STREAM, request);
  }

  void set_on_completed(Function<void(ConstByteSpan, Status)>&& on_completed);
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawClientWriter(std::shared_ptr<internal::CallState>&& state) : Call(std::move(state)) {}
};

class RawClientReaderWriter : private internal::Call {
 public:
  RawClientReaderWriter() = default;
  RawClientReaderWriter(RawClientReaderWriter&&) = default;
  RawClientReaderWriter& operator=(RawClientReaderWriter&&) = default;

  using Call::Abandon;
  using Call::active;
  using Call::Cancel;
  using Call::channel_id;
  using Call::RequestCompletion;
  void CloseAndWaitForCallbacks() { Abandon(); }

  Status Write(ConstByteSpan request) {
    return SendStreamPacket(internal::PacketType::CLIENT_STREAM, request);
  }

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) {
    Call::set_on_next(std::move(on_next));
  }
  void set_on_completed(Function<void(Status)>&& on_completed);
  void set_on_error(Function<void(Status)>&& on_error) { Call::set_on_error(std::move(on_error)); }

 private:
  friend struct internal::CallAccess;
  explicit RawClientReaderWriter(std::shared_ptr<internal::CallState>&& state)
      : Call(std::move(state)) {}
};

// Starting calls by numeric ids (service id: the 65599 hash of "package.Service"; method id:
// that of the method name). When the channel is unknown or the request cannot be sent, the call
// ends at once with on_error before the function returns.

RawUnaryReceiver StartRawUnaryCall(Client& client, uint32_t channel_id, uint32_t service_id,
                                   uint32_t method_id, ConstByteSpan request,
                                   Function<void(ConstByteSpan, Status)>&& on_completed = nullptr,
                                   Function<void(Status)>&& on_error = nullptr);

RawClientReader StartRawServerStreamingCall(Client& client, uint32_t channel_id,
                                            uint32_t service_id, uint32_t method_id,
                                            ConstByteSpan request,
                                            Function<void(ConstByteSpan)>&& on_next = nullptr,
                                            Function<void(Status)>&& on_completed = nullptr,
                                            Function<void(Status)>&& on_error = nullptr);

RawClientWriter StartRawClientStreamingCall(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    Function<void(ConstByteSpan, Status)>&& on_completed = nullptr,
    Function<void(Status)>&& on_error = nullptr);

RawClientReaderWriter StartRawBidirectionalStreamingCall(
    Client& client, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
    Function<void(ConstByteSpan)>&& on_next = nullptr,
    Function<void(Status)>&& on_completed = nullptr, Function<void(Status)>&& on_error = nullptr);

namespace internal {

// Adapts the public completion callbacks to the call state's form.
Function<Status(ConstByteSpan, Status)> WrapCompleted(
    Function<void(ConstByteSpan, Status)>&& on_completed);
Function<Status(ConstByteSpan, Status)> WrapCompleted(Function<void(Status)>&& on_completed);

}  // namespace internal
}  // namespace pw::rpc
