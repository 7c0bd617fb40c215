#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pw_protobuf/message_struct.h"
#include "pw_result/result.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_string/string.h"

// The modem's debug policy: which debug channels are open and how much of each processor goes
// into a crash dump, queried from the modem and shown as text lines.
namespace vems::debug_policy {

inline constexpr uint32_t kDebugPolicyServiceId = 0xc2f00e9e;
inline constexpr uint32_t kQueryStateMethodId = 0x75a4bfb3;
static_assert(kQueryStateMethodId == pw::rpc::internal::Hash("QueryState"));
inline constexpr std::chrono::milliseconds kQueryStateTimeout{2000};
inline constexpr size_t kModemSocIdMaxSize = 32;

namespace pwpb {

// Signed like protobuf enums, so that any value the modem sends within int32 decodes and is
// named (or shown empty) by the lines, not refused.
enum class FuseState : int32_t {};
enum class ModemdpState : int32_t {};
enum class AtCommandAccessLevel : int32_t {};
enum class MipcAccessLevel : int32_t {};
enum class NvramAccessLevel : int32_t {};
enum class SensitiveDebugLevel : int32_t {};
enum class MdmcuCrashDumpLevel : int32_t {};
enum class HkmcuCrashDumpLevel : int32_t {};
enum class GnssCrashDumpLevel : int32_t {};

struct DebugPolicyConfig {
  AtCommandAccessLevel at_command_access_level{};
  MipcAccessLevel mipc_access_level{};
  NvramAccessLevel nvram_access_level{};
  SensitiveDebugLevel sensitive_debug_level{};
  MdmcuCrashDumpLevel mdmcu_crash_dump_level{};
  HkmcuCrashDumpLevel hkmcu_crash_dump_level{};
  GnssCrashDumpLevel gnss_crash_dump_level{};

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    return pw::protobuf::Fields(Field<&DebugPolicyConfig::at_command_access_level>(1),
                                Field<&DebugPolicyConfig::mipc_access_level>(2),
                                Field<&DebugPolicyConfig::nvram_access_level>(3),
                                Field<&DebugPolicyConfig::sensitive_debug_level>(4),
                                Field<&DebugPolicyConfig::mdmcu_crash_dump_level>(5),
                                Field<&DebugPolicyConfig::hkmcu_crash_dump_level>(6),
                                Field<&DebugPolicyConfig::gnss_crash_dump_level>(7));
  }
};

struct QueryStateRequest {
  static constexpr auto ProtobufFields() { return pw::protobuf::Fields(); }
};

struct QueryStateResponse {
  pw::InlineString<kModemSocIdMaxSize> modem_soc_id;
  FuseState fuse_state{};
  ModemdpState modemdp_state{};
  // Field 4 carries a configuration the modem does not boot with; it is decoded, never shown.
  DebugPolicyConfig config{};
  DebugPolicyConfig booted_config{};

  static constexpr auto ProtobufFields() {
    using pw::protobuf::Field;
    return pw::protobuf::Fields(
        Field<&QueryStateResponse::modem_soc_id>(1), Field<&QueryStateResponse::fuse_state>(2),
        Field<&QueryStateResponse::modemdp_state>(3), Field<&QueryStateResponse::config>(4),
        Field<&QueryStateResponse::booted_config>(5));
  }
};

}  // namespace pwpb

class ModemDebugPolicy {
 public:
  // Ten lines: the soc id, the fuse and policy states, the seven levels of the booted
  // configuration. A value outside its list of names is shown as an empty name.
  std::vector<std::string> ParseQueryStateResponse(const pwpb::QueryStateResponse& response) const;
};

// Asks the modem for its debug-policy state and waits at most `timeout` for the answer. The
// lines, or DEADLINE_EXCEEDED, DATA_LOSS (an answer that does not decode), the RPC error or the
// modem's own failed status.
pw::Result<std::vector<std::string>> ModemDebugPolicyQueryState(
    pw::rpc::Client& client, uint32_t channel_id,
    std::chrono::milliseconds timeout = kQueryStateTimeout);

}  // namespace vems::debug_policy
