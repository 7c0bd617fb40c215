#include "fake_message_core.h"

#include "core_fakes.h"

namespace core_umi_testing {
namespace {

using norrel_modem::corvane_platform_core::testing::FakeMonitor;
using norrel_modem::corvane_platform_core::testing::FakeServer;

FakeMonitor& Monitor() {
  static auto* monitor = [] {
    auto* m = new FakeMonitor;
    m->state = ModemStateTypeCommon::OFFLINE;
    return m;
  }();
  return *monitor;
}

FakeServer& Server() {
  static auto* server = new FakeServer("FakeLegacy");
  return *server;
}

}  // namespace

void SetModemState(ModemStateTypeCommon state) { Monitor().state = state; }

void SetRequestAnswer(const std::string& request_name, pw::Status status) {
  Server().answers[request_name] = status;
}

}  // namespace core_umi_testing

namespace norrel_modem::corvane_platform_core {

MessageCore* GetMessageCoreInstance() {
  static MessageCore* core = [] {
    static auto* servers =
        new MessageServerMap{{MessageServerType::LEGACY, {&core_umi_testing::Server()}}};
    static auto* queue = new CommandQueue;
    return new MessageCore(&core_umi_testing::Monitor(), *servers, *queue);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
