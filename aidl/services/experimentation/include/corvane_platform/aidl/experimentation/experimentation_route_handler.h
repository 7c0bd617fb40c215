#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/aidl/pw_rpc/channel_ids.h"
#include "pw_rpc/client.h"

namespace norrel_modem::corvane_platform::experimentation {

// The modem's experimentation method; its messages are the modem's, relayed as bytes.
inline constexpr uint32_t kExperimentationServiceId = 0xcce857a3;
inline constexpr uint32_t kExperimentationMethodId = 0x97680e8b;
inline constexpr std::chrono::nanoseconds kExperimentationTimeout{1000000000};

// Route 1: the payload goes to the modem's experimentation method as one synchronous call; the
// answer's payload comes back. A call that times out is closed before this returns, so an answer
// that comes later finds no caller.
class ExperimentationRouteHandler : public RouteHandler {
 public:
  explicit ExperimentationRouteHandler(pw::rpc::Client& client,
                                       uint32_t channel_id = kModemChannelId,
                                       std::chrono::nanoseconds timeout = kExperimentationTimeout)
      : client_(client), channel_id_(channel_id), timeout_(timeout) {}

  pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan payload) override;

 private:
  pw::rpc::Client& client_;
  uint32_t channel_id_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace norrel_modem::corvane_platform::experimentation
