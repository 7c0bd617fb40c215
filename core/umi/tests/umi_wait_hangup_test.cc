// The registered readiness waits end when the UMI client that asked has hung up.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "android-base/unique_fd.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "fake_message_core.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

// A client that hung up ends the wait at its first poll, long before its time-out (one second
// here, so a wait that misses the hang-up fails within it instead of holding the test).
TEST(UmiWaitHangUpTest, RegisteredWaitsEndWhenTheirClientHangsUp) {
  core_umi_testing::SetModemState(ModemStateTypeCommon::OFFLINE);
  for (const char* command : {"wait", "wait_ready"}) {
    SCOPED_TRACE(command);
    auto it = GetUmiCommandMap().find(UmiCommandKey{command, ""});
    ASSERT_NE(it, GetUmiCommandMap().end());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    android::base::unique_fd server(fds[0]);
    android::base::unique_fd client(fds[1]);
    client.reset();
    const UmiConnectionScope scope(server.get());
    EXPECT_EQ(it->second("", 1).status(), pw::Status::Cancelled());
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::internal
