#pragma once

#include <cstdint>

#include "corvane_platform/umi/umi_command_map.h"

// What external UMI command libraries see of the daemon. Such a library exports
//   extern "C" void InitCoreHook(UmiExternalHookCore* hook);
// and may add commands to hook->umi_command_map from it (the registry is held exclusively
// meanwhile). It may also export
//   extern "C" void InitVendorHook(UmiExternalHookVendor* hook);
// which the vendor layer calls once after InitCoreHook.

namespace norrel_modem::corvane_platform_core {
class AtCommand;
class MessageCore;
}  // namespace norrel_modem::corvane_platform_core
namespace norrel_modem::corvane_platform {
class PwRpcVersionHandler;
}  // namespace norrel_modem::corvane_platform
namespace pw::rpc {
class ClientServer;
}  // namespace pw::rpc

struct UmiExternalHookCore {
  norrel_modem::corvane_platform_core::MessageCore* message_core = nullptr;
  norrel_modem::corvane_platform::PwRpcVersionHandler* pw_rpc_version_handler = nullptr;
  norrel_modem::corvane_platform_core::AtCommand* at_command = nullptr;
  // The pw_rpc endpoint of the modem link and its channel id.
  pw::rpc::ClientServer* rpc_client_server = nullptr;
  uint32_t rpc_channel_id = 0;
  UmiCommandMap* umi_command_map = nullptr;
};

// The entry point's type; its result is ignored.
using UmiInitCoreHookFunction = void (*)(UmiExternalHookCore*);
inline constexpr const char* kUmiInitCoreHookSymbol = "InitCoreHook";
