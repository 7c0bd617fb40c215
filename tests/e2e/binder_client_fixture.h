#pragma once

#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace corvane::e2e {

// Runs corvane_binder_client (CORVANE_BINDER_CLIENT_PATH, defined by the suite's target) as a
// platform client of the daemon's binder service.
class BinderClientTest : public E2eTest {
 protected:
  std::unique_ptr<Process> StartBinderClient(const std::vector<std::string>& args) {
    const std::string log = root_.Path("/binder-client-" + std::to_string(++clients_) + ".log");
    auto client = Process::Start(CORVANE_BINDER_CLIENT_PATH, args, log);
    if (client != nullptr) client->CloseInput();
    return client;
  }

  void WaitForBinderService() {
    ASSERT_TRUE(
        daemon_->WaitForOutput("Successfully registered instance for the corvane_platform."))
        << daemon_->Output();
  }

  RunResult RunBinderClient(const std::vector<std::string>& args) {
    RunResult result;
    auto client = StartBinderClient(args);
    if (client == nullptr) return result;
    result.exit_status = client->Wait(kDefaultWait).value_or(-1);
    result.output = client->Output();
    return result;
  }

  int clients_ = 0;
};

}  // namespace corvane::e2e
