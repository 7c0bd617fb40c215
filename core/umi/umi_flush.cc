/*
 * Registers extendedlog flush, which sends an ExtendedLog service request through the message
 * core. The request's outcome is reported only as a success or failure line, and the command's own
 * status is always OK.
 */
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kExtendedLogFlush("extendedlog", "flush", ExtendedLogFlushReq, false);

// This wraps whichever of the two fixed texts applies into a one-line OK answer.
UmiLines OneLine(bool succeeded, const char* success, const char* failure) {
  return std::vector<std::string>{succeeded ? success : failure};
}

}  // namespace

UmiLines ExtendedLogFlushReq(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  const bool ok = GetMessageCoreInstance()->SendServiceRequest("ExtendedLog", "").ok();
  return OneLine(ok, "Extended Log Flushed successfully!", "Extended Log Flushed failed!");
}

}  // namespace norrel_modem::corvane_platform_core::internal
