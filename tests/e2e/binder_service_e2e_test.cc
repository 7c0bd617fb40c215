// The daemon's binder service end to end: the daemon, the simulated modem and
// corvane_binder_client as separate processes. Interface codes, refusals, pw_rpc calls on route 2
// to the modem with their channel ids swapped and restored, time-outs and colliding calls, and
// client callbacks that outlive other clients.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binder_client_fixture.h"

namespace corvane::e2e {
namespace {

// The statistics service's Report method on the modem.
constexpr const char* kStatService = "51ddd8d6";
constexpr const char* kReport = "ebbe179a";

// A RESPONSE for Report on the modem's channel 132 with this call id, as the modem writes it.
std::string LateReportAnswer(uint32_t call_id) {
  char hex[64];
  snprintf(hex, sizeof(hex), "08011084011dd6d8dd51259a17beeb38%02x", call_id);
  return hex;
}

class BinderServiceE2eTest : public BinderClientTest {
 protected:
  BinderServiceE2eTest() { setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1); }
  ~BinderServiceE2eTest() override { unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS"); }

  void SetUp() override {
    StartOnlineSystem({"--rpc-capability", "supported"});
    WaitForBinderService();
  }
};

TEST_F(BinderServiceE2eTest, InterfaceCodesAndRefusals) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"version"}, "version 3\n"},
      {{"hash"}, "hash dd63a7002a3349269efef60b8279e38fa76cf8d1\n"},
      {{"code", "1"}, "status -74 (UNKNOWN_TRANSACTION)\n"},
      {{"code", "6"}, "status -74 (UNKNOWN_TRANSACTION)\n"},
      // sendSyncRequest without its byte array: the parcel cannot be read, nothing is replied.
      {{"code", "2"}, "status -61 (NOT_ENOUGH_DATA)\n"},
      {{"null-callback", "7"}, "status -22 (BAD_VALUE)\n"},
      // An envelope without a route id, and a route the table lacks.
      {{"sync", "0"}, "status -22 (BAD_VALUE)\n"},
      {{"sync", "9", "00"}, "status -22 (BAD_VALUE)\n"},
  };
  for (const auto& [args, output] : cases) {
    const RunResult run = RunBinderClient(args);
    EXPECT_EQ(run.output, output) << args[0];
    EXPECT_EQ(run.exit_status, output.starts_with("status") ? 1 : 0) << args[0];
  }
  EXPECT_TRUE(daemon_->WaitForOutput("Could not find the corresponding version handler."));
}

TEST_F(BinderServiceE2eTest, AUserWhoMayNotReachTheServiceIsToldSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Open the root's folders to everyone, so that only the service socket's own mode decides.
  ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
  const RunResult run = RunAsStranger(CORVANE_BINDER_CLIENT_PATH, {"version"});
  EXPECT_EQ(run.output,
            "corvane_binder_client: permission denied: this user may not reach "
            "com.olvane.norrel.corvane_platform.ICorvanePlatform/default\n");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(BinderServiceE2eTest, PwRpcCallReachesTheModemOnItsChannelAndComesBackOnTheClients) {
  auto client = StartBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "3"});
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->Wait(kDefaultWait), 0) << client->Output();
  // The simulated modem serves its methods on channel 132 only.
  EXPECT_TRUE(sim_->WaitForOutput("rpc Report")) << sim_->Output();
  EXPECT_NE(client->Output().find("packet type=1 channel=6 service=0x51ddd8d6 method=0xebbe179a "
                                  "call_id=3 status=OK"),
            std::string::npos)
      << client->Output();
  // The caller as the kernel tells it: this test's uid and the client's pid.
  EXPECT_TRUE(
      daemon_->WaitForOutput("Caller of AIDL syncRequest: uid=" + std::to_string(getuid()) + "("))
      << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput(", pid=" + std::to_string(client->pid()) + "("))
      << daemon_->Output();
}

TEST_F(BinderServiceE2eTest, SilentModemEndsTheCallAfterASecondAndItsLateAnswerReachesNobody) {
  SimSteps("rpc answer Report silent");
  const auto start = std::chrono::steady_clock::now();
  const RunResult first =
      RunBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "5"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(first.output, "status -110 (TIMED_OUT)\n");
  EXPECT_TRUE(daemon_->WaitForOutput("Timed out waiting for a response.")) << daemon_->Output();

  // The next call on the same channel is pending when the first call's answer comes in late:
  // it must not take it.
  auto second = StartBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "6"});
  ASSERT_TRUE(sim_->WaitForOutput("rpc Report", 2)) << sim_->Output();
  SimSteps("rpc frame " + LateReportAnswer(5));
  ASSERT_TRUE(sim_->WaitForOutput("rpc sent frame")) << sim_->Output();
  ASSERT_EQ(second->Wait(kDefaultWait), 1) << second->Output();
  EXPECT_EQ(second->Output(), "status -110 (TIMED_OUT)\n");
}

TEST_F(BinderServiceE2eTest, ASecondClientWithThePendingCallIdIsRefused) {
  SimSteps("rpc answer Report silent");
  // The first client's call waits for its answer through its callback (synchronous calls are
  // served one after another, so the pending call that collides is an asynchronous one).
  auto first = StartBinderClient(
      {"rpc", "async", "7", kStatService, kReport, "--call-id", "7", "--listen", "10000"});
  ASSERT_TRUE(first->WaitForOutput("sent")) << first->Output();
  ASSERT_TRUE(sim_->WaitForOutput("rpc Report")) << sim_->Output();
  const RunResult second =
      RunBinderClient({"rpc", "sync", "11", kStatService, kReport, "--call-id", "7"});
  EXPECT_EQ(second.output, "status -2147483648 (UNKNOWN_ERROR)\n");
  EXPECT_TRUE(daemon_->WaitForOutput("Unknown error occurred. Status: ALREADY_EXISTS"))
      << daemon_->Output();
  // The second call never reached the modem.
  EXPECT_EQ(sim_->CountOutput("rpc Report"), 1) << sim_->Output();

  SimSteps("rpc frame " + LateReportAnswer(7));
  ASSERT_TRUE(
      first->WaitForOutput("packet type=1 channel=7 service=0x51ddd8d6 method=0xebbe179a "
                           "call_id=7 status=OK"))
      << first->Output();
  EXPECT_EQ(first->Wait(kDefaultWait), 0) << first->Output();
}

// An asynchronous call the modem never answers, then a modem crash and reboot: the key goes with
// the crash, so a client that starts its call ids again is served.
TEST_F(BinderServiceE2eTest, AKeyTheModemCanNoLongerAnswerLocksNobodyOut) {
  SimSteps("rpc answer Report silent");
  const RunResult unanswered =
      RunBinderClient({"rpc", "async", "7", kStatService, kReport, "--call-id", "9"});
  EXPECT_EQ(unanswered.output, "sent\n");
  ASSERT_TRUE(sim_->WaitForOutput("rpc Report")) << sim_->Output();
  // Still pending, and fresh: refused.
  EXPECT_EQ(RunBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "9"}).output,
            "status -2147483648 (UNKNOWN_ERROR)\n");

  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("to CRASH")) << daemon_->Output();
  BootToOnline("CRASH EXIT");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!", 2)) << daemon_->Output();
  SimSteps("rpc answer Report OK");
  const RunResult later =
      RunBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "9"});
  EXPECT_EQ(later.exit_status, 0) << later.output;
  EXPECT_NE(later.output.find("packet type=1 channel=6 service=0x51ddd8d6 method=0xebbe179a "
                              "call_id=9 status=OK"),
            std::string::npos)
      << later.output;
}

// Route 2 with the keys' stale age far beyond the test, so every key planted stays pending, and
// the daemon's freed memory reused at once (no sanitizer quarantine), so its resident size tells.
class RouteKeysE2eTest : public BinderServiceE2eTest {
 protected:
  RouteKeysE2eTest() {
    setenv("CORVANE_ROUTE2_STALE_KEY_MS", "600000", 1);
    // A capability check the modem leaves unanswered stays in flight for the whole test.
    setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "60000", 1);
    const char* asan = getenv("ASAN_OPTIONS");
    asan_options_ = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (asan_options_ + ":quarantine_size_mb=0").c_str(), 1);
  }
  ~RouteKeysE2eTest() override {
    unsetenv("CORVANE_ROUTE2_STALE_KEY_MS");
    setenv("ASAN_OPTIONS", asan_options_.c_str(), 1);
  }

  // Every packet a run sends ends as a call at the modem or as a refusal in the daemon's log.
  int Handled(const char* method) {
    return sim_->CountOutput(std::string("rpc ") + method) +
           daemon_->CountOutput("Unknown error occurred. Status: ALREADY_EXISTS") +
           daemon_->CountOutput("Unknown error occurred. Status: RESOURCE_EXHAUSTED");
  }
  bool WaitUntilHandled(const char* method, int total) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Handled(method) < total && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Handled(method) >= total;
  }
  void Plant(const char* service, const char* method, int first, int count) {
    const RunResult run =
        RunBinderClient({"rpc", "async", "7", service, method, "--call-id", std::to_string(first),
                         "--count", std::to_string(count)});
    EXPECT_EQ(run.output, "sent " + std::to_string(count) + "\n");
  }
  // Runs `requests` modem statistics reports of the daemon's own, each answered before the next
  // is asked for: one still waiting when the test silences the modem would time out, and signals
  // that arrive while the daemon waits are merged into one.
  void DaemonReports(int requests) {
    const int answered = daemon_->CountOutput("ModemStat: Modem statistics report");
    for (int i = 1; i <= requests; ++i) {
      EXPECT_EQ(RunClient({"--modemstat"}).exit_status, 0);
      ASSERT_TRUE(daemon_->WaitForOutput("ModemStat: Modem statistics report", answered + i))
          << daemon_->Output();
    }
  }

  std::string asan_options_;
};

// A client's unanswered calls hold call ids 1 to 600, beyond the daemon's counter: the daemon's
// own Report calls skip them, every one is answered, and nothing of theirs reaches the client's
// callback. Keys beyond the client's uid's share of 1024 are refused, the daemon's memory stays
// where it was, and its calls are still answered.
TEST_F(RouteKeysE2eTest, ClientKeysNeverTakeTheDaemonsOwnAnswers) {
  SimSteps("rpc answer Report silent");
  int total = Handled("Report");
  Plant(kStatService, kReport, 1, 600);
  ASSERT_TRUE(WaitUntilHandled("Report", total + 600)) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("Status: ALREADY_EXISTS"), 0) << daemon_->Output();

  auto listener = StartBinderClient({"listen", "7"});
  ASSERT_TRUE(listener->WaitForOutput("listening on channel 7")) << listener->Output();
  SimSteps("rpc answer Report OK");
  DaemonReports(4);
  EXPECT_EQ(daemon_->CountOutput("ModemStat report request ERROR!!"), 0) << daemon_->Output();

  // Up to the bound (600 are held), then beyond it.
  SimSteps("rpc answer Report silent");
  total = Handled("Report");
  Plant(kStatService, kReport, 1000, 3600);
  ASSERT_TRUE(WaitUntilHandled("Report", total + 3600)) << daemon_->Output();
  const int refused = daemon_->CountOutput("Unknown error occurred. Status: RESOURCE_EXHAUSTED");
  EXPECT_EQ(refused, 3600 - (1024 - 600));
  // Beyond it, in rounds of 10000. A key kept per refused packet would add some 900 kB every
  // round; what refusing costs once (a pool thread's heap, the queue the reader got ahead with)
  // shows in one round only, so the smallest growth from one round to the next tells. Where the
  // sanitizers run, memory is not measured and one round shows the refusals.
  constexpr int kPerRound = 10000;
  const int rounds = kSanitizedBuild ? 1 : 4;
  std::vector<long> resident;
  for (int round = 0; round < rounds; ++round) {
    total = Handled("Report");
    Plant(kStatService, kReport, 5000 + kPerRound * round, kPerRound);
    ASSERT_TRUE(WaitUntilHandled("Report", total + kPerRound)) << daemon_->Output();
    EXPECT_EQ(daemon_->CountOutput("Unknown error occurred. Status: RESOURCE_EXHAUSTED"),
              refused + kPerRound * (round + 1));
    resident.push_back(ReadResidentMemory(daemon_->pid()).now_kb);
  }
  EXPECT_GE(
      daemon_->CountOutput("pending calls of uid 0, its share, none given up on: packet refused"),
      1);
  if (!kSanitizedBuild) {
    long least_growth = LONG_MAX;
    for (size_t i = 1; i < resident.size(); ++i) {
      least_growth = std::min(least_growth, resident[i] - resident[i - 1]);
    }
    EXPECT_LT(least_growth, 512) << "resident kB after each round: "
                                 << ::testing::PrintToString(resident);
  }

  SimSteps("rpc answer Report OK");
  DaemonReports(3);
  EXPECT_EQ(daemon_->CountOutput("ModemStat report request ERROR!!"), 0) << daemon_->Output();
  EXPECT_EQ(listener->Output(), "listening on channel 7\n");
  std::cout << "route 2 keys: resident";
  for (long kb : resident) std::cout << " " << kb;
  std::cout << " kB after each round of " << kPerRound << " refused\n";
}

// One uid plants more unanswered calls than the whole key map holds, as the client re-planting its
// calls would: it holds its 1024 keys and the rest are refused, while a client of another uid has
// every call answered.
TEST_F(RouteKeysE2eTest, OneUidHoldingItsWholeShareLocksNoOtherUidOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Open the root's folders to everyone; the other uid keeps group 0, which the service's socket
  // lets in.
  ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
  SimSteps("rpc answer Report silent");
  const int total = Handled("Report");
  Plant(kStatService, kReport, 1, 4200);
  ASSERT_TRUE(WaitUntilHandled("Report", total + 4200)) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("Unknown error occurred. Status: RESOURCE_EXHAUSTED"),
            4200 - 1024);

  constexpr const char* kEnableModule = "a935501b";
  for (int call_id = 1; call_id <= 6; ++call_id) {
    const RunResult run = RunAsStranger(
        CORVANE_BINDER_CLIENT_PATH,
        {"rpc", "sync", "6", kStatService, kEnableModule, "--call-id", std::to_string(call_id)},
        /*keep_group=*/true);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("call_id=" + std::to_string(call_id) + " status=OK"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(daemon_->CountOutput("Unknown error occurred. Status: RESOURCE_EXHAUSTED"),
            4200 - 1024);
}

// A daemon call in flight (the capability check, waiting for a silent modem): a client packet with
// its key is refused with ALREADY_EXISTS; the other keys of the run are taken.
TEST_F(RouteKeysE2eTest, ClientPacketMatchingADaemonCallInFlightIsRefused) {
  SimSteps("rpc capability silent");
  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("to CRASH")) << daemon_->Output();
  BootToOnline("CRASH EXIT");
  ASSERT_TRUE(sim_->WaitForOutput("rpc Check", 2)) << sim_->Output();
  const int total = Handled("Check");
  constexpr const char* kCapabilityService = "52ad37c9";
  constexpr const char* kCheck = "179f1afd";
  Plant(kCapabilityService, kCheck, 1, 200);
  ASSERT_TRUE(WaitUntilHandled("Check", total + 200)) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("Unknown error occurred. Status: ALREADY_EXISTS"), 1)
      << daemon_->Output();
}

// No binder client, no state listener: the daemon's boot logs no listener notification. The
// first subscription registers one, and the next change is logged.
TEST_F(BinderServiceE2eTest, StateListenersAreNotifiedOnlyOnceAClientSubscribes) {
  EXPECT_EQ(daemon_->CountOutput("Notifying modem state listeners"), 0) << daemon_->Output();
  auto follower = StartBinderClient({"modem-state", "follow", "--channel", "17"});
  ASSERT_TRUE(follower->WaitForOutput("following modem state")) << follower->Output();
  SimSteps("crash");
  EXPECT_TRUE(
      daemon_->WaitForOutput("Notifying modem state listeners, old modem state: 5 new modem "
                             "state: 2"))
      << daemon_->Output();
  EXPECT_TRUE(follower->WaitForOutput("-> 2 (CRASH)")) << follower->Output();
}

// Synchronous calls are served one after another: a second one with the key of a pending one
// waits for it, then goes to the modem and gets its own answer. The modem leaves only the first
// call unanswered, so the answer to the second does not race the daemon's call time-out.
TEST_F(BinderServiceE2eTest, ASecondSynchronousCallWithThePendingKeyWaitsForItsTurn) {
  SimSteps("rpc answer Report silent 1");
  auto first = StartBinderClient({"rpc", "sync", "6", kStatService, kReport, "--call-id", "5"});
  ASSERT_TRUE(sim_->WaitForOutput("rpc Report")) << sim_->Output();
  auto second = StartBinderClient({"rpc", "sync", "11", kStatService, kReport, "--call-id", "5"});
  ASSERT_EQ(first->Wait(kDefaultWait), 1) << first->Output();
  EXPECT_EQ(first->Output(), "status -110 (TIMED_OUT)\n");
  ASSERT_EQ(second->Wait(kDefaultWait), 0) << second->Output();
  EXPECT_EQ(sim_->CountOutput("rpc Report"), 2) << sim_->Output();
  EXPECT_NE(second->Output().find("packet type=1 channel=11 service=0x51ddd8d6 "
                                  "method=0xebbe179a call_id=5 status=OK"),
            std::string::npos)
      << second->Output();
}

// Every client process takes its endpoint file with it when it ends; one that was killed leaves
// its file until the next process registers.
TEST_F(BinderServiceE2eTest, ClientRunsLeaveTheEndpointFolderAsItWas) {
  namespace fs = std::filesystem;
  const fs::path folder = root_.Path("/dev/socket/binder/proc");
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> before = entries();
  ASSERT_FALSE(before.empty());  // the daemon's
  for (int batch = 0; batch < 10; ++batch) {
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(StartBinderClient({"version"}));
    for (auto& client : clients) {
      ASSERT_NE(client, nullptr);
      EXPECT_EQ(client->Wait(kDefaultWait), 0) << client->Output();
    }
  }
  EXPECT_EQ(entries(), before);

  auto killed = StartBinderClient({"listen", "7"});
  ASSERT_TRUE(killed->WaitForOutput("listening on channel 7")) << killed->Output();
  killed->Signal(SIGKILL);
  killed->Wait(kDefaultWait);
  EXPECT_EQ(entries().size(), before.size() + 1);
  EXPECT_EQ(RunBinderClient({"version"}).output, "version 3\n");
  EXPECT_EQ(entries(), before);
}

TEST_F(BinderServiceE2eTest, ACallbackOutlivesAnotherClientsDeath) {
  auto a = StartBinderClient({"listen", "7"});
  ASSERT_TRUE(a->WaitForOutput("listening on channel 7")) << a->Output();
  auto b = StartBinderClient({"listen", "7", "--count", "1"});
  ASSERT_TRUE(b->WaitForOutput("listening on channel 7")) << b->Output();
  a->Signal(SIGKILL);
  a->Wait(kDefaultWait);

  // An asynchronous call on channel 7: the modem's answer goes to B's callback.
  const RunResult call =
      RunBinderClient({"rpc", "async", "7", kStatService, kReport, "--call-id", "9"});
  EXPECT_EQ(call.output, "sent\n");
  ASSERT_TRUE(b->WaitForOutput("callback route 2 payload ")) << b->Output();
  EXPECT_TRUE(
      b->WaitForOutput("packet type=1 channel=7 service=0x51ddd8d6 method=0xebbe179a "
                       "call_id=9 status=OK"))
      << b->Output();
  EXPECT_TRUE(b->WaitForOutput("removed")) << b->Output();
  EXPECT_EQ(b->Wait(kDefaultWait), 0);
}

TEST_F(BinderServiceE2eTest, ADeadClientsCallbackIsRemoved) {
  auto a = StartBinderClient({"listen", "12"});
  ASSERT_TRUE(a->WaitForOutput("listening on channel 12")) << a->Output();
  a->Signal(SIGKILL);
  a->Wait(kDefaultWait);
  // Gone with its death notice, or at the latest with the first answer it cannot take.
  const RunResult call =
      RunBinderClient({"rpc", "async", "12", kStatService, kReport, "--call-id", "4"});
  EXPECT_EQ(call.output, "sent\n");
  EXPECT_TRUE(sim_->WaitForOutput("rpc Report")) << sim_->Output();
  EXPECT_TRUE(
      daemon_->WaitForOutput("Corvane Service Successfully Deregistered Callback on Channel Id 12"))
      << daemon_->Output();
}

}  // namespace
}  // namespace corvane::e2e
