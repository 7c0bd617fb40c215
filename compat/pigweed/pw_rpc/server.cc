#include "pw_rpc/server.h"

#include <algorithm>

#include "pw_status/try.h"

namespace pw::rpc {

using internal::CallState;
using internal::DeadCallbacks;
using internal::Packet;
using internal::PacketType;

namespace {

// Services are kept in id order, so a packet finds its service in a few steps.
bool IdBefore(const Service* service, uint32_t id) { return service->id() < id; }

}  // namespace

void Server::RegisterOne(Service& service) {
  std::lock_guard lock(internal::rpc_lock());
  const auto at = std::lower_bound(services_.begin(), services_.end(), service.id(), IdBefore);
  if (at == services_.end() || (*at)->id() != service.id()) {
    services_.insert(at, &service);
  }
}

void Server::UnregisterService(Service& service) {
  std::lock_guard lock(internal::rpc_lock());
  services_.erase(std::remove(services_.begin(), services_.end(), &service), services_.end());
}

bool Server::IsServiceRegistered(const Service& service) const {
  std::lock_guard lock(internal::rpc_lock());
  return std::find(services_.begin(), services_.end(), &service) != services_.end();
}

bool Server::AtOpenCallLimitLocked(uint32_t channel_id) const {
  for (const auto& [channel, bound] : open_call_limits_) {
    if (channel == channel_id) {
      return CountCallsLocked(channel_id) >= bound;
    }
  }
  return false;
}

Service* Server::FindServiceLocked(uint32_t id) const {
  const auto at = std::lower_bound(services_.begin(), services_.end(), id, IdBefore);
  return at != services_.end() && (*at)->id() == id ? *at : nullptr;
}

void Server::SetOpenCallLimit(uint32_t channel_id, size_t limit) {
  std::lock_guard lock(internal::rpc_lock());
  for (auto& [channel, bound] : open_call_limits_) {
    if (channel == channel_id) {
      bound = limit;
      return;
    }
  }
  open_call_limits_.emplace_back(channel_id, limit);
}

size_t Server::AbortCallsBefore(uint32_t channel_id, uint64_t session) {
  std::vector<DeadCallbacks> dead;
  std::lock_guard lock(internal::rpc_lock());
  return AbortCallsLocked(
      channel_id, [session](const CallState& call) { return call.session < session; }, dead);
}

Status Server::ProcessPacket(ConstByteSpan data) {
  PW_TRY_ASSIGN(const Packet decoded, DecodePacket(data, /*for_server=*/true));
  return ProcessDecodedPacket(decoded);
}

Status Server::ProcessDecodedPacket(const Packet& packet) {
  // Declared before the lock so that they are destroyed after it is released.
  DeadCallbacks dead;
  Function<void()> on_completion_requested;
  std::shared_ptr<CallState> call;
  Packet reply;
  bool send_reply = false;

  std::unique_lock lock(internal::rpc_lock());
  Channel* channel = GetChannelLocked(packet.channel_id());
  if (channel == nullptr) {
    return Status::Unavailable();
  }
  ChannelOutput& output = *channel->output();

  Service* service = FindServiceLocked(packet.service_id());
  const internal::Method* method =
      service != nullptr ? service->FindMethod(packet.method_id()) : nullptr;
  if (method == nullptr) {
    // Never answer an error with an error.
    if (packet.type() == PacketType::CLIENT_ERROR) {
      return OkStatus();
    }
    lock.unlock();
    Endpoint::SendPacket(output, Packet::ServerError(packet, Status::NotFound())).IgnoreError();
    return OkStatus();
  }

  switch (packet.type()) {
    case PacketType::REQUEST: {
      // A new call replaces an active one with the same ids, which is answered with OK.
      if (std::shared_ptr<CallState> existing = FindCallLocked(packet)) {
        reply = Packet(PacketType::RESPONSE, existing->channel_id, existing->service_id,
                       existing->method_id, existing->call_id);
        send_reply = true;
        CloseCallLocked(*existing, dead);
      } else if (AtOpenCallLimitLocked(packet.channel_id())) {
        lock.unlock();
        Endpoint::SendPacket(output, Packet::ServerError(packet, Status::ResourceExhausted()))
            .IgnoreError();
        return Status::ResourceExhausted();
      }
      call = std::make_shared<CallState>(*this, packet.channel_id(), packet.service_id(),
                                         packet.method_id(), packet.call_id(), method->type(),
                                         /*is_server=*/true);
      call->session = call_session_.load();
      RegisterCallLocked(call);
      lock.unlock();
      if (send_reply) {
        Endpoint::SendPacket(output, reply).IgnoreError();
      }
      method->Invoke(*service, std::move(call), packet.payload());
      return OkStatus();
    }
    case PacketType::CLIENT_STREAM: {
      call = FindCallLocked(packet);
      Status error;
      if (call == nullptr || call->completion_requested) {
        error = Status::FailedPrecondition();
      } else if (!HasClientStream(call->type)) {
        error = Status::InvalidArgument();
      }
      if (!error.ok()) {
        lock.unlock();
        Endpoint::SendPacket(output, Packet::ServerError(packet, error)).IgnoreError();
        return OkStatus();
      }
      std::shared_ptr<internal::NextCallback> on_next = StartOnNextLocked(*call);
      lock.unlock();
      if (on_next != nullptr) {
        RunOnNext(*call, std::move(on_next), packet.payload());
      }
      return OkStatus();
    }
    case PacketType::CLIENT_REQUEST_COMPLETION: {
      call = FindCallLocked(packet);
      if (call == nullptr) {
        lock.unlock();
        Endpoint::SendPacket(output, Packet::ServerError(packet, Status::FailedPrecondition()))
            .IgnoreError();
        return OkStatus();
      }
      if (call->completion_requested) {
        return OkStatus();  // A repeated completion request changes nothing.
      }
      call->completion_requested = true;
      if (call->on_completion_requested) {
        on_completion_requested = std::move(call->on_completion_requested);
        RunCallback(*call, on_completion_requested);
      }
      return OkStatus();
    }
    case PacketType::CLIENT_ERROR: {
      call = FindCallLocked(packet);
      if (call != nullptr) {
        CloseCallLocked(*call, dead);
        if (dead.on_error) {
          RunCallback(*call, dead.on_error, packet.status());
        }
      }
      return OkStatus();
    }
    default:
      // Reserved types are ignored.
      return OkStatus();
  }
}

}  // namespace pw::rpc
