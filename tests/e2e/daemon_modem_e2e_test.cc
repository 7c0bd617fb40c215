// The daemon against the simulated modem: boot, online, the active handler, surviving node resets
// and modem crashes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

class DaemonModemTest : public E2eTest {};

TEST_F(DaemonModemTest, FollowsTheModemFromBootingToOnline) {
  StartSim("offline");
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Start modem state monitoring")) << daemon_->Output();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
      << daemon_->Output();
  // Both IPC nodes are opened by their readers.
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc1")) << sim_->Output();
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3")) << sim_->Output();

  BootToOnline("OFFLINE");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from BOOTING to ONLINE"))
      << daemon_->Output();

  // RPC_READY: the servers are ready and the simulated modem passes the capability check, so the
  // RPC link is chosen.
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("All message servers are ready."), 1);
  EXPECT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));
  EXPECT_EQ(ReadFile(kPidFile), std::to_string(daemon_->pid()));
  EXPECT_TRUE(daemon_->IsRunning());
}

TEST_F(DaemonModemTest, SurvivesTheNodesClosingAndReopening) {
  StartOnlineSystem();
  ASSERT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc1")) << sim_->Output();
  ASSERT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3")) << sim_->Output();

  SimSteps("close-nodes,wait:300,reopen-nodes");
  // Each reader sees its node end, and opens it again once it is back.
  ASSERT_TRUE(daemon_->WaitForOutput("Read channel error, size:0", 2)) << daemon_->Output();
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc1", 2)) << sim_->Output();
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3", 2)) << sim_->Output();
  EXPECT_TRUE(daemon_->IsRunning()) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("IO handler timeout"), 0);
  // The reopened RPC link carries calls both ways: a query answered by the modem reaches the
  // client whole.
  SimSteps("rpc debug-policy answer soc_id=REOPENED");
  ASSERT_TRUE(sim_->WaitForOutput("scripted debug-policy answer soc_id=REOPENED"))
      << sim_->Output();
  const RunResult query = RunClient({"test", "-c", "modemdp", "-a", "query"});
  EXPECT_EQ(query.exit_status, 0) << query.output;
  EXPECT_NE(query.output.find("modem_soc_id: REOPENED"), std::string::npos) << query.output;

  // And once more, with the boot node too: the monitor sees the modem go away and come back.
  SimSteps("close-all-nodes,wait:300,reopen-nodes");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from RPC_READY to OFFLINE"))
      << daemon_->Output();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from OFFLINE to ONLINE"))
      << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!", 2)) << daemon_->Output();
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc1", 3)) << sim_->Output();
  EXPECT_TRUE(daemon_->IsRunning()) << daemon_->Output();
}

// A FIFO where the daemon reads a file never holds a thread: the start-up configuration is taken
// as missing and the daemon comes up; the module list is refused on the main thread, which goes
// on following the modem.
TEST_F(DaemonModemTest, FifosAtItsFilesHoldNoThread) {
  ASSERT_EQ(mkfifo(root_.Path("/data/vendor/radio/test_config.json").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo(root_.Path("/data/vendor/radio/modem_stat.conf").c_str(), 0666), 0);
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open config file")) << daemon_->Output();

  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from RPC_READY to CRASH EXIT"))
      << daemon_->Output();
  BootToOnline("CRASH EXIT");
  EXPECT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!", 2)) << daemon_->Output();
  EXPECT_TRUE(daemon_->IsRunning()) << daemon_->Output();
}

// A FIFO at the RPC node is no node: the daemon never holds it, so once it is gone and the modem's
// node is back, the link is opened again and carries calls.
TEST_F(DaemonModemTest, AFifoAtTheRpcNodeIsTakenForAMissingNode) {
  StartOnlineSystem();
  ASSERT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3")) << sim_->Output();
  SimSteps("close-nodes");
  ASSERT_TRUE(daemon_->WaitForOutput("Read channel error, size:0", 2)) << daemon_->Output();
  const std::string node = root_.Path("/dev/oem_ipc3");
  unlink(node.c_str());
  ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
  const int failed_opens = daemon_->CountOutput("Failed to open IO channel");
  ASSERT_TRUE(daemon_->WaitForOutput("Failed to open IO channel", failed_opens + 1))
      << daemon_->Output();
  ASSERT_EQ(unlink(node.c_str()), 0);

  SimSteps("reopen-nodes");
  EXPECT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3", 2)) << sim_->Output();
  SimSteps("rpc debug-policy answer soc_id=AFTER_FIFO");
  ASSERT_TRUE(sim_->WaitForOutput("scripted debug-policy answer soc_id=AFTER_FIFO"))
      << sim_->Output();
  const RunResult query = RunClient({"test", "-c", "modemdp", "-a", "query"});
  EXPECT_EQ(query.exit_status, 0) << query.output;
  EXPECT_NE(query.output.find("modem_soc_id: AFTER_FIFO"), std::string::npos) << query.output;
}

TEST_F(DaemonModemTest, FollowsACrashAndReboot) {
  StartOnlineSystem();
  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from RPC_READY to CRASH EXIT"))
      << daemon_->Output();
  BootToOnline("CRASH EXIT");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from BOOTING to ONLINE", 2))
      << daemon_->Output();
  // Each RPC_READY chooses the handler again and rewrites the file.
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!", 2)) << daemon_->Output();
  EXPECT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));
  EXPECT_TRUE(daemon_->IsRunning()) << daemon_->Output();
  // Once online, a repeated wake-up from the driver announces nothing again.
  SimSteps("online,wait:300,offline");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from RPC_READY to OFFLINE"))
      << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("Modem state changed from RPC_READY to ONLINE"), 0);
  EXPECT_EQ(daemon_->CountOutput("Set active handler to Rpc!"), 2);
}

}  // namespace
}  // namespace corvane::e2e
