// An external UMI command library for tests: adds the commands "mti_test", "mipc" and "raw" (each
// with an empty action), which answer with their parameter and how often the daemon called the
// library's entry points.
#include <atomic>
#include <string>
#include <vector>

#include "corvane_platform/umi/umi_external_hook.h"

namespace {

std::atomic<int> init_core_hook_calls{0};
std::atomic<int> init_vendor_hook_calls{0};

UmiCommandHandler MakeHandler(std::string name) {
  return [name](const std::string& parameter,
                unsigned long timeout_seconds) -> pw::Result<std::vector<std::string>> {
    return std::vector<std::string>{
        "External command " + name + " served",
        "parameter: " + parameter,
        "timeout: " + std::to_string(timeout_seconds),
        "InitCoreHook calls: " + std::to_string(init_core_hook_calls.load()),
        "InitVendorHook calls: " + std::to_string(init_vendor_hook_calls.load()),
    };
  };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void InitCoreHook(UmiExternalHookCore* hook) {
  ++init_core_hook_calls;
  if (hook == nullptr || hook->umi_command_map == nullptr) return;
  // Key text must outlive the library's registration: string literals do.
  hook->umi_command_map->insert_or_assign(UmiCommandKey{"mti_test", ""}, MakeHandler("mti_test"));
  hook->umi_command_map->insert_or_assign(UmiCommandKey{"mipc", ""}, MakeHandler("mipc"));
  hook->umi_command_map->insert_or_assign(UmiCommandKey{"raw", ""}, MakeHandler("raw"));
}

// The vendor layer's record; this library only counts the call.
struct UmiExternalHookVendor;

extern "C" __attribute__((visibility("default"))) void InitVendorHook(
    UmiExternalHookVendor* /*vendor_hook*/) {
  ++init_vendor_hook_calls;
}
