#include "cli_test_support.h"

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core_cli/main_command_helper.h"
#include "corvane_platform/umi/umi_server.h"
#include "pw_toolchain/no_destructor.h"
#include "test_message_core.h"

namespace norrel_modem::corvane_platform_core {
namespace testing {

CliFakes::CliFakes() : monitor(GetTestMessageCoreParts().monitor) {
  monitor.state = ModemStateTypeCommon::INVALID;
  MessageServerMap& servers = GetTestMessageCoreParts().servers;
  servers[MessageServerType::LEGACY] = {&legacy};
  servers[MessageServerType::RPC] = {&rpc};
}

CliFakes& GetCliFakes() {
  static pw::NoDestructor<CliFakes> fakes;
  return *fakes;
}

namespace {
// The servers are in the message core's map before any test can start the core.
[[maybe_unused]] const bool kFakesRegistered = (GetCliFakes(), true);
}  // namespace

}  // namespace testing

bool ProcessMtiCommand(const std::string& command, const std::string& action,
                       const std::string& parameter, uint64_t timeout_seconds, bool quiet) {
  testing::CliFakes& fakes = testing::GetCliFakes();
  std::lock_guard lock(fakes.mutex);
  fakes.mti_calls.push_back({command, action, parameter, timeout_seconds, quiet});
  return fakes.mti_result;
}

}  // namespace norrel_modem::corvane_platform_core

// MainThreadLoop, the only user of the UMI server, does not run in these tests.
UmiServer* GetUmiServer() { return nullptr; }
