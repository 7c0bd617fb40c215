#include "corvane_platform/core/circular_log_buffer.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kDump("trisk_log", "dump", DumpTriskLog, false);

}  // namespace

UmiLines DumpTriskLog(const std::string& parameter, unsigned long /*timeout_seconds*/) {
  // The ring decides which paths are allowed; the outcome goes into the line either way.
  const pw::Status status = GetCircularLogBufferInstance()->DumpToFile(parameter);
  if (status.ok()) return std::vector<std::string>{"Dump trisk log successful!"};
  return std::vector<std::string>{std::string("Dump trisk log failed! Error: ") + status.str()};
}

}  // namespace norrel_modem::corvane_platform_core::internal
