/*
 * Tests MessageCore against fake servers, a fake state monitor and a fake UART logger, under a
 * temporary root that holds the active handler file. The fixture builds the core lazily on the
 * first Core() call, so each test can set fake flags, the server map, the device status and the
 * feature flag first. The injected options record sleeps instead of waiting, give a device profile
 * or an error, and enable only one feature. Tests drive the core through OnModemStateChanged,
 * Start, Stop, SendServiceRequest and the monitor's hooks, then check the fakes' recorded requests
 * and events, the handler file and the captured log lines.
 */
#include "corvane_platform/core/message_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using android::base::ERROR;
using android::base::INFO;
using std::chrono::milliseconds;
using testing::FakeMonitor;
using testing::FakeServer;
using testing::FakeUartLogger;
using testing::LogCapture;
using Names = std::vector<std::string>;

// The only state that, in these tests, selects a handler and sends the online requests;
// OtherStateTest checks that the other five states do neither.
constexpr ModemStateTypeCommon kRpcReady = ModemStateTypeCommon::RPC_READY;

class MessageCoreTest : public ::testing::Test {
 protected:
  MessageCoreTest() {
    // The handler file's folder must exist for the file to be written;
    // UnwritableActiveFileIsIgnored removes it to test the other case, and the fork step counts
    // the entries in it.
    root_.MakeDirs("/data/vendor/radio");
    // Each type starts with one fake; tests that need other lists replace or erase entries, mostly
    // before the first Core() call.
    servers_[MessageServerType::LEGACY] = {&legacy_};
    servers_[MessageServerType::RPC] = {&rpc_};
  }

  MessageCore& Core() {
    // Built on first use, so settings made earlier in a test are in place when the constructor
    // runs.
    if (!core_) {
      MessageCoreOptions options;
      // Records each wait instead of blocking, so a readiness timeout finishes at once and its
      // polls can be counted.
      options.sleep = [this](milliseconds d) { sleeps_.push_back(d); };
      // PW_TRY returns device_status_ unchanged when it is not OK, which drives the "Failed to get
      // the device info" path; otherwise the profile name shows up as "Device info: TestPhone".
      options.get_device_info = [this]() -> pw::Result<DeviceProfile> {
        PW_TRY(device_status_);
        DeviceProfile profile;
        profile.name = "TestPhone";
        return profile;
      };
      // Reads debug_policy_ at each call, so setting it after the core exists still takes effect,
      // as DebugPolicyOnlyWhenTheFeatureIsEnabled relies on.
      options.is_feature_enabled = [this](Feature f) {
        return f == Feature::DEBUG_POLICY && debug_policy_;
      };
      core_ = std::make_unique<MessageCore>(&monitor_, servers_, queue_, &uart_, options);
    }
    return *core_;
  }

  // Holds "RPC" or "LEGACY" after a selection.
  std::string ActiveFile() const { return root_.ReadFile(kActiveHandlerFile); }

  corvane::testing::TempRoot root_;
  // Installed before any core exists, so lines logged from construction on are captured.
  LogCapture logs_;
  std::vector<std::string> events_;
  // Both fakes append to the same events_ list with their name as prefix, which gives one order
  // for start, stop, resource and session calls across servers.
  FakeServer legacy_{"KestoLegacy", &events_};
  FakeServer rpc_{"Ossel", &events_};
  FakeMonitor monitor_;
  FakeUartLogger uart_;
  MessageServerMap servers_;
  CommandQueue queue_;
  std::vector<milliseconds> sleeps_;
  pw::Status device_status_ = pw::OkStatus();
  bool debug_policy_ = false;
  // Declared last, so it is destroyed first and the core stops the servers while the fakes,
  // monitor and queue still exist.
  std::unique_ptr<MessageCore> core_;
};

// Sent in this order to the active type's servers after RPC_READY; DebugPolicy is added at the end
// only when that feature is on.
const Names kOnlineRequests = {"ModemStatEnable", "UserspaceLogEnable", "ConfigureGnssCoex"};

TEST_F(MessageCoreTest, RpcReadyPicksRpcWhenCapableAndLegacyWhenNot) {
  rpc_.capable = true;
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(ActiveFile(), "RPC");
  EXPECT_EQ(Core().GetActiveHandlerType(), MessageServerType::RPC);
  EXPECT_TRUE(logs_.Has(INFO, "Set active handler to Rpc!"));
  EXPECT_EQ(rpc_.request_names(), kOnlineRequests);
  EXPECT_TRUE(legacy_.request_names().empty());

  rpc_.capable = false;
  // Clearing keeps the second selection's requests apart from the first.
  rpc_.ClearRequests();
  // A second RPC_READY asks about capability again and overwrites the file with the new choice.
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(ActiveFile(), "LEGACY");
  EXPECT_TRUE(logs_.Has(INFO, "Set active handler to Legacy!"));
  EXPECT_EQ(legacy_.request_names(), kOnlineRequests);
  EXPECT_TRUE(rpc_.request_names().empty());

  legacy_.ClearRequests();
  // The fake answers by request name; the request goes only to the now active legacy server,
  // together with its payload.
  legacy_.answers["ModemStatReport"] = pw::OkStatus();
  EXPECT_EQ(Core().SendServiceRequest("ModemStatReport", "p"), pw::OkStatus());
  EXPECT_EQ(legacy_.requests(),
            (std::vector<std::pair<std::string, std::string>>{{"ModemStatReport", "p"}}));
}

TEST_F(MessageCoreTest, ActiveTypeStartsAsLegacyAndStaysUntilRpcReady) {
  EXPECT_EQ(Core().GetActiveHandlerType(), MessageServerType::LEGACY);
  rpc_.capable = true;
  Core().OnModemStateChanged(kRpcReady);
  // Leaving RPC_READY does not reset the choice; only a later RPC_READY changes it.
  Core().OnModemStateChanged(ModemStateTypeCommon::OFFLINE);
  EXPECT_EQ(Core().GetActiveHandlerType(), MessageServerType::RPC);
}

TEST_F(MessageCoreTest, ALinkAtTheActiveHandlerFileIsNotWrittenThrough) {
  root_.WriteFile("/data/victim", "precious");
  ASSERT_EQ(chmod(root_.Path("/data/victim").c_str(), 0600), 0);
  // The handler file is a symbolic link to a 0600 file; the selection must still succeed while the
  // target keeps its text and its mode.
  ASSERT_EQ(symlink(root_.Path("/data/victim").c_str(), root_.Path(kActiveHandlerFile).c_str()), 0);
  rpc_.capable = true;
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(Core().GetActiveHandlerType(), MessageServerType::RPC);
  EXPECT_EQ(root_.ReadFile("/data/victim"), "precious");
  struct stat st {};
  ASSERT_EQ(stat(root_.Path("/data/victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The file is replaced whole: a first file gets 0666 under the umask, a later one the mode the
// file had, with no warning, and a disk with no room (a file size limit of 0) keeps the old
// verdict and leaves no temporary file.
TEST_F(MessageCoreTest, TheActiveHandlerFileIsReplacedWholeKeepingItsMode) {
  // With umask 027 a new file asked for as 0666 ends up as 0666 & ~027 = 0640, which the check
  // below expects; the old mask is restored at once.
  const mode_t old_mask = umask(027);
  rpc_.capable = true;
  Core().OnModemStateChanged(kRpcReady);
  umask(old_mask);
  struct stat first {};
  ASSERT_EQ(stat(root_.Path(kActiveHandlerFile).c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0640u);

  // 0604 differs from the 0640 the umask gives, so the second file carrying 0604 shows the mode is
  // copied from the old file; the new inode shows the file was replaced.
  ASSERT_EQ(chmod(root_.Path(kActiveHandlerFile).c_str(), 0604), 0);
  rpc_.capable = false;
  Core().OnModemStateChanged(kRpcReady);
  struct stat second {};
  ASSERT_EQ(stat(root_.Path(kActiveHandlerFile).c_str(), &second), 0);
  EXPECT_EQ(ActiveFile(), "LEGACY");
  EXPECT_EQ(second.st_mode & 07777, 0604u);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_FALSE(logs_.Has(android::base::WARNING, "Cannot set mode"));

  rpc_.capable = true;
  // Constructs the core in the parent, so the child inherits it rather than building its own.
  Core();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The zero size limit is set only in the child, so the test process can still write; if it
    // cannot be set, the exit code 1 fails the check below.
    if (!corvane::testing::LimitFileSize(0)) _exit(1);
    Core().OnModemStateChanged(kRpcReady);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must exit normally with 0; afterwards the file must still say LEGACY and the folder
  // must hold only that one file, with no temporary left behind.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ActiveFile(), "LEGACY");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path("/data/vendor/radio")),
                          std::filesystem::directory_iterator()),
            1);
}

// Runs once for every state except RPC_READY.
class OtherStateTest : public MessageCoreTest,
                       public ::testing::WithParamInterface<ModemStateTypeCommon> {};

TEST_P(OtherStateTest, OnlyReachesTheUartLogger) {
  rpc_.capable = true;
  Core().OnModemStateChanged(GetParam());
  EXPECT_EQ(uart_.states, std::vector<ModemStateTypeCommon>{GetParam()});
  EXPECT_TRUE(legacy_.request_names().empty());
  EXPECT_TRUE(rpc_.request_names().empty());
  // Zero capability checks and readiness queries show that no selection and no wait took place for
  // these states.
  EXPECT_EQ(rpc_.capability_checks, 0);
  EXPECT_EQ(rpc_.ready_queries.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.Path(kActiveHandlerFile)));
}

INSTANTIATE_TEST_SUITE_P(States, OtherStateTest,
                         ::testing::Values(ModemStateTypeCommon::INVALID,
                                           ModemStateTypeCommon::OFFLINE,
                                           ModemStateTypeCommon::CRASH,
                                           ModemStateTypeCommon::BOOTING,
                                           ModemStateTypeCommon::ONLINE),
                         [](const auto& info) { return testing::StateName(info.param); });

TEST_F(MessageCoreTest, UnsupportedUartLoggerIsLeftAlone) {
  // With the logger reported unsupported, Start does not start it and state changes are not passed
  // to it.
  uart_.supported = false;
  ASSERT_EQ(Core().Start(), pw::OkStatus());
  Core().OnModemStateChanged(ModemStateTypeCommon::BOOTING);
  EXPECT_EQ(uart_.starts, 0);
  EXPECT_TRUE(uart_.states.empty());
}

TEST_F(MessageCoreTest, ServerNeverReadyWaitsExactlyHundredPollsThenSendsAnyway) {
  // A ready_after of -1 keeps this fake from ever reporting ready.
  legacy_.ready_after = -1;
  Core().OnModemStateChanged(kRpcReady);
  // 100 polls of 100 ms each make the 10000 ms named in the timeout line; the online requests are
  // still sent after it.
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(100, milliseconds(100)));
  EXPECT_TRUE(logs_.Has(ERROR,
                        "Timed out waiting for message servers to be ready after 10000ms. One or "
                        "more servers may not have initialized correctly."));
  EXPECT_TRUE(logs_.Has(ERROR,
                        "Message servers not ready after modem online, proceeding with requests "
                        "anyway. Some initial requests might fail."));
  EXPECT_FALSE(logs_.Has(INFO, "All message servers are ready."));
  EXPECT_EQ(legacy_.request_names(), kOnlineRequests);
}

TEST_F(MessageCoreTest, ReadinessWaitRestartsFromTheFirstServer) {
  rpc_.ready_after = 2;     // ready at the third question
  legacy_.ready_after = 1;  // ready at the second question
  Core().OnModemStateChanged(kRpcReady);
  // Walks: rpc no; rpc no; rpc yes, legacy no; rpc yes, legacy yes.
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_TRUE(logs_.Has(INFO, "All message servers are ready."));
  // The rpc fake is asked on each of the four passes, the legacy fake only on the two where rpc
  // said yes, so each pass asks rpc first and stops at the first server that is not ready.
  EXPECT_EQ(rpc_.ready_queries.load(), 4);
  EXPECT_EQ(legacy_.ready_queries.load(), 2);
}

TEST_F(MessageCoreTest, DebugPolicyOnlyWhenTheFeatureIsEnabled) {
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(legacy_.request_names(), kOnlineRequests);

  legacy_.ClearRequests();
  // Set after the core exists; the next RPC_READY appends DebugPolicy to the online requests.
  debug_policy_ = true;
  Core().OnModemStateChanged(kRpcReady);
  Names expected = kOnlineRequests;
  expected.push_back("DebugPolicy");
  EXPECT_EQ(legacy_.request_names(), expected);
}

struct SendCase {
  const char* name;
  // Each fake answers every request with its entry; the list goes under LEGACY, which is the
  // active type by default.
  std::vector<pw::Status> answers;  // one fake server per entry, all of the active type
  pw::Status expected;
  std::vector<std::string> error_lines;
};

class SendServiceRequestTest : public MessageCoreTest,
                               public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendServiceRequestTest, AsksEveryServerAndCombinesTheAnswers) {
  const SendCase& c = GetParam();
  static constexpr const char* kNames[] = {"First", "Second", "Third"};
  std::vector<std::unique_ptr<FakeServer>> fakes;
  std::vector<MessageServerBase*> list;
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    fakes.push_back(std::make_unique<FakeServer>(kNames[i]));
    fakes.back()->default_answer = c.answers[i];
    list.push_back(fakes.back().get());
  }
  list.push_back(nullptr);  // null entries are skipped
  // Replaces the fixture's legacy list before the core is built.
  servers_[MessageServerType::LEGACY] = list;

  EXPECT_EQ(Core().SendServiceRequest("ExtendedLog", ""), c.expected);
  for (const auto& fake : fakes) EXPECT_EQ(fake->request_names(), Names{"ExtendedLog"});
  std::vector<std::string> errors;
  for (const auto& entry : logs_.entries()) {
    if (entry.severity == ERROR) errors.push_back(entry.message);
  }
  EXPECT_EQ(errors, c.error_lines);
  // The fakes are locals of this body and die before the fixture, so the core must be destroyed
  // now, while the servers it stops still exist.
  core_.reset();  // it stops the fakes on destruction
}

// The cases show the combining rule: any OK answer gives OK, NOT_FOUND answers are not logged and
// lose to any other failure, and the first other failure wins; for NotFound, Unavailable and
// Internal the result is Unavailable, with lines for Second and Third only. When every answer is
// NOT_FOUND, or there is no server, the result is NOT_FOUND with one general line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendServiceRequestTest,
    ::testing::Values(SendCase{"OkThenFailure",
                               {pw::OkStatus(), pw::Status::Internal()},
                               pw::OkStatus(),
                               {"Second failed to send request: ExtendedLog, Error: INTERNAL"}},
                      SendCase{"FailureThenOk",
                               {pw::Status::Unavailable(), pw::OkStatus()},
                               pw::OkStatus(),
                               {"First failed to send request: ExtendedLog, Error: UNAVAILABLE"}},
                      SendCase{"FirstFailureWins",
                               {pw::Status::NotFound(), pw::Status::Unavailable(),
                                pw::Status::Internal()},
                               pw::Status::Unavailable(),
                               {"Second failed to send request: ExtendedLog, Error: UNAVAILABLE",
                                "Third failed to send request: ExtendedLog, Error: INTERNAL"}},
                      SendCase{"NobodyKnowsTheName",
                               {pw::Status::NotFound(), pw::Status::NotFound()},
                               pw::Status::NotFound(),
                               {"Failed to send service request: ExtendedLog, Error: NOT_FOUND"}},
                      SendCase{"EmptyList",
                               {},
                               pw::Status::NotFound(),
                               {"Failed to send service request: ExtendedLog, Error: NOT_FOUND"}}),
    corvane::testing::RowName());

TEST_F(MessageCoreTest, ActiveTypeWithoutServersIsAFailedPrecondition) {
  // With no list for the active type, the request fails as a precondition and names the type and
  // request in the log.
  servers_.erase(MessageServerType::LEGACY);
  EXPECT_EQ(Core().SendServiceRequest("ModemStatReport", ""), pw::Status::FailedPrecondition());
  EXPECT_TRUE(
      logs_.Has(ERROR, "Active handler (LEGACY) is not registered! Request: ModemStatReport"));
}

TEST_F(MessageCoreTest, NoRpcEntryMeansLegacy) {
  // With no RPC entry, RPC_READY falls back to legacy even though no capability could be asked.
  servers_.erase(MessageServerType::RPC);
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(ActiveFile(), "LEGACY");
}

// Start and stop both go rpc first, then legacy, for either insertion order of the map.
TEST_F(MessageCoreTest, RpcIsStartedBeforeLegacyWhateverTheMapOrder) {
  for (bool legacy_first : {true, false}) {
    events_.clear();
    MessageServerMap map;
    if (legacy_first) {
      map[MessageServerType::LEGACY] = {&legacy_};
      map[MessageServerType::RPC] = {&rpc_};
    } else {
      map[MessageServerType::RPC] = {&rpc_};
      map[MessageServerType::LEGACY] = {&legacy_};
    }
    {
      MessageCoreOptions options;
      options.get_device_info = [] { return pw::Result<DeviceProfile>(DeviceProfile{}); };
      // Built without a UART logger and with only a device info function; Start must still succeed
      // and the destructor must stop both servers.
      MessageCore core(&monitor_, map, queue_, nullptr, options);
      ASSERT_EQ(core.Start(), pw::OkStatus());
    }  // the destructor stops
    EXPECT_EQ(events_,
              (Names{"Ossel:start", "KestoLegacy:start", "Ossel:stop", "KestoLegacy:stop"}))
        << "legacy inserted first: " << legacy_first;
  }
}

TEST_F(MessageCoreTest, StartLogsDeviceAndServerFailuresAndGoesOn) {
  rpc_.start_status = pw::Status::Unavailable();
  uart_.start_status = pw::Status::Unimplemented();
  // Failures to start a server or the UART logger are logged but still give OK, and legacy is
  // started after rpc failed.
  EXPECT_EQ(Core().Start(), pw::OkStatus());
  EXPECT_TRUE(logs_.Has(INFO, "Device info: TestPhone"));
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to start UART logger, not supported!"));
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to start message server: Ossel"));
  EXPECT_EQ(events_, (Names{"Ossel:start", "KestoLegacy:start"}));
  EXPECT_EQ(monitor_.starts, 1);
}

TEST_F(MessageCoreTest, MissingDeviceInfoIsLogged) {
  device_status_ = pw::Status::NotFound();
  EXPECT_EQ(Core().Start(), pw::OkStatus());
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to get the device info from cdt!"));
}

TEST_F(MessageCoreTest, FailedMonitorStartStartsNoServer) {
  monitor_.start_status = pw::Status::Internal();
  // A monitor start failure is returned as is, and no server is started after it.
  EXPECT_EQ(Core().Start(), pw::Status::Internal());
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to start modem state monitor thread."));
  EXPECT_TRUE(events_.empty());
}

TEST_F(MessageCoreTest, StopStopsUartMonitorAndServers) {
  monitor_.stop_status = pw::Status::Internal();
  legacy_.stop_status = pw::Status::Internal();
  // Stop returns OK even when the monitor and a server fail to stop; each failure is logged.
  EXPECT_EQ(Core().Stop(), pw::OkStatus());
  EXPECT_EQ(uart_.stops, 1);
  EXPECT_EQ(monitor_.stops, 1);
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to stop State Monitor!"));
  EXPECT_TRUE(logs_.Has(ERROR, "Failed to stop message server: KestoLegacy"));
}

TEST_F(MessageCoreTest, MonitorHooksReachTheCore) {
  // Building the core hands its hooks to the monitor fake, which keeps them for the lines below.
  Core();
  const StateMonitorCommandHandler& hooks = monitor_.command_handler();
  ASSERT_TRUE(hooks.start_message_server && hooks.stop_message_server &&
              hooks.on_modem_state_changed && hooks.on_resource_ready);
  hooks.start_message_server();
  hooks.stop_message_server();
  hooks.on_resource_ready("efs");
  EXPECT_EQ(events_, (Names{"Ossel:start", "KestoLegacy:start", "Ossel:stop", "KestoLegacy:stop",
                            "Ossel:resource:efs", "KestoLegacy:resource:efs"}));

  // A change delivered through the monitor reaches OnModemStateChanged.
  rpc_.capable = true;
  // Delivered through the monitor's listeners with old state ONLINE and new state RPC_READY, which
  // is expected to reach the core's selection.
  monitor_.NotifyModemStateListeners(ModemStateTypeCommon::ONLINE, kRpcReady);
  EXPECT_EQ(ActiveFile(), "RPC");
}

// Every departure from online ends, on each server, what the modem opened before it; the count
// is read when the main thread gets to it, so a late notice spares the modem's new session.
TEST_F(MessageCoreTest, LeavingOnlineEndsTheModemsSessionsOnEveryServer) {
  Core();
  using S = ModemStateTypeCommon;
  struct Step {
    S old_state, new_state;
    Names events;
  };
  // Every move into OFFLINE, CRASH or BOOTING ends sessions on both servers, rpc first, passing
  // how often ONLINE has been entered so far: 0 before any, 1 after the first, 1 again for CRASH
  // to BOOTING, 2 after the second; moves into ONLINE or RPC_READY end none.
  const Step steps[] = {
      {S::INVALID,
       S::OFFLINE,
       {"Ossel:end sessions before 0", "KestoLegacy:end sessions before 0"}},
      {S::OFFLINE, S::ONLINE, {}},
      {S::ONLINE, S::RPC_READY, {}},
      {S::RPC_READY,
       S::CRASH,
       {"Ossel:end sessions before 1", "KestoLegacy:end sessions before 1"}},
      {S::CRASH, S::BOOTING, {"Ossel:end sessions before 1", "KestoLegacy:end sessions before 1"}},
      {S::BOOTING, S::ONLINE, {}},
      {S::ONLINE, S::OFFLINE, {"Ossel:end sessions before 2", "KestoLegacy:end sessions before 2"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.new_state));
    events_.clear();
    monitor_.HandleModemStateChanged(step.old_state, step.new_state);
    // Keeps only the session-ending events.
    std::erase_if(events_, [](const std::string& e) { return e.find("end sessions") == e.npos; });
    EXPECT_EQ(events_, step.events);
  }
  // The core keeps the last count it passed, here 2.
  EXPECT_EQ(Core().ModemSessionsEnded(), 2u);
}

TEST_F(MessageCoreTest, QueriesGoToTheMonitorAndTheMap) {
  // The core asks the monitor at each query, so changing the fake's state changes the answer.
  monitor_.state = ModemStateTypeCommon::ONLINE;
  EXPECT_TRUE(Core().IsModemOnline());
  EXPECT_EQ(Core().GetModemState(), ModemStateTypeCommon::ONLINE);
  monitor_.state = ModemStateTypeCommon::BOOTING;
  EXPECT_FALSE(Core().IsModemOnline());

  pw::Result<const std::vector<MessageServerBase*>*> list =
      Core().GetServerList(MessageServerType::RPC);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(**list, std::vector<MessageServerBase*>{&rpc_});
  // Erased after the core exists; the test expects the lookup to see it and report NotFound.
  servers_.erase(MessageServerType::LEGACY);
  EXPECT_EQ(Core().GetServerList(MessageServerType::LEGACY).status(), pw::Status::NotFound());
  EXPECT_EQ(&Core().GetCommandQueue(), &queue_);
}

TEST_F(MessageCoreTest, UnwritableActiveFileIsIgnored) {
  // With the folder gone the file cannot be written, yet the selection and the online requests go
  // ahead.
  std::filesystem::remove_all(root_.Path("/data/vendor/radio"));
  rpc_.capable = true;
  Core().OnModemStateChanged(kRpcReady);
  EXPECT_EQ(Core().GetActiveHandlerType(), MessageServerType::RPC);
  EXPECT_EQ(rpc_.request_names(), kOnlineRequests);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
