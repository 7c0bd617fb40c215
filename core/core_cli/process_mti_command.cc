#include <android-base/logging.h>

#include "corvane_platform/core_cli/main_command_helper.h"

namespace norrel_modem::corvane_platform_core {

// The UMI client does not exist yet in this build, so no request can reach the daemon; say so
// rather than pretend the command ran.
bool ProcessMtiCommand(const std::string& command, const std::string& action,
                       const std::string& parameter, uint64_t timeout_seconds, bool quiet) {
  (void)parameter;
  (void)timeout_seconds;
  (void)quiet;
  LOG(ERROR) << "Cannot send UMI command \"" << command << "\" (action \"" << action
             << "\"): the UMI client is not available";
  return false;
}

}  // namespace norrel_modem::corvane_platform_core
