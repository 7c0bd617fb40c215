// The binder service's routes 1, 3 and 4 over the daemon's own objects.

#include "corvane_platform/kesto/message_router_hooks.h"

#include "corvane_platform/aidl/at_command/at_command_route_handler.h"
#include "corvane_platform/aidl/experimentation/experimentation_route_handler.h"
#include "corvane_platform/aidl/umi/umi_route_handler.h"
#include "corvane_platform/kesto/at_command_kesto.h"
#include "corvane_platform/umi/umi_server.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform {

RouteHandler* GetExperimentRouteHandler() {
  static pw::NoDestructor<experimentation::ExperimentationRouteHandler> handler(
      vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel).client(), vipc::kOsselChannelId);
  return handler.get();
}

RouteHandler* GetUmiHandler() {
  static pw::NoDestructor<umi::UmiRouteHandler> handler(GetUmiServer());
  return handler.get();
}

RouteHandler* GetAtCommandHandler() {
  static pw::NoDestructor<at_command::AtCommandRouteHandler> handler(
      corvane_platform_core::GetAtCommandInstance());
  return handler.get();
}

}  // namespace norrel_modem::corvane_platform
