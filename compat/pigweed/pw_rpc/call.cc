#include "pw_rpc/internal/call.h"

#include <algorithm>
#include <thread>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace pw::rpc::internal {
namespace {

pw::sync::ConditionVariable& callbacks_done() {
  // Never destroyed: a reader thread may still run a call's callbacks while the process exits.
  static pw::NoDestructor<pw::sync::ConditionVariable> cv;
  return *cv;
}

// The calls whose callbacks this thread is running, innermost last.
thread_local std::vector<const CallState*> running_here;

int RunningOnThisThread(const CallState& call) {
  return static_cast<int>(std::count(running_here.begin(), running_here.end(), &call));
}

int RunningElsewhere(const CallState& call) PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock()) {
  return call.callbacks_running + (call.next_running.load() ? 1 : 0) - RunningOnThisThread(call);
}

// Waits until no other thread runs a callback of `call`. A callback that is finishing usually
// ends within microseconds (a synchronous call's completion wakes its caller as its last
// step), so spin a little, then yield a few times, before sleeping.
void WaitForCallbacksLocked(std::unique_lock<pw::sync::Mutex>& lock, CallState& call)
    PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock()) {
  call.closers_waiting.fetch_add(1);
  for (int i = 0; i < 64 && RunningElsewhere(call) > 0; ++i) {
    rpc_lock().unlock();
    if (i < 16) {
      for (int spin = 0; spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    } else {
      std::this_thread::yield();
    }
    rpc_lock().lock();
  }
  callbacks_done().wait(lock, [&call]() PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock()) {
    return RunningElsewhere(call) <= 0;
  });
  call.closers_waiting.fetch_sub(1);
}

// Encode buffers, reused per thread. A stack of them, because a send may nest inside another
// (an output that feeds an endpoint which answers at once).
thread_local std::vector<std::vector<std::byte>> free_buffers;

class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t size) {
    if (!free_buffers.empty()) {
      buffer_ = std::move(free_buffers.back());
      free_buffers.pop_back();
    }
    if (buffer_.size() < size) {
      buffer_.resize(size);
    }
  }
  ~ScratchBuffer() { free_buffers.push_back(std::move(buffer_)); }

  ByteSpan span() { return ByteSpan(buffer_.data(), buffer_.size()); }

 private:
  std::vector<std::byte> buffer_;
};

Packet PacketOf(const CallState& call, PacketType type, ConstByteSpan payload, Status status)
    PW_EXCLUSIVE_LOCKS_REQUIRED(rpc_lock()) {
  return Packet(type, call.channel_id, call.service_id, call.method_id, call.call_id, payload,
                status);
}

}  // namespace

pw::sync::Mutex& rpc_lock() {
  static pw::sync::Mutex lock;
  return lock;
}

void Endpoint::CallbackStarted(CallState& call) {
  ++call.callbacks_running;
  running_here.push_back(&call);
}

void Endpoint::CallbackFinished(CallState& call) {
  --call.callbacks_running;
  auto it = std::find(running_here.rbegin(), running_here.rend(), &call);
  if (it != running_here.rend()) {
    running_here.erase(std::next(it).base());
  }
  if (call.closers_waiting.load() > 0) {
    callbacks_done().notify_all();
  }
}

Endpoint::~Endpoint() {
  std::vector<DeadCallbacks> dead;
  std::lock_guard lock(rpc_lock());
  for (const std::shared_ptr<CallState>& call : calls_) {
    call->active = false;
    dead.push_back(DeadCallbacks{{},
                                 std::move(call->on_next),
                                 std::move(call->on_completion_requested),
                                 std::move(call->on_completed),
                                 std::move(call->on_error)});
  }
  calls_.clear();
}

Status Endpoint::OpenChannel(uint32_t id, ChannelOutput& output) {
  if (id == Channel::kUnassignedChannelId) {
    return Status::InvalidArgument();
  }
  std::lock_guard lock(rpc_lock());
  if (GetChannelLocked(id) != nullptr) {
    return Status::AlreadyExists();
  }
  for (Channel& channel : channels_) {
    if (!channel.assigned()) {
      channel = Channel(id, &output);
      return OkStatus();
    }
  }
  return Status::ResourceExhausted();
}

Status Endpoint::CloseChannel(uint32_t id) {
  std::vector<DeadCallbacks> dead;
  std::lock_guard lock(rpc_lock());
  Channel* channel = GetChannelLocked(id);
  if (channel == nullptr) {
    return Status::NotFound();
  }
  *channel = Channel();
  AbortCallsLocked(
      id, [](const CallState&) { return true; }, dead);
  return OkStatus();
}

size_t Endpoint::CountCallsLocked(uint32_t channel_id) const {
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                           [channel_id](const std::shared_ptr<CallState>& call) {
                                             return call->channel_id == channel_id;
                                           }));
}

Channel* Endpoint::GetChannelLocked(uint32_t id) {
  for (Channel& channel : channels_) {
    if (channel.id() == id) {
      return &channel;
    }
  }
  return nullptr;
}

Result<Packet> Endpoint::DecodePacket(ConstByteSpan data) {
  Result<Packet> decoded = Packet::FromBuffer(data);
  if (!decoded.ok()) {
    return Status::DataLoss();
  }
  const Packet& packet = *decoded;
  if (packet.channel_id() == Channel::kUnassignedChannelId || packet.service_id() == 0 ||
      packet.method_id() == 0) {
    return Status::DataLoss();
  }
  return decoded;
}

Result<Packet> Endpoint::DecodePacket(ConstByteSpan data, bool for_server) {
  Result<Packet> decoded = DecodePacket(data);
  if (decoded.ok() &&
      (for_server ? decoded->destination_is_client() : decoded->destination_is_server())) {
    return Status::InvalidArgument();
  }
  return decoded;
}

std::shared_ptr<NextCallback> Endpoint::StartOnNextLocked(CallState& call) {
  if (!call.on_next || call.next_running.load()) {
    return nullptr;
  }
  call.next_running.store(true);
  return call.on_next;
}

void Endpoint::RunOnNext(CallState& call, std::shared_ptr<NextCallback>&& on_next,
                         ConstByteSpan payload) {
  running_here.push_back(&call);
  (*on_next)(payload);
  // A callback replaced or closed meanwhile is destroyed before its closer is let go, and while
  // it still counts as running here, in case its captures close this very call.
  on_next.reset();
  running_here.pop_back();
  // Sequentially consistent with the closer, which raises closers_waiting before it reads
  // next_running: either it sees the run ended, or this sees it waiting and wakes it under the
  // lock, which it holds until it waits.
  call.next_running.store(false);
  if (call.closers_waiting.load() > 0) {
    std::lock_guard lock(rpc_lock());
    callbacks_done().notify_all();
  }
}

std::shared_ptr<CallState> Endpoint::FindCallLocked(const Packet& packet) {
  auto is_open = [](uint32_t id) { return id == 0 || id == Packet::kOpenCallId; };
  for (const std::shared_ptr<CallState>& call : calls_) {
    if (call->channel_id != packet.channel_id() || call->service_id != packet.service_id() ||
        call->method_id != packet.method_id()) {
      continue;
    }
    if (call->call_id == packet.call_id() || is_open(packet.call_id())) {
      return call;
    }
    if (is_open(call->call_id)) {
      call->call_id = packet.call_id();
      return call;
    }
  }
  return nullptr;
}

void Endpoint::RemoveCallLocked(CallState& call) {
  auto it = std::find_if(calls_.begin(), calls_.end(),
                         [&call](const std::shared_ptr<CallState>& c) { return c.get() == &call; });
  if (it != calls_.end()) {
    // The caller keeps a reference, so the state outlives its list entry.
    calls_.erase(it);
  }
}

void Endpoint::CloseCallLocked(CallState& call, DeadCallbacks& dead) {
  if (!call.active) {
    return;
  }
  call.active = false;
  dead.on_next = std::move(call.on_next);
  dead.on_completion_requested = std::move(call.on_completion_requested);
  dead.on_completed = std::move(call.on_completed);
  dead.on_error = std::move(call.on_error);
  call.endpoint->RemoveCallLocked(call);
}

Status Endpoint::SendPacket(ChannelOutput& output, const Packet& packet) {
  const size_t size = packet.EncodedSize();
  if (size > output.MaximumTransmissionUnit()) {
    return Status::ResourceExhausted();
  }
  ScratchBuffer buffer(size);
  Result<ConstByteSpan> encoded = packet.Encode(buffer.span());
  if (!encoded.ok()) {
    return Status::Internal();
  }
  return output.Send(*encoded);
}

bool Call::active() const {
  std::lock_guard lock(rpc_lock());
  return state_ != nullptr && state_->active;
}

uint32_t Call::channel_id() const {
  std::lock_guard lock(rpc_lock());
  return state_ != nullptr ? state_->channel_id : Channel::kUnassignedChannelId;
}

uint32_t Call::service_id() const {
  std::lock_guard lock(rpc_lock());
  return state_ != nullptr ? state_->service_id : 0;
}

uint32_t Call::method_id() const {
  std::lock_guard lock(rpc_lock());
  return state_ != nullptr ? state_->method_id : 0;
}

uint32_t Call::call_id() const {
  std::lock_guard lock(rpc_lock());
  return state_ != nullptr ? state_->call_id : 0;
}

Call& Call::operator=(Call&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  if (state_ != nullptr) {
    bool active_server_call;
    {
      std::lock_guard lock(rpc_lock());
      active_server_call = state_->active && state_->server;
    }
    if (active_server_call) {
      CloseAndSendFinalPacket(PacketType::RESPONSE, {}, OkStatus(), false).IgnoreError();
    }
    Abandon();
  }
  state_ = std::move(other.state_);
  return *this;
}

void Call::Abandon() {
  if (state_ == nullptr) {
    return;
  }
  std::shared_ptr<CallState> state = std::move(state_);
  DeadCallbacks dead;
  std::unique_lock lock(rpc_lock());
  Endpoint::CloseCallLocked(*state, dead);
  WaitForCallbacksLocked(lock, *state);
  lock.unlock();
}

Status Call::SendStreamPacket(PacketType type, ConstByteSpan payload, Status status) {
  ChannelOutput* output = nullptr;
  Packet packet;
  {
    std::lock_guard lock(rpc_lock());
    if (state_ == nullptr || !state_->active) {
      return Status::FailedPrecondition();
    }
    if (type == PacketType::CLIENT_STREAM && state_->completion_requested) {
      return Status::FailedPrecondition();
    }
    Channel* channel = state_->endpoint->GetChannelLocked(state_->channel_id);
    if (channel == nullptr) {
      return Status::Unavailable();
    }
    output = channel->output();
    packet = PacketOf(*state_, type, payload, status);
  }
  return Endpoint::SendPacket(*output, packet);
}

Status Call::CloseAndSendFinalPacket(PacketType type, ConstByteSpan payload, Status status,
                                     bool keep_open_on_failure) {
  DeadCallbacks dead;
  ChannelOutput* output = nullptr;
  Packet packet;
  {
    std::lock_guard lock(rpc_lock());
    if (state_ == nullptr || !state_->active) {
      return Status::FailedPrecondition();
    }
    Channel* channel = state_->endpoint->GetChannelLocked(state_->channel_id);
    if (channel == nullptr) {
      if (!keep_open_on_failure) {
        Endpoint::CloseCallLocked(*state_, dead);
      }
      return Status::Unavailable();
    }
    output = channel->output();
    packet = PacketOf(*state_, type, payload, status);
    if (!keep_open_on_failure) {
      Endpoint::CloseCallLocked(*state_, dead);
    }
  }
  const Status sent = Endpoint::SendPacket(*output, packet);
  if (keep_open_on_failure && sent.ok()) {
    std::lock_guard lock(rpc_lock());
    Endpoint::CloseCallLocked(*state_, dead);
  }
  return sent;
}

Status Call::Cancel() {
  DeadCallbacks dead;
  ChannelOutput* output = nullptr;
  Packet packet;
  {
    std::lock_guard lock(rpc_lock());
    if (state_ == nullptr || !state_->active) {
      return Status::FailedPrecondition();
    }
    Channel* channel = state_->endpoint->GetChannelLocked(state_->channel_id);
    packet = PacketOf(*state_, PacketType::CLIENT_ERROR, {}, Status::Cancelled());
    output = channel != nullptr ? channel->output() : nullptr;
    Endpoint::CloseCallLocked(*state_, dead);
  }
  return output != nullptr ? Endpoint::SendPacket(*output, packet) : Status::Unavailable();
}

Status Call::RequestCompletion() {
  {
    std::lock_guard lock(rpc_lock());
    if (state_ == nullptr || !state_->active) {
      return Status::FailedPrecondition();
    }
    if (state_->completion_requested) {
      return OkStatus();
    }
    state_->completion_requested = true;
  }
  return SendStreamPacket(PacketType::CLIENT_REQUEST_COMPLETION, {});
}

namespace {

template <typename F>
void Replace(const std::shared_ptr<CallState>& state, F CallState::*member, F&& value) {
  F old;  // Destroyed after the lock is released.
  std::lock_guard lock(rpc_lock());
  if (state != nullptr && state->active) {
    old = std::move(state.get()->*member);
    state.get()->*member = std::move(value);
  } else {
    old = std::move(value);
  }
}

}  // namespace

void Call::set_on_next(Function<void(ConstByteSpan)>&& on_next) {
  std::shared_ptr<NextCallback> shared =
      on_next ? std::make_shared<NextCallback>(std::move(on_next)) : nullptr;
  Replace(state_, &CallState::on_next, std::move(shared));
}

void Call::set_on_completion_requested(Function<void()>&& callback) {
  Replace(state_, &CallState::on_completion_requested, std::move(callback));
}

void Call::set_on_completed(Function<Status(ConstByteSpan, Status)>&& on_completed) {
  Replace(state_, &CallState::on_completed, std::move(on_completed));
}

void Call::set_on_error(Function<void(Status)>&& on_error) {
  Replace(state_, &CallState::on_error, std::move(on_error));
}

}  // namespace pw::rpc::internal
