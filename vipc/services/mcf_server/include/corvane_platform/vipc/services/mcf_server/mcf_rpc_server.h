#pragma once

#include <chrono>
#include <cstdint>

#include "corvane_platform/vipc/services/mcf_server/mcf_rpc.pb.h"
#include "pw_result/result.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"

// The versions of the modem's over-the-air configuration packages, asked from the modem's
// configuration framework. Its messages are nanopb structures of fixed size.
namespace vems::vipc::services {

inline constexpr uint32_t kMcfServiceId = 0xe648cf2e;
inline constexpr uint32_t kQueryCustomRawOtaVerInfoMethodId = 0xa7e5c75c;
static_assert(kQueryCustomRawOtaVerInfoMethodId ==
              pw::rpc::internal::Hash("QueryCustomRawOtaVerInfo"));
inline constexpr std::chrono::milliseconds kQueryCustomRawOtaVerInfoTimeout{1000};

// The whole response, entry count included. DEADLINE_EXCEEDED without an answer in `timeout`,
// DATA_LOSS for an answer that does not fit the structure (a sixth entry, a text over 63 bytes),
// the modem's failed status, or ABORTED when the modem reports a non-zero result.
pw::Result<_vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse> QueryCustomRawOtaVerInfo(
    pw::rpc::Client& client, uint32_t channel_id,
    std::chrono::milliseconds timeout = kQueryCustomRawOtaVerInfoTimeout);

}  // namespace vems::vipc::services
