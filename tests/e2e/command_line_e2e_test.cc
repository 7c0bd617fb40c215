// The command line of the real corvane_platform: its grammar and exit statuses, the one server per
// root rule with its pid file, and the signals that make the daemon issue its named requests.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

class CommandLineTest : public E2eTest {
 protected:
  // The simulator and a daemon that has finished its start (its pid file is written last).
  void StartServing(const std::vector<std::string>& sim_args = {}) {
    StartOnlineSystem(sim_args);
    ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid()))) << daemon_->Output();
  }
};

// ---- grammar and exit statuses ------------------------------------------------------------------

struct GrammarCase {
  const char* name;
  std::vector<std::string> args;
  int exit_status;
  const char* output;  // expected somewhere in the output, or nullptr
};

class GrammarE2eTest : public CommandLineTest, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(GrammarE2eTest, ExitStatus) {
  const GrammarCase& c = GetParam();
  RunResult run = RunClient(c.args);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
  if (c.output != nullptr) {
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrammarE2eTest,
    ::testing::Values(
        GrammarCase{"NoArguments", {}, 0, "CLI command finished successfully."},
        GrammarCase{"ShortHelp", {"-h"}, 0, "Send modem stat request to modem"},
        GrammarCase{"LongHelp", {"--help"}, 0, "Usage: corvane_platform"},
        GrammarCase{"HelpSubcommand", {"help"}, 0, "mipc quick command"},
        GrammarCase{"HelpOfSubcommand", {"help", "raw"}, 0, "mipc raw data as a string"},
        GrammarCase{"SubcommandHelp", {"test", "--help"}, 0, "Timeout in seconds for the command"},
        GrammarCase{"WaitOnlineNotANumber", {"--wait-online", "x"}, 2, nullptr},
        GrammarCase{"TestWithoutCommand", {"test", "-a", "set"}, 2, "--command is required"},
        GrammarCase{"MipcWithoutSimId", {"mipc", "12"}, 2, "SIM_ID"},
        GrammarCase{"RawWithBothInputs", {"raw", "abc", "--file", "f"}, 2, nullptr},
        GrammarCase{"RawWithoutInput", {"raw"}, 2, nullptr},
        GrammarCase{"TimeoutNotANumber", {"umi", "-c", "state", "-t", "soon"}, 2, nullptr},
        GrammarCase{"UnknownFlag", {"--bogus"}, 2, nullptr},
        GrammarCase{"UnknownSubcommand", {"bogus"}, 2, nullptr},
        GrammarCase{"ArgumentNotUtf8", {"test", "-c", "\xff"}, 1, "parse_args failed!"},
        // Queries report their own failure but do not fail the command.
        GrammarCase{"StateWithoutDaemon",
                    {"--state", "--versions", "--wait-online"},
                    0,
                    "CLI command finished successfully."},
        // A UMI command that cannot be sent fails the command.
        GrammarCase{
            "MtiCommandWithoutDaemon", {"test", "-c", "atcmd"}, 1, "Fail to process MTI command"},
        GrammarCase{"UnreadableParameterFile",
                    {"umi", "-c", "x", "-f", "/no/such/file"},
                    1,
                    "Failed to read file: No such file or directory (os error 2)"}),
    corvane::testing::RowName());

TEST_F(CommandLineTest, SignalFlagsCombineWithServerStart) {
  StartSim("offline");
  StartDaemon({"-m", "-e"});
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid()))) << daemon_->Output();
  // No daemon was running to signal; the server then started.
  EXPECT_EQ(
      daemon_->CountOutput("LOG(4) -> Failed to get pid: No such file or directory (os error 2)"),
      2)
      << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Start modem state monitoring")) << daemon_->Output();
  EXPECT_TRUE(daemon_->IsRunning());
}

// Started by hand in an empty root, the daemon finds the directories a device has once the
// simulator has started there; the simulator's usage errors name the argument and its value.
TEST_F(CommandLineTest, SimulatorPreparesTheRootAndNamesBadArguments) {
  std::filesystem::remove_all(root_.Path("/data"));
  RunResult daemon_alone = RunClient({"--server"});
  EXPECT_EQ(daemon_alone.exit_status, 255) << daemon_alone.output;
  EXPECT_NE(daemon_alone.output.find("Fail to lock /data/vendor/radio/corvane_platform_pid.lock"),
            std::string::npos)
      << daemon_alone.output;

  struct BadArguments {
    std::vector<std::string> args;
    const char* message;
  };
  const BadArguments cases[] = {
      {{"--boot", "crash,bogus"}, "--boot crash,bogus: unknown step: bogus"},
      {{"--rpc-capability", "maybe"}, "--rpc-capability maybe: "},
      {{"--boot"}, "--boot needs a value"},
      {{"--metrics-interval", "-5"}, "--metrics-interval: milliseconds, 0 or more"},
      {{"--bogus"}, "unknown argument: --bogus"},
  };
  int run = 0;
  for (const BadArguments& c : cases) {
    std::unique_ptr<Process> sim =
        Process::Start(ModemSimPath(), c.args, root_.Path("/bad" + std::to_string(++run) + ".log"));
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->Wait(kDefaultWait), 2) << sim->Output();
    EXPECT_NE(sim->Output().find(c.message), std::string::npos) << sim->Output();
  }

  StartSim("offline");
  for (const char* dir : {"/data/vendor/radio", "/data/vendor/radio/extended_logs",
                          "/data/vendor/modem_stat", "/dev/__properties__"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root_.Path(dir))) << dir;
  }
  StartDaemon();
  EXPECT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid()))) << daemon_->Output();
}

// Each control line goes to the part of the modem it begins with; the lines a part cannot run are
// named as refused, the ones it only reports on are not.
TEST_F(CommandLineTest, SimulatorNamesTheControlLinesItRefuses) {
  StartSim("offline");
  struct ControlLine {
    const char* line;
    bool refused;
  };
  const ControlLine cases[] = {
      {"bogus", true},         {"legacy bogus", true}, {"rpc bogus", true},
      {"metrics bogus", true}, {"fileop bogus", true}, {"online,wait:bogus", true},
      {"at:bogus", false},     {"uecap bogus", false}, {"event bogus", false},
      {"uart bogus", false},   {"wait:1", false},
  };
  for (const ControlLine& c : cases) SimSteps(c.line);
  // Lines are run in order: once the last one is refused, every one before it has been run.
  SimSteps("last-bogus");
  ASSERT_TRUE(sim_->WaitForOutput("refused control line: last-bogus")) << sim_->Output();
  const std::string output = sim_->Output();
  for (const ControlLine& c : cases) {
    EXPECT_EQ(
        output.find("refused control line: " + std::string(c.line) + "\n") != std::string::npos,
        c.refused)
        << c.line << "\n"
        << output;
  }
}

// ---- one server per root ------------------------------------------------------------------------

TEST_F(CommandLineTest, SecondServerIsRefusedWhileTheFirstLives) {
  StartServing();
  const std::string pid = std::to_string(daemon_->pid());
  RunResult second = RunClient({"--server"});
  EXPECT_EQ(second.exit_status, 255) << second.output;
  EXPECT_NE(second.output.find("Main thread is already running! pid:" + pid + "\n"),
            std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("Could not successfully set up common main. Exiting..."),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("Starting the Corvane Platform server!"), std::string::npos);
  EXPECT_EQ(ReadFile(kPidFile), pid);
  EXPECT_TRUE(daemon_->IsRunning());
}

// Started at the same instant, two servers end as one daemon: the other names it and exits with
// -1. Before the daemon lock both ran, and the second took over the UMI socket.
TEST_F(CommandLineTest, TwoServersStartedTogetherEndAsOneDaemon) {
  StartSim("offline");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<Process> first = Process::Start(
        PlatformPath(), {"--server"}, root_.Path("/first" + std::to_string(round) + ".log"));
    std::unique_ptr<Process> second = Process::Start(
        PlatformPath(), {"--server"}, root_.Path("/second" + std::to_string(round) + ".log"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One of them ends at once; the other is the daemon.
    std::optional<int> first_end;
    std::optional<int> second_end;
    for (int i = 0; i < 200 && !first_end && !second_end; ++i) {
      first_end = first->Wait(milliseconds(25));
      if (!first_end) second_end = second->Wait(milliseconds(25));
    }
    ASSERT_TRUE(first_end.has_value() != second_end.has_value()) << first->Output() << "\n---\n"
                                                                 << second->Output();
    Process& loser = first_end ? *first : *second;
    Process& winner = first_end ? *second : *first;
    EXPECT_EQ(first_end ? *first_end : *second_end, 255) << loser.Output();
    EXPECT_NE(loser.Output().find(
                  "Main thread is already running! pid:" + std::to_string(winner.pid()) + "\n"),
              std::string::npos)
        << loser.Output();
    EXPECT_EQ(loser.Output().find("Starting the Corvane Platform server!"), std::string::npos);
    ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(winner.pid()))) << winner.Output();
    EXPECT_FALSE(winner.Wait(milliseconds(200)).has_value()) << winner.Output();
    winner.Signal(SIGKILL);
    winner.Wait(kDefaultWait);
  }
}

// What a pid file can hold once its daemon is gone: the pid of an ended process, the pid now used
// by another program, or something that is no pid at all. None of them may block the start or be
// signalled.
enum class Stale { kEndedProcess, kOtherProgram, kZero, kNegative, kGarbage };

class StalePidFileTest : public CommandLineTest, public ::testing::WithParamInterface<Stale> {};

TEST_P(StalePidFileTest, ServerStartsAndRewritesThePidFile) {
  std::unique_ptr<Process> other;
  std::string content;
  switch (GetParam()) {
    case Stale::kEndedProcess: {
      const pid_t ended = fork();
      if (ended == 0) _exit(0);
      waitpid(ended, nullptr, 0);
      content = std::to_string(ended);
      break;
    }
    case Stale::kOtherProgram:
      other = Process::Start("/bin/sleep", {"60"}, root_.Path("/sleep.log"));
      ASSERT_NE(other, nullptr);
      content = std::to_string(other->pid());
      break;
    case Stale::kZero:
      content = "0";
      break;
    case Stale::kNegative:
      content = "-1";
      break;
    case Stale::kGarbage:
      content = "not a pid\n";
      break;
  }
  root_.WriteFile(kPidFile, content);

  StartSim("offline");
  StartDaemon();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid()))) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Starting the Corvane Platform server!")) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("already running"), 0);
  EXPECT_TRUE(daemon_->IsRunning());
  if (other != nullptr) {
    EXPECT_TRUE(other->IsRunning());
  }

  // The rewritten file now points at the new daemon.
  RunResult second = RunClient({"--server"});
  EXPECT_EQ(second.exit_status, 255) << second.output;
}

std::string StaleName(const ::testing::TestParamInfo<Stale>& info) {
  constexpr const char* kNames[] = {"EndedProcess", "OtherProgram", "Zero", "Negative", "Garbage"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Contents, StalePidFileTest,
                         ::testing::Values(Stale::kEndedProcess, Stale::kOtherProgram, Stale::kZero,
                                           Stale::kNegative, Stale::kGarbage),
                         StaleName);

TEST_F(CommandLineTest, ClientDoesNotSignalAnotherProgramWithTheStalePid) {
  std::unique_ptr<Process> other = Process::Start("/bin/sleep", {"60"}, root_.Path("/sleep.log"));
  ASSERT_NE(other, nullptr);
  root_.WriteFile(kPidFile, std::to_string(other->pid()));
  for (const char* flag : {"--modemstat", "--extendedlog"}) {
    RunResult run = RunClient({flag});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("does not belong to a running corvane_platform"), std::string::npos)
        << run.output;
  }
  EXPECT_TRUE(other->IsRunning());
}

// ---- signals to the daemon ----------------------------------------------------------------------

struct SignalCase {
  const char* name;
  const char* flag;
  int signo;
  const char* sent;
  const char* request;
};

class SignalE2eTest : public CommandLineTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalE2eTest, DaemonIssuesTheNamedRequest) {
  const SignalCase& c = GetParam();
  // A modem without RPC: the legacy link is active, so the client sends every signal.
  StartServing({"--rpc-capability", "unsupported"});
  ASSERT_TRUE(WaitForFile(kActiveHandlerFile, "LEGACY"));

  RunResult run = RunClient({c.flag});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find(c.sent), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("CLI command finished successfully."), std::string::npos);

  const std::string issued =
      "Received signal " + std::to_string(c.signo) + ", sending request: " + c.request;
  EXPECT_TRUE(daemon_->WaitForOutput(issued)) << daemon_->Output();

  // A second signal is served the same way: the daemon goes on.
  RunResult again = RunClient({c.flag});
  EXPECT_EQ(again.exit_status, 0) << again.output;
  EXPECT_TRUE(daemon_->WaitForOutput(issued, 2)) << daemon_->Output();
  EXPECT_TRUE(daemon_->IsRunning());
}

TEST_P(SignalE2eTest, WithoutPidFileTheClientReportsAndSucceeds) {
  const SignalCase& c = GetParam();
  root_.WriteFile(kActiveHandlerFile, "LEGACY");
  RunResult run = RunClient({c.flag});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const size_t failed =
      run.output.find("Failed to get pid: No such file or directory (os error 2)");
  EXPECT_NE(failed, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Looked for the daemon's pid in " + root_.Path(kPidFile), failed),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find(c.sent), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("CLI command finished successfully."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SignalE2eTest,
    ::testing::Values(SignalCase{"ModemStat", "--modemstat", 10,
                                 "Send signal for modemstat request", "ModemStatReport"},
                      SignalCase{"ExtendedLog", "--extendedlog", 12,
                                 "Send signal for extendedlog request", "ExtendedLog"},
                      SignalCase{"TputTest", "--ipctputtest", 28,
                                 "Send signal for tput test request", "TriggerIpcTputTest"}),
    corvane::testing::RowName());

TEST_F(CommandLineTest, TputTestStopsWhenRpcIsActive) {
  StartServing();
  root_.WriteFile(kActiveHandlerFile, "RPC\n");
  RunResult run = RunClient({"-i"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("RPC is enabled on modem\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Send signal for tput test request"), std::string::npos);

  // Only the test request is held back; the others still reach the daemon.
  RunResult modemstat = RunClient({"-m"});
  EXPECT_EQ(modemstat.exit_status, 0) << modemstat.output;
  EXPECT_TRUE(daemon_->WaitForOutput("Received signal 10, sending request: ModemStatReport"))
      << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("TriggerIpcTputTest"), 0) << daemon_->Output();
}

TEST_F(CommandLineTest, TputTestNeedsTheActiveHandlerFile) {
  RunResult run = RunClient({"--ipctputtest"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("Unable to access rpc server config file"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace corvane::e2e
