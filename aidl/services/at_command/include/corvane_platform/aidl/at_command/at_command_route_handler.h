#pragma once

#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/core/at_command.h"

namespace norrel_modem::corvane_platform::at_command {

// Route 4: the payload is an AtCommandRequest; the answer is an AtCommandResponse with the
// modem's answer lines.
class AtCommandRouteHandler : public RouteHandler {
 public:
  explicit AtCommandRouteHandler(corvane_platform_core::AtCommand* at_command)
      : at_command_(at_command) {}

  pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan payload) override;

 private:
  corvane_platform_core::AtCommand* at_command_;
};

}  // namespace norrel_modem::corvane_platform::at_command
