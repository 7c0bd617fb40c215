#include "corvane_platform/kesto/composition_root.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/kesto/modem_state_checker_kesto.h"
#include "corvane_platform/kesto/modem_state_monitor.h"
#include "corvane_platform/kesto/passive_message_server.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/services/extended_log/extended_log.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::GetMessageCoreInstance;
using corvane_platform_core::MessageServerBase;
using corvane_platform_core::MessageServerMap;
using corvane_platform_core::MessageServerType;

constexpr char kLegacyNode[] = "/dev/oem_ipc1";
constexpr char kOsselNode[] = "/dev/oem_ipc3";

IoHandlerKestoOptions DeviceNodeOptions() {
  IoHandlerKestoOptions options;
  // The reader threads start after the message core exists (its Start starts them).
  options.is_modem_online = [] { return GetMessageCoreInstance()->IsModemOnline(); };
  return options;
}

// Until the legacy server exists, its slot holds a server that keeps the link's reader running
// and serves nothing.
MessageServerBase* GetLegacyMessageServer() {
  static auto* server = new PassiveMessageServer("KestoLegacy", GetLegacyIoHandler());
  return server;
}

// The services the modem calls on the Ossel link.
void OsselServiceInit(pw::rpc::Server& server) {
  server.RegisterService(vems::vipc::GetUserspaceLogInstance());
  server.RegisterService(vems::modem_stat::GetModemStatInstance());
  server.RegisterService(vems::vipc::GetExtendedInstance());
}

// Tests shorten the capability check's wait with CORVANE_RPC_CAPABILITY_WAIT_MS, as they move the
// filesystem root with CORVANE_ROOT.
std::chrono::milliseconds CapabilityTimeout() {
  const char* value = std::getenv("CORVANE_RPC_CAPABILITY_WAIT_MS");
  if (value != nullptr) {
    const std::string_view text(value);
    long long ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc() && end == text.data() + text.size() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
  return vipc::kRpcCapabilityTimeout;
}

MessageServerBase* GetRpcMessageServer() {
  static auto* server = [] {
    // The senders registered before main; later registrations do not reach the table.
    vipc::RpcRequestTable requests = vipc::CopyRequestTable("Ossel");
    vipc::MessageServerRpcOptions options;
    options.capability_timeout = CapabilityTimeout();
    // The binder route's handler joins here once that route exists.
    return new vipc::MessageServerRpc(
        "Ossel", GetOsselIoHandler(), &vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel),
        vipc::kOsselChannelId, std::move(requests), &OsselServiceInit, nullptr, options);
  }();
  return server;
}

MessageServerMap* GetMessageServerMap() {
  static MessageServerMap* servers = [] {
    auto* map = new MessageServerMap;
    map->max_load_factor(1.0);
    (*map)[MessageServerType::LEGACY] = {GetLegacyMessageServer()};
    (*map)[MessageServerType::RPC] = {GetRpcMessageServer()};
    return map;
  }();
  return servers;
}

}  // namespace

ThreadSafeQueue<std::function<void()>>& GetCommandQueue() {
  static auto* queue = new ThreadSafeQueue<std::function<void()>>;
  return *queue;
}

IoHandlerKesto* GetLegacyIoHandler() {
  static auto* handler =
      new IoHandlerKesto(kLegacyNode, sizeof(kLegacyNode) - 1, DeviceNodeOptions());
  return handler;
}

IoHandlerKesto* GetOsselIoHandler() {
  static auto* handler =
      new IoHandlerKesto(kOsselNode, sizeof(kOsselNode) - 1, DeviceNodeOptions());
  return handler;
}

corvane_platform_core::ModemStateMonitorBase* GetModemStateMonitorInstance() {
  static auto* monitor = [] {
    auto& queue = GetCommandQueue();
    static auto* checker = new ModemStateCheckerKesto;
    return new ModemStateMonitor(queue, *checker);
  }();
  return monitor;
}

}  // namespace norrel_modem::kesto

namespace norrel_modem::vipc {

RpcChannelOutput& GetRpcChannelOutput() {
  static auto* output = new RpcChannelOutput("Ossel", kesto::GetOsselIoHandler());
  return *output;
}

pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel channel) {
  switch (static_cast<int>(channel)) {
    case static_cast<int>(VipcChannel::kOssel): {
      static auto* channels = new std::array<pw::rpc::Channel, 1>{
          pw::rpc::Channel(kOsselChannelId, &GetRpcChannelOutput())};
      static auto* endpoint = new pw::rpc::ClientServer(*channels);
      return endpoint;
    }
    case 2:  // a second link this platform does not have
      return pw::Status::NotFound();
    default:
      return pw::Status::InvalidArgument();
  }
}

}  // namespace norrel_modem::vipc

namespace norrel_modem::corvane_platform_core {

MessageCore* GetMessageCoreInstance() {
  static MessageCore* core = [] {
    MessageServerMap* servers = kesto::GetMessageServerMap();
    ModemStateMonitorBase* monitor = kesto::GetModemStateMonitorInstance();
    auto& queue = kesto::GetCommandQueue();
    // The UART logger joins here once it exists.
    return new MessageCore(monitor, *servers, queue, nullptr);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
