#pragma once

#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/umi/umi_server.h"

namespace norrel_modem::corvane_platform::umi {

// Route 3: the payload is a UMI request, run as the UMI socket would run it; the answer is the
// serialized UmiMessageResponse. A failed command comes back as its status.
class UmiRouteHandler : public RouteHandler {
 public:
  explicit UmiRouteHandler(UmiServer* server) : server_(server) {}

  pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan payload) override;

 private:
  UmiServer* server_;
};

}  // namespace norrel_modem::corvane_platform::umi
