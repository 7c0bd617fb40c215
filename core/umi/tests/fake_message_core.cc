/*
 * Wires the test program's message core to fakes. A static initializer sets the shared test parts
 * once at load, giving an offline modem and one legacy fake server. The two setters then change
 * the modem state and that server's per-request answers, which later message-core calls read.
 */
#include "fake_message_core.h"

#include "core_fakes.h"
#include "pw_toolchain/no_destructor.h"
#include "test_message_core.h"

namespace core_umi_testing {
namespace {

using norrel_modem::corvane_platform_core::MessageServerType;
using norrel_modem::corvane_platform_core::testing::FakeServer;
using norrel_modem::corvane_platform_core::testing::GetTestMessageCoreParts;

FakeServer& Server() {
  // NoDestructor means the server is never destroyed, so the pointer stored in the parts stays
  // valid until the process exits.
  static pw::NoDestructor<FakeServer> server("FakeLegacy");
  return *server;
}

// The program's message core starts with an offline modem and one legacy server.
[[maybe_unused]] const bool kPartsSet = [] {
  GetTestMessageCoreParts().monitor.state = ModemStateTypeCommon::OFFLINE;
  GetTestMessageCoreParts().servers[MessageServerType::LEGACY] = {&Server()};
  return true;
}();

}  // namespace

void SetModemState(ModemStateTypeCommon state) { GetTestMessageCoreParts().monitor.state = state; }

void SetRequestAnswer(const std::string& request_name, pw::Status status) {
  // A later call for the same request name replaces the earlier answer.
  Server().answers[request_name] = status;
}

}  // namespace core_umi_testing
