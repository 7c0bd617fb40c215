#include "corvane/root.h"
#include "corvane_platform/core_cli/main_command_helper.h"
#include "corvane_platform/umi/umi_client.h"
#include "corvane_platform/umi/umi_server.h"

namespace norrel_modem::corvane_platform_core {

bool ProcessMtiCommand(const std::string& command, const std::string& action,
                       const std::string& parameter, uint64_t timeout_seconds, bool quiet) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action(action);
  request.set_parameter(parameter);
  request.set_timeout_seconds(timeout_seconds);
  // The client process only builds the server object, for the address it listens on.
  const std::string socket_path = corvane::RootPath(GetUmiServer()->address().socket_path);
  return SendUmiCommand(request, socket_path, timeout_seconds, quiet);
}

}  // namespace norrel_modem::corvane_platform_core
