#pragma once

#include <cstdint>
#include <functional>

#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/device_info/feature_control.h"
#include "pw_rpc/channel.h"
#include "pw_status/status.h"

namespace norrel_modem::vipc {

// Writes every pw_rpc packet of the modem channel to the RPC device node. Packets of the secure
// routes go through the handler's secure path on devices with the secure data route feature.
class RpcChannelOutput : public pw::rpc::ChannelOutput {
 public:
  using FeatureCheck = std::function<bool(corvane_platform_core::Feature)>;

  // `io_handler` is not owned. `is_feature_enabled` defaults to the device's feature rules.
  RpcChannelOutput(const char* name, corvane_platform_core::IoHandlerBase* io_handler,
                   FeatureCheck is_feature_enabled = {});

  // What the I/O handler's send returns.
  pw::Status Send(pw::span<const std::byte> buffer) override;

  // Whether (service, method) is one of the secure routes.
  static bool IsSecureRoute(uint32_t service_id, uint32_t method_id);

 private:
  bool IsFeatureEnabled(corvane_platform_core::Feature feature) const;

  corvane_platform_core::IoHandlerBase* io_handler_;
  FeatureCheck is_feature_enabled_;
};

}  // namespace norrel_modem::vipc
