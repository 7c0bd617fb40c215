#include "fake_message_core.h"

namespace core_umi_testing {
namespace {

using norrel_modem::corvane_platform_core::MessageServerBase;

class FakeMonitor : public norrel_modem::corvane_platform_core::ModemStateMonitorBase {
 public:
  void Run() override {}
  pw::Status Start() override { return pw::OkStatus(); }
  pw::Status Stop() override { return pw::OkStatus(); }
  ModemStateTypeCommon GetModemState() override { return state.load(); }
  void HandleModemStateChanged(ModemStateTypeCommon, ModemStateTypeCommon) override {}

  std::atomic<ModemStateTypeCommon> state{ModemStateTypeCommon::OFFLINE};
};

class FakeServer : public MessageServerBase {
 public:
  FakeServer() : MessageServerBase("FakeLegacy") {}
  pw::Status Start() override { return pw::OkStatus(); }
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan) override { return pw::OkStatus(); }
  pw::Status SendServiceRequest(std::string_view request_name, const std::string&) override {
    std::lock_guard<std::mutex> lock(answers_mutex);
    auto it = answers.find(std::string(request_name));
    return it != answers.end() ? it->second : pw::Status::NotFound();
  }
  pw::Status Stop() override { return pw::OkStatus(); }
  bool CheckCapability() override { return false; }
  void NotifyResourceReady(std::string_view) override {}

  std::mutex answers_mutex;
  std::map<std::string, pw::Status> answers;
};

FakeMonitor& Monitor() {
  static auto* monitor = new FakeMonitor;
  return *monitor;
}

FakeServer& Server() {
  static auto* server = new FakeServer;
  return *server;
}

}  // namespace

void SetModemState(ModemStateTypeCommon state) { Monitor().state = state; }

void SetRequestAnswer(const std::string& request_name, pw::Status status) {
  std::lock_guard<std::mutex> lock(Server().answers_mutex);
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
