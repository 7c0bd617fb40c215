#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"

#include <android-base/logging.h>

#include <utility>

#include "pw_rpc/internal/packet.h"
#include "pw_status/try.h"
#include "pw_sync/condition_variable.h"

namespace norrel_modem::corvane_platform {
namespace {

using pw::rpc::internal::Packet;

// The state of one synchronous call, on the waiting thread's stack.
struct SyncCall {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable done_changed;
  std::vector<std::byte> response PW_GUARDED_BY(mutex);
  bool done PW_GUARDED_BY(mutex) = false;
};

constexpr int kPwRpcRouteId = 2;

}  // namespace

PwRpcVersionHandler::PwRpcVersionHandler(PwRpcMessageRouter* router, CallbackManager* pending_calls,
                                         CorvaneServiceCallbackManager* client_callbacks,
                                         std::chrono::milliseconds sync_timeout,
                                         ChannelIdSwapper::Clock clock, CallerUid caller_uid)
    : router_(router),
      pending_calls_(pending_calls),
      client_callbacks_(client_callbacks),
      swapper_(kModemChannelId, kNativeChannelId, std::move(clock)),
      sync_timeout_(sync_timeout),
      caller_uid_(std::move(caller_uid)) {}

pw::Result<std::vector<std::byte>> PwRpcVersionHandler::HandleMessage(pw::ConstByteSpan packet) {
  // A synchronous call records its key only when its turn has come, so a second call with the same
  // key waits for the first to end instead of being refused.
  pw::Result<Packet> decoded = Packet::FromBuffer(packet);
  if (decoded.ok() && decoded->channel_id() >= kMinClientChannelId &&
      decoded->channel_id() <= kMaxClientChannelId &&
      decoded->channel_id() % 5 == kSyncChannelRemainder) {
    std::lock_guard handler_lock(mutex_);
    return Route(packet);
  }
  return Route(packet);
}

pw::Result<std::vector<std::byte>> PwRpcVersionHandler::Route(pw::ConstByteSpan packet) {
  PW_TRY_ASSIGN(const SwappedPacket swapped, swapper_.SwapChannelId(packet, caller_uid_()));
  const ChannelId channel = swapped.client_channel_id;

  switch (channel % 5) {
    case kAsyncChannelRemainder: {
      LOG(DEBUG) << "Received async message on channel " << channel;
      pw::Status status = router_->RouteRpcMessage(channel, swapped.packet);
      if (!status.ok()) {
        swapper_.ReleaseKey(swapped.key, swapped.generation);
        return status;
      }
      return std::vector<std::byte>();
    }
    case kSyncChannelRemainder:
      LOG(DEBUG) << "Received sync message on channel " << channel;
      return ProcessSyncMessage(swapped);
    default:
      // Nothing was sent, so no answer will come for the key.
      swapper_.ReleaseKey(swapped.key, swapped.generation);
      LOG(WARNING) << "Invalid channel id provided.";
      return pw::Status::InvalidArgument();
  }
}

pw::Result<std::vector<std::byte>> PwRpcVersionHandler::ProcessSyncMessage(
    const SwappedPacket& swapped) {
  const int channel = static_cast<int>(swapped.client_channel_id);
  SyncCall call;
  const CallKey key = swapped.key;
  pw::Status status =
      pending_calls_->RegisterCallback(channel, [&call, key](pw::ConstByteSpan answer) {
        // A packet of an earlier call on this channel, restored just before that call's key went.
        pw::Result<Packet> decoded = Packet::FromBuffer(answer);
        if (!decoded.ok() ||
            CallKey{decoded->service_id(), decoded->method_id(), decoded->call_id()} != key) {
          return;
        }
        {
          std::lock_guard lock(call.mutex);
          call.response.insert(call.response.end(), answer.begin(), answer.end());
          call.done = true;
        }
        call.done_changed.notify_one();
      });
  if (!status.ok()) {
    swapper_.ReleaseKey(swapped.key, swapped.generation);
    return status;
  }

  status = router_->RouteRpcMessage(swapped.client_channel_id, swapped.packet);
  if (!status.ok()) {
    LOG(ERROR) << "Could not send synchronous message to modem message to modem.";
    pending_calls_->DeregisterCallback(channel);
    swapper_.ReleaseKey(swapped.key, swapped.generation);
    return status;
  }

  const auto deadline = std::chrono::steady_clock::now() + sync_timeout_;
  {
    std::unique_lock lock(call.mutex);
    while (!call.done) {
      if (call.done_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
  }
  // After this no completion runs, so the call's state is read without its lock.
  pending_calls_->DeregisterCallback(channel);
  // The call is over, even if stream packets were still to come: a late answer, or the rest of a
  // stream, must find no key, so it can never complete another call.
  swapper_.ReleaseKey(swapped.key, swapped.generation);
  std::lock_guard lock(call.mutex);
  if (call.done) return std::move(call.response);
  return pw::Status::DeadlineExceeded();
}

pw::Status PwRpcVersionHandler::HandleMessageResponse(pw::ConstByteSpan packet) {
  PW_TRY_ASSIGN(const SwappedPacket restored, swapper_.RestoreChannelId(packet));
  const ChannelId channel = restored.client_channel_id;

  pw::Status status;
  bool receiver_gone = false;
  switch (channel % 5) {
    case kAsyncChannelRemainder: {
      PW_TRY_ASSIGN(const std::vector<std::byte> envelope,
                    ToEncodedBytesVector(kPwRpcRouteId, restored.packet));
      LOG(DEBUG) << "Dispatching callback for channel " << channel;
      status = client_callbacks_->DispatchCallback(envelope, channel);
      // No callback on the channel, or its client died.
      receiver_gone = status.IsFailedPrecondition() || status.IsUnavailable();
      break;
    }
    case kSyncChannelRemainder:
      status = pending_calls_->InvokeCallback(static_cast<int>(channel), restored.packet);
      receiver_gone = status.IsNotFound();
      break;
    default:
      return pw::Status::InvalidArgument();
  }
  // A stream nobody takes any more leaves no key behind to refuse a later call with.
  if (receiver_gone) swapper_.ReleaseKey(restored.key, restored.generation);
  return status;
}

}  // namespace norrel_modem::corvane_platform
