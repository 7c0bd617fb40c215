#include "corvane_platform/kesto/composition_root.h"

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/kesto/modem_state_checker_kesto.h"
#include "corvane_platform/kesto/modem_state_monitor.h"
#include "corvane_platform/kesto/passive_message_server.h"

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

// Until the legacy and RPC servers exist, each slot holds a server that keeps its link's reader
// running and serves nothing.
MessageServerBase* GetLegacyMessageServer() {
  static auto* server = new PassiveMessageServer("KestoLegacy", GetLegacyIoHandler());
  return server;
}

MessageServerBase* GetRpcMessageServer() {
  static auto* server = new PassiveMessageServer("Ossel", GetOsselIoHandler());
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
