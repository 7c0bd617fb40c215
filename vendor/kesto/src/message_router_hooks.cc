// The binder service's routes and native services over the daemon's own objects.

#include "corvane_platform/kesto/message_router_hooks.h"

#include "corvane_platform/aidl/at_command/at_command_route_handler.h"
#include "corvane_platform/aidl/experimentation/experimentation_route_handler.h"
#include "corvane_platform/aidl/native/disruptive_operation_service.h"
#include "corvane_platform/aidl/native/modem_state.h"
#include "corvane_platform/aidl/umi/umi_route_handler.h"
#include "corvane_platform/kesto/at_command_kesto.h"
#include "corvane_platform/kesto/composition_root.h"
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

namespace modem_state {

ModemStateService& GetModemStateInstance() {
  static auto* service = new ModemStateService(kesto::GetModemStateMonitorInstance());
  return *service;
}

}  // namespace modem_state

namespace disruptive_operation {

DisruptiveOperationHandler* GetDisruptiveOperationHandlerInstance() {
  static auto* handler = new DisruptiveOperationHandlerImpl(
      vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel).client(), vipc::kOsselChannelId);
  return handler;
}

DisruptiveOperationService& GetDisruptiveOperationInstance() {
  static auto* service = new DisruptiveOperationService(
      GetDisruptiveOperationHandlerInstance(),
      kesto::WaitFromEnvironment("CORVANE_DISRUPTIVE_OPERATION_WAIT_MS",
                                 kDisruptiveOperationTimeout));
  return *service;
}

}  // namespace disruptive_operation
}  // namespace norrel_modem::corvane_platform
