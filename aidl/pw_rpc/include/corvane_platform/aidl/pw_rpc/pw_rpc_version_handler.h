#pragma once

#include <android/binder_ibinder.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/aidl/corvane_service_callback_manager.h"
#include "corvane_platform/aidl/pw_rpc/callback_manager.h"
#include "corvane_platform/aidl/pw_rpc/channel_id_swapper.h"
#include "corvane_platform/aidl/pw_rpc/pw_rpc_message_router.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform {

inline constexpr std::chrono::milliseconds kPwRpcSyncTimeout{1000};

// Route 2: clients' raw pw_rpc packets to the modem or to the native services, and the answers
// back under the client's own channel id, in the sendSyncRequest reply or through the client's
// callback. Also offered every packet the modem link receives.
class PwRpcVersionHandler : public RouteHandler, public vipc::RpcResponseHandler {
 public:
  // The uid whose share of the pending keys a client packet takes: the binder caller's, or this
  // process's own outside a binder call.
  using CallerUid = std::function<uid_t()>;

  PwRpcVersionHandler(PwRpcMessageRouter* router, CallbackManager* pending_calls,
                      CorvaneServiceCallbackManager* client_callbacks,
                      std::chrono::milliseconds sync_timeout = kPwRpcSyncTimeout,
                      ChannelIdSwapper::Clock clock = &std::chrono::steady_clock::now,
                      CallerUid caller_uid = &AIBinder_getCallingUid);

  pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan packet) override
      PW_LOCKS_EXCLUDED(mutex_);
  // NOT_FOUND: the packet is not a binder client's answer; anything else: it was taken.
  pw::Status HandleMessageResponse(pw::ConstByteSpan packet) override;

  // The daemon's own client on the modem's channel, and the count of the modem's departures from
  // online (a modem that left online answers none of the calls sent to it before). See
  // ChannelIdSwapper::GuardModemChannel. Set once, before clients are served.
  void GuardModemChannel(pw::rpc::Client& daemon_client, ChannelIdSwapper::ModemEpoch modem_epoch,
                         std::chrono::milliseconds stale_key_age = kStaleKeyAge) {
    swapper_.GuardModemChannel(daemon_client, std::move(modem_epoch), stale_key_age);
  }

  size_t pending_keys() const { return swapper_.pending_keys(); }

 private:
  pw::Result<std::vector<std::byte>> Route(pw::ConstByteSpan packet);
  // Runs with mutex_ held, from before the call's key is recorded.
  pw::Result<std::vector<std::byte>> ProcessSyncMessage(const SwappedPacket& swapped);

  PwRpcMessageRouter* router_;
  CallbackManager* pending_calls_;
  CorvaneServiceCallbackManager* client_callbacks_;
  // Synchronous calls run one after another, each from the recording of its key to its end.
  pw::sync::Mutex mutex_;
  ChannelIdSwapper swapper_;
  const std::chrono::milliseconds sync_timeout_;
  const CallerUid caller_uid_;
};

// The daemon's route-2 handler; built on first use, never destroyed.
PwRpcVersionHandler* GetPwRpcRouteHandler();

}  // namespace norrel_modem::corvane_platform
