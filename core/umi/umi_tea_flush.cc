#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kTeaFlush("tea", "flush", TeaFlushEventsReq, true);

}  // namespace

// The modem answers by pushing its buffered events on its own stream; this only asks for them.
UmiLines TeaFlushEventsReq(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  const bool ok = GetMessageCoreInstance()->SendServiceRequest("TeaFlushEvents", "").ok();
  return std::vector<std::string>{ok ? "TEA events flushed successfully!"
                                     : "TEA events flushing failed!"};
}

}  // namespace norrel_modem::corvane_platform_core::internal
