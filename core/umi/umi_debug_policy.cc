/*
 * Registers the modemdp query command, which asks the modem for its debug policy state over the
 * pw_rpc endpoint of the kOssel channel. If the endpoint cannot be obtained, its status is
 * returned before any request is sent.
 */
#include <android-base/logging.h>

#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_platform/vipc/services/debug_policy/debug_policy_monitor.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kModemdpQuery("modemdp", "query", QueryState, true);

}  // namespace

UmiLines QueryStateWith(std::chrono::milliseconds query_timeout) {
  LOG(INFO) << "[modemdp] Query Modem Debug Policy state.";
  // PW_TRY_ASSIGN returns the lookup's error status unchanged, for example NOT_FOUND when the link
  // is missing.
  PW_TRY_ASSIGN(pw::rpc::ClientServer* const endpoint,
                vipc::GetRpcClientServerInstance(vipc::VipcChannel::kOssel));
  return vems::debug_policy::ModemDebugPolicyQueryState(endpoint->client(), vipc::kOsselChannelId,
                                                        query_timeout);
}

UmiLines QueryState(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  // The client's parameter and time-out are ignored, and the query uses the debug policy module's
  // own time-out.
  return QueryStateWith(vems::debug_policy::kQueryStateTimeout);
}

}  // namespace norrel_modem::corvane_platform_core::internal
