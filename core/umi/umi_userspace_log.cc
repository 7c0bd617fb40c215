#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

const UmiCommandRegister kLogSet("log", "set", UserspaceLogSetReq, false);
const UmiCommandRegister kFileAdd("file", "add", UserspaceLogFileConfigAdd, false);
const UmiCommandRegister kFileRemove("file", "remove", UserspaceLogFileConfigRemove, false);
const UmiCommandRegister kLevelChange("level", "change", UserspaceLogSetLogLevel, false);

// Runs `send` on the modem link's client: one line naming its outcome, or the link's own failed
// status (nothing is sent then).
template <typename Send>
UmiLines OnModemLink(Send&& send, const char* success, const char* failure) {
  PW_TRY_ASSIGN(pw::rpc::ClientServer* const endpoint,
                vipc::GetRpcClientServerInstance(vipc::VipcChannel::kOssel));
  const bool ok = send(endpoint->client(), vipc::kOsselChannelId).ok();
  return std::vector<std::string>{ok ? success : failure};
}

}  // namespace

UmiLines UserspaceLogSetReq(const std::string& parameter, unsigned long /*timeout_seconds*/) {
  return OnModemLink(
      [&](pw::rpc::Client& client, uint32_t channel_id) {
        return vems::vipc::SendUserspaceLogSetTypeRequest(client, channel_id, parameter);
      },
      "UserspaceLog set type successful!", "UserspaceLog set type failed!");
}

UmiLines UserspaceLogFileConfigAdd(const std::string& parameter,
                                   unsigned long /*timeout_seconds*/) {
  return OnModemLink(
      [&](pw::rpc::Client& client, uint32_t channel_id) {
        return vems::vipc::SendUserspaceLogFileConfigRequest(client, channel_id, parameter, true);
      },
      "UserspaceLog file config add successful!", "UserspaceLog file config add failed!");
}

UmiLines UserspaceLogFileConfigRemove(const std::string& parameter,
                                      unsigned long /*timeout_seconds*/) {
  return OnModemLink(
      [&](pw::rpc::Client& client, uint32_t channel_id) {
        return vems::vipc::SendUserspaceLogFileConfigRequest(client, channel_id, parameter, false);
      },
      "UserspaceLog file config remove successful!", "UserspaceLog file config remove failed!");
}

UmiLines UserspaceLogSetLogLevel(const std::string& parameter, unsigned long /*timeout_seconds*/) {
  return OnModemLink(
      [&](pw::rpc::Client& client, uint32_t channel_id) {
        return vems::vipc::SendUserspaceLogSetLogLevelRequest(client, channel_id, parameter);
      },
      "UserspaceLog change logging level successful!", "UserspaceLog change logging level failed!");
}

}  // namespace norrel_modem::corvane_platform_core::internal
