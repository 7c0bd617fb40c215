#pragma once

// The handlers of the binder service's routes, in route order. Each getter returns a handler that
// is built on first use and never destroyed.
#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
// Route 2, GetPwRpcRouteHandler: pw_rpc packets to the modem and to the native services.
#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"

namespace norrel_modem::corvane_platform {

// Route 1: one synchronous call of the modem's experimentation method.
RouteHandler* GetExperimentRouteHandler();
// Route 3: a UMI command, as the UMI socket runs it.
RouteHandler* GetUmiHandler();
// Route 4: an AT command to the modem.
RouteHandler* GetAtCommandHandler();

}  // namespace norrel_modem::corvane_platform
