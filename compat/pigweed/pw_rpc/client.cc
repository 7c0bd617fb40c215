#include "pw_rpc/client.h"

#include <mutex>
#include <utility>

#include "pw_status/try.h"

namespace pw::rpc {

using internal::CallState;
using internal::DeadCallbacks;
using internal::Packet;
using internal::PacketType;

namespace {
// Ids stay within two varint bytes, and 0 means "no id".
constexpr uint32_t kCallIdSpace = 1u << 14;
}  // namespace

void Client::SetCallIdInUse(CallIdInUse in_use) {
  std::lock_guard lock(internal::rpc_lock());
  call_id_in_use_ = std::move(in_use);
}

bool Client::HasCallLocked(uint32_t channel_id, uint32_t service_id, uint32_t method_id,
                           uint32_t call_id) {
  // This client's calls always have ids of their own, so the lookup adopts none.
  return FindCallLocked(Packet(PacketType::RESPONSE, channel_id, service_id, method_id, call_id,
                               {})) != nullptr;
}

uint32_t Client::NextCallIdLocked(uint32_t channel_id, uint32_t service_id, uint32_t method_id) {
  uint32_t id = next_call_id_;
  // An id taken elsewhere would give this call another caller's answer. Others never hold the
  // whole space; if they did, the last id tried is used.
  for (uint32_t tried = 0; tried < kCallIdSpace; ++tried) {
    id = next_call_id_;
    next_call_id_ = (next_call_id_ + 1) % kCallIdSpace;
    if (next_call_id_ == 0) {
      next_call_id_ = 1;
    }
    if (!call_id_in_use_ || !call_id_in_use_(channel_id, service_id, method_id, id)) {
      break;
    }
  }
  return id;
}

std::shared_ptr<CallState> Client::StartCall(uint32_t channel_id, uint32_t service_id,
                                             uint32_t method_id, MethodType type,
                                             ConstByteSpan request,
                                             Function<void(ConstByteSpan)>&& on_next,
                                             Function<Status(ConstByteSpan, Status)>&& on_completed,
                                             Function<void(Status)>&& on_error) {
  DeadCallbacks dead;
  std::unique_lock lock(internal::rpc_lock());
  auto call = std::make_shared<CallState>(*this, channel_id, service_id, method_id,
                                          NextCallIdLocked(channel_id, service_id, method_id), type,
                                          /*is_server=*/false);
  if (on_next) {
    call->on_next = std::make_shared<internal::NextCallback>(std::move(on_next));
  }
  call->on_completed = std::move(on_completed);
  call->on_error = std::move(on_error);

  Channel* channel = GetChannelLocked(channel_id);
  Status status = channel == nullptr ? Status::Unavailable() : OkStatus();
  if (status.ok()) {
    RegisterCallLocked(call);
    const Packet packet(PacketType::REQUEST, channel_id, service_id, method_id, call->call_id,
                        request);
    ChannelOutput& output = *channel->output();
    lock.unlock();
    status = Endpoint::SendPacket(output, packet);
    lock.lock();
    if (status.ok() || !call->active) {
      return call;
    }
  }
  CloseCallLocked(*call, dead);
  if (dead.on_error) {
    RunCallback(*call, dead.on_error, status);
    dead.ended.Set(call);
  }
  return call;
}

Status Client::ProcessPacket(ConstByteSpan data) {
  PW_TRY_ASSIGN(const Packet decoded, DecodePacket(data, /*for_server=*/false));
  return ProcessDecodedPacket(decoded);
}

Status Client::ProcessDecodedPacket(const Packet& packet) {
  DeadCallbacks dead;
  std::unique_lock lock(internal::rpc_lock());
  Channel* channel = GetChannelLocked(packet.channel_id());
  if (channel == nullptr) {
    return Status::Unavailable();
  }
  ChannelOutput& output = *channel->output();
  std::shared_ptr<CallState> call = FindCallLocked(packet);

  if (call == nullptr) {
    // Tell the server to stop streaming to a call that is gone; anything else would end the
    // call anyway, and errors are never answered.
    if (packet.type() == PacketType::SERVER_STREAM) {
      lock.unlock();
      Endpoint::SendPacket(output, Packet::ClientError(packet, Status::FailedPrecondition()))
          .IgnoreError();
    }
    return OkStatus();
  }

  switch (packet.type()) {
    case PacketType::RESPONSE: {
      CloseCallLocked(*call, dead);
      Status result;
      if (dead.on_completed) {
        CallbackStarted(*call);
        lock.unlock();
        result = dead.on_completed(packet.payload(), packet.status());
        lock.lock();
        CallbackFinished(*call);
      }
      if (!result.ok() && dead.on_error) {
        RunCallback(*call, dead.on_error, result);
      }
      // The waiting caller is let go only now, with nothing of the call running or held.
      dead.ended.Set(std::move(call));
      return OkStatus();
    }
    case PacketType::SERVER_ERROR:
      CloseCallLocked(*call, dead);
      if (dead.on_error) {
        RunCallback(*call, dead.on_error, packet.status());
        dead.ended.Set(std::move(call));
      }
      return OkStatus();
    case PacketType::SERVER_STREAM:
      if (!HasServerStream(call->type)) {
        CloseCallLocked(*call, dead);
        CallbackStarted(*call);
        lock.unlock();
        Endpoint::SendPacket(output, Packet::ClientError(packet, Status::InvalidArgument()))
            .IgnoreError();
        if (dead.on_error) {
          dead.on_error(Status::InvalidArgument());
        }
        lock.lock();
        CallbackFinished(*call);
        dead.ended.Set(std::move(call));
        return OkStatus();
      }
      {
        std::shared_ptr<internal::NextCallback> on_next = StartOnNextLocked(*call);
        lock.unlock();
        if (on_next != nullptr) {
          RunOnNext(*call, std::move(on_next), packet.payload());
        }
      }
      return OkStatus();
    default:
      return OkStatus();
  }
}

}  // namespace pw::rpc
