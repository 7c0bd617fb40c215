#pragma once

#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"
#include "pw_function/function.h"
#include "pw_rpc/channel.h"

namespace norrel_modem::corvane_platform {

// The native endpoint's channel output: native services' answers go back into the route-2
// handler. The handler is asked for on every send, because it is built through this output.
class TriskResponseChannelOutput : public pw::rpc::ChannelOutput {
 public:
  using HandlerSource = pw::Function<PwRpcVersionHandler*()>;

  explicit TriskResponseChannelOutput(HandlerSource handler_source)
      : ChannelOutput("trisk_response_channel"), handler_source_(std::move(handler_source)) {}

  pw::Status Send(pw::span<const std::byte> packet) override;

 private:
  HandlerSource handler_source_;
};

// The native endpoint's channel ids; every native-bound packet travels on the first.
inline constexpr uint32_t kNativeEndpointChannelIds[] = {16, 17, 21, 22, 106, 107};

// The daemon's route-2 objects, built on first use and never destroyed.
PwRpcMessageRouter* GetPwRpcMessageRouter();
ClientServerWrapper* GetClientServerWrapper();
pw::rpc::ClientServer* GetTriskNativeClientServerInstance();
TriskResponseChannelOutput* GetTriskToSystemChannelOutput();
// Registers the daemon's native services with the native endpoint.
void RegisterNativeService(pw::rpc::Server& server);

}  // namespace norrel_modem::corvane_platform
