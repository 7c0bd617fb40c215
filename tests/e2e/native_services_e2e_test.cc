// The binder service's native services and routes 1, 3 and 4 end to end: the daemon, the
// simulated modem and corvane_binder_client as separate processes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "binder_client_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr const char* kDisruptiveWaitMs = "2000";

// The fixture sets its variables in the constructor, which runs before the test body, so they are
// in the test's environment before any daemon or client is started.
class NativeServicesE2eTest : public BinderClientTest {
 protected:
  // The final 1 makes setenv overwrite any value already present, so each test starts with these
  // waits whatever ran before it.
  NativeServicesE2eTest() {
    setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1);
    setenv("CORVANE_DISRUPTIVE_OPERATION_WAIT_MS", kDisruptiveWaitMs, 1);
  }
  // Clears both variables so later tests in the same binary do not inherit them; for
  // BusyDaemonE2eTest this runs after its own destructor.
  ~NativeServicesE2eTest() override {
    unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS");
    unsetenv("CORVANE_DISRUPTIVE_OPERATION_WAIT_MS");
  }

  // Waiting for the binder service keeps client calls from reaching the "is not registered" answer
  // checked in the first test.
  void StartOnline() {
    StartOnlineSystem({"--rpc-capability", "supported"});
    WaitForBinderService();
  }
  // Runs the client to completion and compares its whole output exactly; the failure messages name
  // the first one or two arguments and show the output when the exit status differs.
  void ExpectRun(const std::vector<std::string>& args, const std::string& output, int status) {
    const RunResult run = RunBinderClient(args);
    EXPECT_EQ(run.output, output) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(run.exit_status, status) << run.output;
  }
  // Maps a path under the radio folder into the test root; for example, Radio("src") is
  // root_.Path("/data/vendor/radio/src").
  std::string Radio(const std::string& path) const {
    return root_.Path("/data/vendor/radio/" + path);
  }
};

// No daemon is started here, so the services folder under the root was never created.
TEST_F(NativeServicesE2eTest, WithoutTheDaemonTheServiceIsNotRegistered) {
  // No daemon ever ran in this root: the client names the folder it looked in.
  ExpectRun({"version"},
            "corvane_binder_client: com.olvane.norrel.corvane_platform.ICorvanePlatform/default "
            "is not registered: no folder " +
                root_.Path("/dev/socket/binder/services") +
                " (is the daemon running, and CORVANE_ROOT set to its root?)\n",
            1);
}

// Each query follows a wait on the daemon's own log line for that change, so the client reads the
// state the modem has just moved to.
TEST_F(NativeServicesE2eTest, ModemStateInEachState) {
  StartSim("offline");
  StartDaemon();
  WaitForBinderService();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"));
  ExpectRun({"modem-state", "get"}, "modem state 1 (OFFLINE)\n", 0);
  SimSteps("booting");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from OFFLINE to BOOTING"));
  ExpectRun({"modem-state", "get"}, "modem state 3 (BOOTING)\n", 0);
  SimSteps("online");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ")) << daemon_->Output();
  const RunResult online = RunBinderClient({"modem-state", "get"});
  EXPECT_TRUE(online.output == "modem state 4 (ONLINE)\n" ||
              online.output == "modem state 5 (RPC_READY)\n")
      << online.output;
  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("to CRASH")) << daemon_->Output();
  ExpectRun({"modem-state", "get"}, "modem state 2 (CRASH)\n", 0);
}

// The two followers use different channels; both must still get the same stream.
TEST_F(NativeServicesE2eTest, SubscribersFollowACrashAndRebootAndADeadOneIsDropped) {
  StartOnline();
  auto a = StartBinderClient({"modem-state", "follow", "--channel", "17"});
  auto b = StartBinderClient({"modem-state", "follow", "--channel", "22"});
  ASSERT_TRUE(a->WaitForOutput("following modem state")) << a->Output();
  ASSERT_TRUE(b->WaitForOutput("following modem state")) << b->Output();

  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("to CRASH")) << daemon_->Output();
  BootToOnline("CRASH EXIT");
  // The count is 2 because the first BOOTING to ONLINE change happened in StartOnline.
  ASSERT_TRUE(daemon_->WaitForOutput("from BOOTING to ONLINE", 2)) << daemon_->Output();
  for (Process* p : {a.get(), b.get()}) {
    EXPECT_TRUE(p->WaitForOutput("-> 2 (CRASH)\n")) << p->Output();
    EXPECT_TRUE(p->WaitForOutput("modem state 2 -> 3 (BOOTING)\n")) << p->Output();
    EXPECT_TRUE(p->WaitForOutput("modem state 3 -> 4 (ONLINE)\n")) << p->Output();
  }
  // Both saw the same changes, in the same order.
  ASSERT_TRUE(a->WaitForOutput("(RPC_READY)")) << a->Output();
  // Waiting for RPC_READY in both lets both outputs hold the full sequence before they are
  // compared.
  ASSERT_TRUE(b->WaitForOutput("(RPC_READY)")) << b->Output();
  EXPECT_EQ(a->Output(), b->Output());

  // SIGKILL gives the client no chance to unsubscribe, so the daemon learns of it only when a push
  // to it fails.
  a->Signal(SIGKILL);
  a->Wait(kDefaultWait);
  SimSteps("crash");
  // The count is 2 because this is the second CRASH that b has seen.
  ASSERT_TRUE(b->WaitForOutput("-> 2 (CRASH)", 2)) << b->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Could not stream modem state to server writer"))
      << daemon_->Output();
  SimSteps("booting");
  EXPECT_TRUE(b->WaitForOutput("modem state 2 -> 3 (BOOTING)", 2)) << b->Output();
  // Dropped once: the next change finds one writer only.
  EXPECT_EQ(daemon_->CountOutput("Could not stream modem state to server writer"), 1)
      << daemon_->Output();
}

// The cases run in order, so a get after a set sees that value; an unset property reads as an
// empty value.
TEST_F(NativeServicesE2eTest, VendorProperties) {
  StartOnline();
  // 100 bytes, which is over the 91-byte limit the last case relies on.
  const std::string long_value(100, 'x');
  const struct {
    std::vector<std::string> args;
    std::string output;
    int status;
  } cases[] = {
      {{"property", "get", "vendor.radio.e2e"}, "value \n", 0},
      {{"property", "set", "vendor.radio.e2e", "on"}, "set\n", 0},
      {{"property", "get", "vendor.radio.e2e"}, "value on\n", 0},
      {{"property", "set", "persist.vendor.radio.e2e", ""}, "set\n", 0},
      {{"property", "get", "persist.vendor.radio.e2e"}, "value \n", 0},
      {{"property", "get", "vendor."}, "value \n", 0},
      {{"property", "get", "ro.build.type"}, "error INVALID_ARGUMENT\n", 1},
      {{"property", "get", "vendo"}, "error INVALID_ARGUMENT\n", 1},
      {{"property", "get", "persist.vendo"}, "error INVALID_ARGUMENT\n", 1},
      {{"property", "set", "ro.vendor.x", "1"}, "error INVALID_ARGUMENT\n", 1},
      // The property store refuses a value over 91 bytes.
      {{"property", "set", "vendor.radio.long", long_value}, "error INTERNAL\n", 1},
  };
  for (const auto& c : cases) ExpectRun(c.args, c.output, c.status);
  // Checks that the refused name reached the daemon's log, not just the client's error.
  EXPECT_TRUE(daemon_->WaitForOutput("Non-vendor properties are not allowed: ro.build.type"));
  // Confirms that the accepted set reached the daemon's property store with the value from the
  // cases.
  EXPECT_TRUE(daemon_->WaitForOutput("SetProperty property_name:vendor.radio.e2eproperty_value:on"))
      << daemon_->Output();
}

// Every refused request must leave the files outside the radio root, and the links towards them,
// as they were.
TEST_F(NativeServicesE2eTest, RadioFilesStayInsideTheRoot) {
  StartOnline();
  // A victim outside the radio root, and links towards it.
  const std::string victim = root_.Path("/victim");
  root_.WriteFile("/victim", "precious");
  chmod(victim.c_str(), 0600);
  for (const char* dir : {"src", "dst", "trap", "trapdst", "links"}) {
    fs::create_directories(Radio(dir));
  }
  root_.WriteFile("/data/vendor/radio/src/a.txt", "alpha");
  root_.WriteFile("/data/vendor/radio/trap/a.txt", "alpha");
  // The link in links/ escapes through the source folder; the one in trapdst/ has the same name as
  // trap/a.txt, so a claim would land on it.
  fs::create_symlink(victim, Radio("links/evil"));
  fs::create_symlink(victim, Radio("trapdst/a.txt"));
  root_.WriteFile("/data/vendor/radio/links/b.txt", "beta");
  // A folder outside the radio root, asked to be cleared by its absolute path.
  root_.WriteFile("/outside/sentinel", "kept");

  // The order matters: the refused cases run first, then src is claimed into dst and back again,
  // the second time by an absolute path that lies inside the radio root.
  const struct {
    std::vector<std::string> args;
    std::string output;
    int status;
  } cases[] = {
      {{"radio", "clear", "../x"}, "error PERMISSION_DENIED: Path traversal attempt detected\n", 1},
      {{"radio", "claim", "src", "../.."},
       "error PERMISSION_DENIED: Path traversal attempt detected\n",
       1},
      {{"radio", "clear", "links/evil"},
       "error PERMISSION_DENIED: Path traversal attempt detected\n",
       1},
      {{"radio", "clear", "/outside"},
       "error PERMISSION_DENIED: Path traversal attempt detected\n",
       1},
      {{"radio", "clear", "src/a.txt"}, "error INVALID_ARGUMENT: Path is not a directory\n", 1},
      // An escaping link inside the source folder: nothing is claimed.
      {{"radio", "claim", "links", "dst"},
       "error PERMISSION_DENIED: Path traversal attempt detected\n",
       1},
      // A link planted at the destination is refused, never written through.
      {{"radio", "claim", "trap", "trapdst"}, "error INTERNAL: Failed to move file : 40\n", 1},
      {{"radio", "claim", "src", "dst"}, "claimed\n", 0},
      {{"radio", "claim", "/data/vendor/radio/dst", "src"}, "claimed\n", 0},
  };
  for (const auto& c : cases) ExpectRun(c.args, c.output, c.status);

  EXPECT_EQ(ReadFile("/victim"), "precious");
  // Zero-initialised; it is reused below for the lstat of src/a.txt.
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The links themselves still exist; they were neither removed nor replaced.
  EXPECT_TRUE(fs::is_symlink(Radio("links/evil")));
  EXPECT_TRUE(fs::is_symlink(Radio("trapdst/a.txt")));
  EXPECT_EQ(ReadFile("/data/vendor/radio/links/b.txt"), "beta");
  EXPECT_EQ(ReadFile("/outside/sentinel"), "kept");
  // Claimed there and back: the file is in src again, with the claimed mode.
  EXPECT_EQ(ReadFile("/data/vendor/radio/src/a.txt"), "alpha");
  // lstat looks at the entry itself, so the mode checked is that of the file in src, not of
  // anything a link would point to.
  ASSERT_EQ(lstat(Radio("src/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0705u);
  // After the claim back, dst is empty: the file was moved there and back, not copied.
  EXPECT_TRUE(fs::is_empty(Radio("dst")));

  ExpectRun({"radio", "clear", "src"}, "cleared\n", 0);
  EXPECT_TRUE(fs::is_empty(Radio("src")));
  EXPECT_TRUE(fs::exists(Radio("src")));
  EXPECT_EQ(ReadFile("/victim"), "precious");
}

TEST_F(NativeServicesE2eTest, DisruptiveOperationAnsweredRefusedAndSilent) {
  StartOnline();
  // A status of 0 is the only one that gives exit status 0; each verdict below gives 1.
  ExpectRun({"disruptive", "3"}, "disruptive status 0 (OK)\n", 0);
  EXPECT_TRUE(sim_->WaitForOutput("rpc ApplyDisruptiveOperation command=3")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Disruptive operation completed successfully."));

  // The simulator's verdict applies to the calls that follow, which is why each step comes before
  // its ExpectRun.
  SimSteps("rpc disruptive-verdict FAILED_PRECONDITION");
  ExpectRun({"disruptive", "-7"}, "disruptive status 9 (FAILED_PRECONDITION)\n", 1);
  EXPECT_TRUE(sim_->WaitForOutput("rpc ApplyDisruptiveOperation command=-7")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput(
      "Disruptive operation rejected by server. Status: FAILED_PRECONDITION"));

  // A code outside the status list is passed on as the modem sent it.
  SimSteps("rpc disruptive-verdict 40");
  ExpectRun({"disruptive", "2"}, "disruptive status 40 (?)\n", 1);

  // An RPC-level failure rather than a verdict, yet the client gets it in the same status form.
  SimSteps("rpc answer ApplyDisruptiveOperation UNAVAILABLE");
  ExpectRun({"disruptive", "1"}, "disruptive status 14 (UNAVAILABLE)\n", 1);

  SimSteps("rpc answer ApplyDisruptiveOperation silent");
  const auto start = steady_clock::now();
  // The modem never answers, so only the daemon's own wait of kDisruptiveWaitMs ends the call.
  ExpectRun({"disruptive", "1"}, "disruptive status 4 (DEADLINE_EXCEEDED)\n", 1);
  // Proves that the daemon waited for its full configured time before giving up; for example, 2000
  // ms here.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(std::stoi(kDisruptiveWaitMs)));
  EXPECT_TRUE(daemon_->WaitForOutput("Disruptive operation failed. Status: DEADLINE_EXCEEDED"));
}

// While one client's call waits on a silent modem (a disruptive operation) or a silent AT server,
// the daemon's second binder thread serves everyone else: a UMI command, a meta call and an
// asynchronous pw_rpc call all return while the waiting call still waits. Their times, idle and
// busy, go to the test's output.
class BusyDaemonE2eTest : public NativeServicesE2eTest {
 protected:
  // This runs after the base constructor and overwrites its 2000 ms with 60000.
  BusyDaemonE2eTest() {
    // Longer than the test: the waiting call is still waiting when the test ends.
    setenv("CORVANE_DISRUPTIVE_OPERATION_WAIT_MS", "60000", 1);
    // Each test gets a free port for the AT server.
    setenv("CORVANE_AT_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
  }
  // The base destructor unsets the other two variables.
  ~BusyDaemonE2eTest() override { unsetenv("CORVANE_AT_PORT"); }

  // Times each call and prints the time; when a waiting client is given, checks after each call
  // that it has not ended, which shows that the call was served while the other still waited.
  void RunOthers(const char* when, Process* waiting) {
    const std::vector<std::vector<std::string>> others = {
        {"umi", "state"}, {"version"}, {"rpc", "async", "7", "51ddd8d6", "ebbe179a"}};
    for (const auto& args : others) {
      const auto start = steady_clock::now();
      const RunResult run = RunBinderClient(args);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
      std::printf("%s %s: %lld ms\n", args[0].c_str(), when, static_cast<long long>(ms.count()));
      EXPECT_EQ(run.exit_status, 0) << when << " " << args[0] << ": " << run.output;
      // A null pointer gives the idle baseline, with nothing waiting.
      if (waiting != nullptr) {
        EXPECT_TRUE(waiting->IsRunning()) << when << " " << args[0];
      }
    }
  }
};

TEST_F(BusyDaemonE2eTest, OthersAreServedDuringASilentDisruptiveOperation) {
  StartOnline();
  RunOthers("idle", nullptr);
  SimSteps("rpc answer ApplyDisruptiveOperation silent");
  auto disruptive = StartBinderClient({"disruptive", "5"});
  // The call is known to be pending at the modem before the others start, so they truly overlap
  // it.
  ASSERT_TRUE(sim_->WaitForOutput("rpc ApplyDisruptiveOperation command=5")) << sim_->Output();
  RunOthers("during a silent disruptive operation", disruptive.get());
}

// The idle baseline comes first, so the two sets of printed times can be compared.
TEST_F(BusyDaemonE2eTest, OthersAreServedDuringASilentAtCommand) {
  StartOnline();
  RunOthers("idle", nullptr);
  SimSteps("at:silent");
  // Steps are taken in order: once this frame is out, the AT server is silent.
  SimSteps("rpc frame 08011084011dd6d8dd51259a17beeb387e");
  // Waiting for the simulator's report means the silence is in force before the AT client starts.
  ASSERT_TRUE(sim_->WaitForOutput("rpc sent frame")) << sim_->Output();
  auto at = StartBinderClient({"at", "AT"});
  // The daemon has sent the command, so the AT call is now blocked on the silent server.
  ASSERT_TRUE(daemon_->WaitForOutput("Sending AT command: AT")) << daemon_->Output();
  RunOthers("during a silent AT command", at.get());
}

TEST_F(NativeServicesE2eTest, RoutesExperimentationUmiAndAtCommand) {
  StartOnline();
  // With no reply set, the payload that comes back equals the one sent.
  ExpectRun({"sync", "1", "0a03616263"}, "route 1 payload 0a03616263\n", 0);
  EXPECT_TRUE(sim_->WaitForOutput("rpc Experiment payload=0a03616263")) << sim_->Output();
  // Sets the payload the simulator returns for the next Experiment call.
  SimSteps("rpc experiment-reply 0801");
  ExpectRun({"sync", "1", "00"}, "route 1 payload 0801\n", 0);
  SimSteps("rpc answer Experiment NOT_FOUND");
  // A NOT_FOUND from the modem reaches the binder client as BAD_VALUE (-22).
  ExpectRun({"sync", "1", "00"}, "status -22 (BAD_VALUE)\n", 1);
  SimSteps("rpc answer Experiment silent");
  // A silent modem ends in TIMED_OUT (-110), not in a status from the modem.
  ExpectRun({"sync", "1", "00"}, "status -110 (TIMED_OUT)\n", 1);

  const RunResult umi = RunBinderClient({"umi", "state"});
  EXPECT_EQ(umi.exit_status, 0) << umi.output;
  // Only the prefix is checked, because the text after "Modem State: " depends on the state at the
  // time.
  EXPECT_NE(umi.output.find("result 0\ndata Modem State: "), std::string::npos) << umi.output;
  // An unknown command is NOT_FOUND, a binder BAD_VALUE.
  ExpectRun({"umi", "no_such_command"}, "status -22 (BAD_VALUE)\n", 1);

  // Not a protobuf message.
  ExpectRun({"sync", "4", "ffff"}, "status -2147483648 (UNKNOWN_ERROR)\n", 1);
  // The UNKNOWN_ERROR above goes with this parse failure in the daemon.
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to parse AtCommandRequest from buffer"));
}

// While the modem is offline, both the AT command and the raw route 4 call succeed with exit
// status 0, and both carry the offline line as their answer.
TEST_F(NativeServicesE2eTest, AtCommandWhileTheModemIsOffline) {
  StartSim("offline");
  StartDaemon();
  WaitForBinderService();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"));
  ExpectRun({"at", "AT"}, "line Modem is offline!\n", 0);
  // The envelope as it comes back: {1: 4, 2: {1: "Modem is offline!"}}.
  ExpectRun({"sync", "4", "0a024154"}, "route 4 payload 0a114d6f64656d206973206f66666c696e6521\n",
            0);
}

}  // namespace
}  // namespace corvane::e2e
