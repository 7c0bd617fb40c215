// The request senders of the RPC message server "Ossel", registered before main runs. The
// statistics report and the extended-log flush are offered to the legacy servers first and then
// always made on the RPC link.
#include <android-base/logging.h>

#include <string>
#include <string_view>

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "corvane_platform/vipc/services/extended_log/extended_log.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::GetMessageCoreInstance;
using corvane_platform_core::MessageServerBase;
using corvane_platform_core::MessageServerType;

constexpr char kOsselServer[] = "Ossel";

// True when a legacy server took the request.
bool SendToLegacyServers(std::string_view request_name) {
  const auto servers = GetMessageCoreInstance()->GetServerList(MessageServerType::LEGACY);
  if (!servers.ok()) {
    return false;
  }
  for (MessageServerBase* server : **servers) {
    if (server != nullptr && server->SendServiceRequest(request_name, "").ok()) {
      return true;
    }
  }
  return false;
}

pw::Status SendModemStatReportRequestHelper(pw::rpc::Client& client, uint32_t channel_id,
                                            const std::string& params) {
  if (!SendToLegacyServers("ModemStatReport")) {
    LOG(ERROR) << "Sending legacy modem stats report request failed!";
  }
  return vems::modem_stat::SendModemStatReportRequest(client, channel_id, params);
}

pw::Status SendExtendedLogFlushHelper(pw::rpc::Client& client, uint32_t channel_id,
                                      const std::string& params) {
  if (!SendToLegacyServers("ExtendedLog")) {
    LOG(ERROR) << "Sending legacy extenedlog flush request failed!";
  }
  return vems::vipc::SendExtendedLogFlushRequest(client, channel_id, params);
}

const vipc::RpcServiceRegistrar kModemStatReport(kOsselServer, "ModemStatReport",
                                                 SendModemStatReportRequestHelper);
const vipc::RpcServiceRegistrar kModemStatEnable(kOsselServer, "ModemStatEnable",
                                                 vems::modem_stat::SendModemStatEnableRequest);
const vipc::RpcServiceRegistrar kUserspaceLogEnable(kOsselServer, "UserspaceLogEnable",
                                                    vems::vipc::SendUserspaceLogEnableRequest);
const vipc::RpcServiceRegistrar kExtendedLog(kOsselServer, "ExtendedLog",
                                             SendExtendedLogFlushHelper);
const vipc::RpcServiceRegistrar kTeaFlushEvents(kOsselServer, "TeaFlushEvents",
                                                vems::event_insight::SendTeaFlushEventsRequest);

}  // namespace
}  // namespace norrel_modem::kesto
