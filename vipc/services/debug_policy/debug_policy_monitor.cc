#include "corvane_platform/vipc/services/debug_policy/debug_policy_monitor.h"

#include <android-base/logging.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "pw_chrono/system_clock.h"
#include "pw_rpc/synchronous_call.h"

namespace vems::debug_policy {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::array kFuseStateNames = {
    "FUSE_STATE_INVALID"sv,
    "FUSE_STATE_OPEN"sv,
    "FUSE_STATE_PROD_INTERNAL"sv,
    "FUSE_STATE_PROD_RELEASE"sv,
};
constexpr std::array kModemdpStateNames = {
    "POLICY_STATE_UNKNOWN"sv,
    "POLICY_STATE_INITIAL"sv,
    "POLICY_STATE_ACTIVE"sv,
    "POLICY_STATE_WAIT_CONFIG"sv,
    "POLICY_STATE_VERIFY_SIGNATURE_FAILED"sv,
    "POLICY_STATE_VERIFY_SOC_ID_FAILED"sv,
    "POLICY_STATE_PARSE_CONFIG_FAILED"sv,
};
constexpr std::array kAtCommandAccessNames = {
    "AT_CMD_ACCESS_UNSPECIFIED"sv,
    "AT_CMD_ACCESS_BLOCKED"sv,
    "AT_CMD_ACCESS_FULL"sv,
};
constexpr std::array kMipcAccessNames = {
    "MIPC_ACCESS_UNSPECIFIED"sv,
    "MIPC_ACCESS_BLOCKED"sv,
    "MIPC_ACCESS_FULL"sv,
};
constexpr std::array kNvramAccessNames = {
    "NV_ACCESS_UNSPECIFIED"sv,
    "NV_ACCESS_BLOCKED"sv,
    "NV_ACCESS_FULL"sv,
};
constexpr std::array kSensitiveDebugNames = {
    "SENSITIVE_INFO_DEBUG_UNSPECIFIED"sv,
    "SENSITIVE_INFO_DEBUG_BLOCKED"sv,
    "SENSITIVE_INFO_DEBUG_FULL"sv,
};
constexpr std::array kMdmcuCrashDumpNames = {
    "MDMCU_CRASH_DUMP_UNSPECIFIED"sv,
    "MDMCU_CRASH_DUMP_NONE"sv,
    "MDMCU_CRASH_DUMP_FULL"sv,
};
constexpr std::array kHkmcuCrashDumpNames = {
    "HKMCU_CRASH_DUMP_UNSPECIFIED"sv,
    "HKMCU_CRASH_DUMP_NONE"sv,
    "HKMCU_CRASH_DUMP_MINI"sv,
    "HKMCU_CRASH_DUMP_FULL"sv,
};
constexpr std::array kGnssCrashDumpNames = {
    "GNSS_CRASH_DUMP_UNSPECIFIED"sv,
    "GNSS_CRASH_DUMP_NONE"sv,
    "GNSS_CRASH_DUMP_FULL"sv,
};

// The value comes from the modem: anything outside the table, negative included, has no name.
template <typename Enum, size_t kSize>
std::string_view NameOf(const std::array<std::string_view, kSize>& names, Enum value) {
  const auto raw = static_cast<std::underlying_type_t<Enum>>(value);
  return raw >= 0 && static_cast<size_t>(raw) < kSize ? names[static_cast<size_t>(raw)]
                                                      : std::string_view();
}

template <typename Enum, size_t kSize>
std::string Line(std::string_view label, const std::array<std::string_view, kSize>& names,
                 Enum value) {
  std::string line(label);
  line += NameOf(names, value);
  return line;
}

}  // namespace

std::vector<std::string> ModemDebugPolicy::ParseQueryStateResponse(
    const pwpb::QueryStateResponse& response) const {
  const pwpb::DebugPolicyConfig& booted = response.booted_config;
  return {
      "modem_soc_id: " + std::string(response.modem_soc_id.view()),
      Line("fuse_state: ", kFuseStateNames, response.fuse_state),
      Line("modemdp_state: ", kModemdpStateNames, response.modemdp_state),
      Line("[booted_config] at_command_access_level: ", kAtCommandAccessNames,
           booted.at_command_access_level),
      Line("[booted_config] mipc_access_level: ", kMipcAccessNames, booted.mipc_access_level),
      Line("[booted_config] nvram_access_level: ", kNvramAccessNames, booted.nvram_access_level),
      Line("[booted_config] sensitive_debug_level: ", kSensitiveDebugNames,
           booted.sensitive_debug_level),
      Line("[booted_config] mdmcu_crash_dump_level: ", kMdmcuCrashDumpNames,
           booted.mdmcu_crash_dump_level),
      Line("[booted_config] hkmcu_crash_dump_level: ", kHkmcuCrashDumpNames,
           booted.hkmcu_crash_dump_level),
      Line("[booted_config] gnss_crash_dump_level: ", kGnssCrashDumpNames,
           booted.gnss_crash_dump_level),
  };
}

pw::Result<std::vector<std::string>> ModemDebugPolicyQueryState(pw::rpc::Client& client,
                                                                uint32_t channel_id,
                                                                std::chrono::milliseconds timeout) {
  const auto result = pw::rpc::PwpbSynchronousCallFor<pwpb::QueryStateResponse>(
      client, channel_id, kDebugPolicyServiceId, kQueryStateMethodId, pwpb::QueryStateRequest{},
      pw::chrono::SystemClock::for_at_least(timeout));
  if (!result.ok()) {
    LOG(ERROR) << "[modemdp] Query Modem Debug Policy state ERROR: " << result.status().str();
    return result.status();
  }
  static const ModemDebugPolicy policy;
  return policy.ParseQueryStateResponse(*result);
}

}  // namespace vems::debug_policy
