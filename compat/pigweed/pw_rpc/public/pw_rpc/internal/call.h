#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_result/result.h"
#include "pw_rpc/channel.h"
#include "pw_rpc/internal/packet.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"
#include "pw_sync/timed_thread_notification.h"

namespace pw::rpc::internal {

class Endpoint;
struct CallAccess;

// The one lock of pw_rpc. It guards channels, call lists and call states, and is never held while
// a packet is sent or a handler or callback runs.
pw::sync::Mutex& rpc_lock();

using NextCallback = Function<void(ConstByteSpan)>;

// The state of one call, shared by the endpoint's call list and the call object that the
// application holds. A callback runs with `callbacks_running` raised (on_next with `next_running`);
// closing the call waits for callbacks running on other threads, so their captures stay valid
// until they return.
struct CallState {
  CallState(Endpoint& call_endpoint, uint32_t channel, uint32_t service, uint32_t method,
            uint32_t call, MethodType call_type, bool is_server)
      : endpoint(&call_endpoint),
        channel_id(channel),
        service_id(service),
        method_id(method),
        call_id(call),
        type(call_type),
        server(is_server) {}

  Endpoint* endpoint;
  uint32_t channel_id;
  uint32_t service_id;
  uint32_t method_id;
  uint32_t call_id PW_GUARDED_BY(rpc_lock());
  MethodType type;
  bool server;
  bool active PW_GUARDED_BY(rpc_lock()) = true;
  // Server: the session of the peer in which the call was opened (Server::SetCallSession).
  uint64_t session = 0;
  // Server: the client sent CLIENT_REQUEST_COMPLETION. Client: we sent it.
  bool completion_requested PW_GUARDED_BY(rpc_lock()) = false;
  int callbacks_running PW_GUARDED_BY(rpc_lock()) = 0;
  // on_next runs once per stream message, so it runs without being taken out of the call and
  // without the lock being taken again afterwards: the run holds its own reference (a callback
  // replaced meanwhile lives until the run ends), is raised here under the lock and lowered
  // without it. A packet that arrives while it runs is dropped, as a callback never runs twice
  // at once.
  std::atomic<bool> next_running = false;
  // Closers waiting for this call's callbacks; a run of on_next that ends wakes them.
  std::atomic<int> closers_waiting = 0;

  std::shared_ptr<NextCallback> on_next PW_GUARDED_BY(rpc_lock());
  Function<void()> on_completion_requested PW_GUARDED_BY(rpc_lock());
  // Client side: the final response. A non-OK result (an undecodable payload) is reported to
  // on_error instead.
  Function<Status(ConstByteSpan, Status)> on_completed PW_GUARDED_BY(rpc_lock());
  Function<void(Status)> on_error PW_GUARDED_BY(rpc_lock());

  // Released once a final callback (on_completed or on_error) has returned, been counted as
  // finished and destroyed, and the lock is free: a caller that waits here for the call's end
  // wakes once, and closing the call then finds nothing running.
  sync::TimedThreadNotification ended;
};

// Releases a call's `ended` notification when it goes out of scope.
class EndNotice {
 public:
  EndNotice() = default;
  EndNotice(EndNotice&&) = default;
  EndNotice& operator=(EndNotice&& other) noexcept {
    EndNotice old(std::move(*this));
    call_ = std::move(other.call_);
    return *this;
  }
  ~EndNotice() {
    if (call_ != nullptr) {
      call_->ended.release();
    }
  }

  void Set(std::shared_ptr<CallState> call) { call_ = std::move(call); }

 private:
  std::shared_ptr<CallState> call_;
};

// Callbacks taken out of a closed call; destroyed when this goes out of scope, which must be
// after the lock is released (their destructors may call into pw_rpc). `ended` is destroyed
// last, once the callbacks are gone.
struct DeadCallbacks {
  EndNotice ended;
  std::shared_ptr<NextCallback> on_next;
  Function<void()> on_completion_requested;
  Function<Status(ConstByteSpan, Status)> on_completed;
  Function<void(Status)> on_error;
};

// Base of every call object (responders, readers, writers, receivers).
class Call {
 public:
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool active() const PW_LOCKS_EXCLUDED(rpc_lock());
  uint32_t channel_id() const PW_LOCKS_EXCLUDED(rpc_lock());
  uint32_t service_id() const PW_LOCKS_EXCLUDED(rpc_lock());
  uint32_t method_id() const PW_LOCKS_EXCLUDED(rpc_lock());
  uint32_t call_id() const PW_LOCKS_EXCLUDED(rpc_lock());

 protected:
  Call() = default;
  explicit Call(std::shared_ptr<CallState> state) : state_(std::move(state)) {}
  Call(Call&& other) noexcept : state_(std::move(other.state_)) {}
  // Moving onto an active server call finishes it with an empty OK response; onto an active
  // client call abandons it.
  Call& operator=(Call&& other) noexcept PW_LOCKS_EXCLUDED(rpc_lock());
  ~Call() { Abandon(); }

  // Sends a packet of this call that does not end it.
  Status SendStreamPacket(PacketType type, ConstByteSpan payload, Status status = OkStatus())
      PW_LOCKS_EXCLUDED(rpc_lock());

  // Ends the call with a final packet. With `keep_open_on_failure`, a failed send leaves the
  // call open so the finish can be tried again.
  Status CloseAndSendFinalPacket(PacketType type, ConstByteSpan payload, Status status,
                                 bool keep_open_on_failure) PW_LOCKS_EXCLUDED(rpc_lock());

  // Ends the call locally without sending anything; waits for its callbacks running on other
  // threads. No callback runs after this returns.
  void Abandon() PW_LOCKS_EXCLUDED(rpc_lock());

  // Client side: CLIENT_ERROR with CANCELLED, then closes.
  Status Cancel() PW_LOCKS_EXCLUDED(rpc_lock());

  // Client side: CLIENT_REQUEST_COMPLETION; the call stays open.
  Status RequestCompletion() PW_LOCKS_EXCLUDED(rpc_lock());

  void set_on_next(Function<void(ConstByteSpan)>&& on_next) PW_LOCKS_EXCLUDED(rpc_lock());
  void set_on_completion_requested(Function<void()>&& callback) PW_LOCKS_EXCLUDED(rpc_lock());
  void set_on_completed(Function<Status(ConstByteSpan, Status)>&& on_completed)
      PW_LOCKS_EXCLUDED(rpc_lock());
  void set_on_error(Function<void(Status)>&& on_error) PW_LOCKS_EXCLUDED(rpc_lock());

  std::shared_ptr<CallState> state_;

 private:
  friend struct CallAccess;
};

// The public surface shared by the client call objects. Destroying one (or Abandon()) ends the
// call locally, sends nothing, and waits for its callbacks that are running on other threads:
// once it returns, no callback of the call runs, and a late packet of the call is dropped.
// Cancel() also tells the server.
class ClientCall : protected Call {
 public:
  using Call::Abandon;
  using Call::active;
  using Call::Cancel;
  using Call::channel_id;
  void CloseAndWaitForCallbacks() PW_LOCKS_EXCLUDED(rpc_lock()) { Abandon(); }
  void set_on_error(Function<void(Status)>&& on_error) PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_error(std::move(on_error));
  }

 protected:
  ClientCall() = default;
  explicit ClientCall(std::shared_ptr<CallState>&& state) : Call(std::move(state)) {}
  ClientCall(ClientCall&&) = default;
  ClientCall& operator=(ClientCall&&) = default;
  ~ClientCall() = default;

 private:
  friend struct CallAccess;
};

// The public surface shared by the server call objects.
class ServerCall : protected Call {
 public:
  using Call::active;
  using Call::channel_id;
  // The client ended the call with an error (CANCELLED when it cancelled).
  void set_on_error(Function<void(Status)>&& on_error) PW_LOCKS_EXCLUDED(rpc_lock()) {
    Call::set_on_error(std::move(on_error));
  }

 protected:
  ServerCall() = default;
  explicit ServerCall(std::shared_ptr<CallState>&& state) : Call(std::move(state)) {}
  ServerCall(ServerCall&&) = default;
  ServerCall& operator=(ServerCall&&) = default;
  ~ServerCall() = default;

 private:
  friend struct CallAccess;
};

// The channels and the list of open calls of one side of pw_rpc.
class Endpoint {
 public:
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Assigns `id` to an unassigned channel slot. ALREADY_EXISTS when the id is in use,
  // RESOURCE_EXHAUSTED when no slot is free.
  Status OpenChannel(uint32_t id, ChannelOutput& output) PW_LOCKS_EXCLUDED(rpc_lock());

  // Unassigns the channel; its open calls end with ABORTED.
  Status CloseChannel(uint32_t id) PW_LOCKS_EXCLUDED(rpc_lock());

  // Sends a packet on a channel's output: encoded outside the lock into a buffer of this thread.
  static Status SendPacket(ChannelOutput& output, const Packet& packet);

  // Decodes a packet for either side: DATA_LOSS when it is malformed or lacks a channel, service
  // or method id.
  static Result<Packet> DecodePacket(ConstByteSpan data);

 protected:
  explicit constexpr Endpoint(span<Channel> channels) : channels_(channels) {}
  ~Endpoint();

  Channel* GetChannelLocked(uint32_t id) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  // Decodes a packet for this side: as above, and INVALID_ARGUMENT when it is meant for the
  // other side.
  static Result<Packet> DecodePacket(ConstByteSpan data, bool for_server);

  // The call's on_next, counted as running, for RunOnNext after the lock is released; null when
  // it has none or it is running already.
  static std::shared_ptr<NextCallback> StartOnNextLocked(CallState& call)
      PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());
  // Runs what StartOnNextLocked returned, without the lock, and ends its count.
  static void RunOnNext(CallState& call, std::shared_ptr<NextCallback>&& on_next,
                        ConstByteSpan payload) PW_LOCKS_EXCLUDED(rpc_lock());

  // The call a packet belongs to. A call id of 0 or kOpenCallId on either side matches any call
  // of the same channel, service and method; an open local call adopts the packet's id.
  std::shared_ptr<CallState> FindCallLocked(const Packet& packet)
      PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  void RegisterCallLocked(std::shared_ptr<CallState> call) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock()) {
    calls_.push_back(std::move(call));
  }

  // The open calls on a channel.
  size_t CountCallsLocked(uint32_t channel_id) const PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  // Ends the open calls on a channel that `matches` picks, as closing the channel does: each
  // one's on_error runs with ABORTED, and nothing is sent. Their callbacks land in `dead`, to be
  // destroyed after the lock is released. The number of calls ended.
  template <typename Matches>
  size_t AbortCallsLocked(uint32_t channel_id, Matches&& matches, std::vector<DeadCallbacks>& dead)
      PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  // Closes the call: no longer active, out of the list, callbacks moved into `dead`.
  static void CloseCallLocked(CallState& call, DeadCallbacks& dead)
      PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  // Runs `callback` (taken from the call) without the lock, counted as a running callback.
  // The lock is held again when this returns.
  template <typename Callback, typename... Args>
  static void RunCallback(CallState& call, Callback& callback, Args&&... args)
      PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  static void CallbackStarted(CallState& call) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());
  static void CallbackFinished(CallState& call) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  friend class Call;

 private:
  void RemoveCallLocked(CallState& call) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock());

  span<Channel> channels_;
  std::vector<std::shared_ptr<CallState>> calls_ PW_GUARDED_BY(rpc_lock());
};

template <typename Matches>
size_t Endpoint::AbortCallsLocked(uint32_t channel_id, Matches&& matches,
                                  std::vector<DeadCallbacks>& dead) {
  std::vector<std::shared_ptr<CallState>> closed;
  for (const std::shared_ptr<CallState>& call : calls_) {
    if (call->channel_id == channel_id && matches(*call)) {
      closed.push_back(call);
    }
  }
  dead.resize(closed.size());
  for (size_t i = 0; i < closed.size(); ++i) {
    CloseCallLocked(*closed[i], dead[i]);
  }
  for (size_t i = 0; i < closed.size(); ++i) {
    if (dead[i].on_error) {
      RunCallback(*closed[i], dead[i].on_error, Status::Aborted());
      dead[i].ended.Set(closed[i]);
    }
  }
  return closed.size();
}

template <typename Callback, typename... Args>
void Endpoint::RunCallback(CallState& call, Callback& callback, Args&&... args) {
  CallbackStarted(call);
  rpc_lock().unlock();
  callback(std::forward<Args>(args)...);
  rpc_lock().lock();
  CallbackFinished(call);
}

}  // namespace pw::rpc::internal
