#pragma once

#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/umi/umi_server.h"
#include "pw_status/status.h"

// What external UMI command libraries get from the vendor layer: InitVendorHook receives the
// record's address.
struct UmiExternalHookVendor {
  norrel_modem::corvane_platform_core::IoHandlerBase* io_handler = nullptr;  // "/dev/oem_ipc3"
};

namespace norrel_modem::corvane_platform_core {
// The record handed to every external command library's InitCoreHook; never destroyed.
UmiExternalHookCore& GetUmiExternalCoreHook();
}  // namespace norrel_modem::corvane_platform_core

namespace norrel_modem::kesto {
// The UMI server's socket.
inline constexpr char kUmiSocketPath[] = "/data/vendor/radio/corvane_platform_socket";

// The UMI server's vendor-init callback: calls the library's InitVendorHook, when it has one, with
// the vendor record. Always OK.
pw::Status UmiVendorInit(void* library_handle);
}  // namespace norrel_modem::kesto
