#pragma once

#include <chrono>
#include <cstdint>

#include "pw_protobuf/message_struct.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_status/status.h"

// The modem's capability service: tells whether the modem carries the daemon's requests over
// pw_rpc.
namespace vems::vipc::pwpb {

struct RpcCapabilityCheckRequest {
  static constexpr auto ProtobufFields() { return pw::protobuf::Fields(); }
};

struct RpcCapabilityCheckResponse {
  bool supported = false;

  static constexpr auto ProtobufFields() {
    return pw::protobuf::Fields(pw::protobuf::Field<&RpcCapabilityCheckResponse::supported>(1));
  }
};

}  // namespace vems::vipc::pwpb

namespace norrel_modem::vipc {

inline constexpr uint32_t kRpcCapabilityServiceId = 0x52ad37c9;
inline constexpr uint32_t kRpcCapabilityCheckMethodId = 0x179f1afd;  // "Check"
static_assert(kRpcCapabilityCheckMethodId == pw::rpc::internal::Hash("Check"));

inline constexpr std::chrono::milliseconds kRpcCapabilityTimeout{8000};

// OK when the modem answers Check with `supported`; FAILED_PRECONDITION when it answers that it
// is not; otherwise the call's status (DEADLINE_EXCEEDED, DATA_LOSS, an RPC or server error).
pw::Status RpcsAreSupported(pw::rpc::Client& client, uint32_t channel_id,
                            std::chrono::milliseconds timeout);

}  // namespace norrel_modem::vipc
