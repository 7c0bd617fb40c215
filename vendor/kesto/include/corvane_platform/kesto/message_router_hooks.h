#pragma once

// The handlers of the binder service's routes, in route order. Each getter returns a handler that
// is built on first use and never destroyed. Routes 1, 3 and 4 join here once they exist.
// Route 2, GetPwRpcRouteHandler: pw_rpc packets to the modem and to the native services.
#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"
