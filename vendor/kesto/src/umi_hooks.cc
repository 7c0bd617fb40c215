#include "corvane_platform/kesto/umi_hooks.h"

#include <dlfcn.h>

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/kesto/at_command_kesto.h"
#include "corvane_platform/kesto/composition_root.h"
#include "corvane_platform/kesto/message_router_hooks.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_toolchain/no_destructor.h"

namespace {

constexpr UmiServerAddr kUmiServerAddr{norrel_modem::kesto::kUmiSocketPath, "/vendor/lib64",
                                       "libtrisk_mti"};
constexpr unsigned long kUmiReceiveTimeoutSeconds = 5;

using InitVendorHookFunction = void (*)(UmiExternalHookVendor*);

UmiExternalHookVendor& GetUmiExternalVendorHook() {
  static pw::NoDestructor<UmiExternalHookVendor> hook(norrel_modem::kesto::GetOsselIoHandler());
  return *hook;
}

}  // namespace

namespace norrel_modem::corvane_platform_core {

AtCommand* GetAtCommandInstance() {
  static AtCommand* at_command = [] {
    MessageCore* core = GetMessageCoreInstance();
    kesto::AtCommandKestoOptions options;
    options.port = kesto::AtCommandPort();
    static pw::NoDestructor<kesto::AtCommandKesto> held(core, options);
    return held.get();
  }();
  return at_command;
}

UmiExternalHookCore& GetUmiExternalCoreHook() {
  static UmiExternalHookCore* hook = [] {
    static pw::NoDestructor<UmiExternalHookCore> record;
    record->message_core = GetMessageCoreInstance();
    record->pw_rpc_version_handler = corvane_platform::GetPwRpcRouteHandler();
    record->at_command = GetAtCommandInstance();
    record->rpc_client_server = &vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel);
    record->rpc_channel_id = vipc::kOsselChannelId;
    record->umi_command_map = &GetUmiCommandMap();
    return record.get();
  }();
  return *hook;
}

}  // namespace norrel_modem::corvane_platform_core

namespace norrel_modem::kesto {

pw::Status UmiVendorInit(void* library_handle) {
  auto init_vendor_hook =
      reinterpret_cast<InitVendorHookFunction>(dlsym(library_handle, "InitVendorHook"));
  if (init_vendor_hook != nullptr) init_vendor_hook(&GetUmiExternalVendorHook());
  return pw::OkStatus();
}

}  // namespace norrel_modem::kesto

UmiServer* GetUmiServer() {
  static UmiServer* server = [] {
    UmiCommandMap& command_map = GetUmiCommandMap();
    UmiExternalHookCore& hook = norrel_modem::corvane_platform_core::GetUmiExternalCoreHook();
    static pw::NoDestructor<UmiServer> held(command_map, kUmiServerAddr, kUmiReceiveTimeoutSeconds,
                                            norrel_modem::kesto::UmiVendorInit, hook);
    return held.get();
  }();
  return server;
}
