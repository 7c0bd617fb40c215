#pragma once

#include <functional>

#include "corvane_platform/aidl/pw_rpc/channel_ids.h"
#include "pw_bytes/span.h"
#include "pw_rpc/channel.h"
#include "pw_rpc/client_server.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform {

// Hands packets to the daemon's native endpoint.
class ClientServerWrapper {
 public:
  virtual ~ClientServerWrapper() = default;
  virtual pw::Status ProcessPacket(pw::ConstByteSpan packet, pw::rpc::ClientServer& endpoint) {
    return endpoint.ProcessPacket(packet);
  }
};

// Sends a client's packet, already carrying its destination's channel id, to the modem link or
// into the native endpoint, as the client's channel id says.
class PwRpcMessageRouter {
 public:
  // Calls `register_services` once with the native endpoint's server.
  PwRpcMessageRouter(pw::rpc::ChannelOutput& modem_output, ClientServerWrapper& wrapper,
                     pw::rpc::ClientServer& native_endpoint,
                     const std::function<void(pw::rpc::Server&)>& register_services);

  // A native service answers on this thread, inside this call.
  pw::Status RouteRpcMessage(ChannelId client_channel_id, pw::ConstByteSpan packet);

 private:
  pw::rpc::ChannelOutput& modem_output_;
  ClientServerWrapper& wrapper_;
  pw::rpc::ClientServer& native_endpoint_;
};

}  // namespace norrel_modem::corvane_platform
