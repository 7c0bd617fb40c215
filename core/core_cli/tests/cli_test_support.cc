#include "cli_test_support.h"

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core_cli/main_command_helper.h"
#include "corvane_platform/umi/umi_server.h"

namespace norrel_modem::corvane_platform_core {
namespace testing {

CliFakes& GetCliFakes() {
  static auto* fakes = new CliFakes;
  return *fakes;
}

}  // namespace testing

bool ProcessMtiCommand(const std::string& command, const std::string& action,
                       const std::string& parameter, uint64_t timeout_seconds, bool quiet) {
  testing::CliFakes& fakes = testing::GetCliFakes();
  std::lock_guard lock(fakes.mutex);
  fakes.mti_calls.push_back({command, action, parameter, timeout_seconds, quiet});
  return fakes.mti_result;
}

MessageCore* GetMessageCoreInstance() {
  static MessageCore* core = [] {
    testing::CliFakes& fakes = testing::GetCliFakes();
    auto* servers = new MessageServerMap;
    (*servers)[MessageServerType::LEGACY] = {&fakes.legacy};
    (*servers)[MessageServerType::RPC] = {&fakes.rpc};
    MessageCoreOptions options;
    options.get_device_info = [] { return pw::Result<DeviceProfile>(DeviceProfile{}); };
    options.is_feature_enabled = [](Feature) { return false; };
    return new MessageCore(&fakes.monitor, *servers, *new CommandQueue, nullptr, options);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core

// MainThreadLoop, the only user of the UMI server, does not run in these tests.
UmiServer* GetUmiServer() { return nullptr; }
