// The binder service's routes 1, 3 and 4 over the daemon's own objects.

#include "corvane_platform/kesto/message_router_hooks.h"

#include "corvane_platform/aidl/at_command/at_command_route_handler.h"
#include "corvane_platform/aidl/experimentation/experimentation_route_handler.h"
#include "corvane_platform/aidl/umi/umi_route_handler.h"
#include "corvane_platform/kesto/at_command_kesto.h"
#include "corvane_platform/umi/umi_server.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"

namespace norrel_modem::corvane_platform {

RouteHandler* GetExperimentRouteHandler() {
  static auto* handler = new experimentation::ExperimentationRouteHandler(
      vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel).client(), vipc::kOsselChannelId);
  return handler;
}

RouteHandler* GetUmiHandler() {
  static auto* handler = new umi::UmiRouteHandler(GetUmiServer());
  return handler;
}

RouteHandler* GetAtCommandHandler() {
  static auto* handler =
      new at_command::AtCommandRouteHandler(corvane_platform_core::GetAtCommandInstance());
  return handler;
}

}  // namespace norrel_modem::corvane_platform
