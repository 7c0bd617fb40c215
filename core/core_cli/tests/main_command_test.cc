#include "corvane_platform/core_cli/main_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "cli_test_support.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/main_common.h"
#include "corvane_platform/core_cli/main_command_helper.h"
#include "corvane_testing/log_capture.h"

extern char** environ;

namespace main_command {
namespace {

using norrel_modem::corvane_platform_core::GetMessageCoreInstance;
using norrel_modem::corvane_platform_core::testing::CliFakes;
using norrel_modem::corvane_platform_core::testing::GetCliFakes;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using norrel_modem::corvane_platform_core::testing::MtiCall;
using Args = std::vector<std::string>;

constexpr const char* kConfigFile = "/data/vendor/radio/corvane_platform_config";

// A process to put in the pid file: either a copy of this program (same executable) or another
// program. Killed and reaped on destruction.
class ChildProcess {
 public:
  // A forked copy of this test program; it exits with the number of the first of SIGUSR1,
  // SIGUSR2 and signal 28 that reaches it.
  static ChildProcess SameProgram() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {10, 12, 28}) sigaddset(&set, s);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    const pid_t pid = fork();
    if (pid == 0) {
      int signo = 0;
      sigwait(&set, &signo);
      _exit(signo);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ChildProcess(pid);
  }
  static ChildProcess OtherProgram() {
    pid_t pid = -1;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
    return ChildProcess(pid);
  }

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool alive() const { return kill(pid_, 0) == 0; }
  // The exit status, or -1 when it did not end within the deadline or was killed.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

class MainCommandTest : public ::testing::Test {
 protected:
  MainCommandTest() {
    root_.MakeDirs("/data/vendor/radio");
    CliFakes& fakes = GetCliFakes();
    std::lock_guard lock(fakes.mutex);
    fakes.mti_calls.clear();
    fakes.mti_result = true;
    fakes.monitor.start_status = pw::OkStatus();
  }

  // Runs the command line; returns what it printed on standard output.
  std::string Run(const Args& args, CommandResult* result = nullptr) {
    Args full = {"corvane_platform"};
    full.insert(full.end(), args.begin(), args.end());
    ::testing::internal::CaptureStdout();
    CommandResult r = run_cli_command(full);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (result != nullptr) *result = r;
    return out;
  }

  std::vector<MtiCall> MtiCalls() {
    CliFakes& fakes = GetCliFakes();
    std::lock_guard lock(fakes.mutex);
    return fakes.mti_calls;
  }

  std::string TempFile(const std::string& name, const std::string& contents) {
    const std::string path = root_.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  corvane::testing::TempRoot root_;
  LogCapture logs_;
};

// ---- UMI requests built from the arguments ----------------------------------------------------

struct MtiCase {
  const char* name;
  Args args;  // "{TEXT}" and "{BIN}" stand for files holding "from file" and 0x0a 0xff
  MtiCall expected;
};

class MtiRequestTest : public MainCommandTest, public ::testing::WithParamInterface<MtiCase> {};

TEST_P(MtiRequestTest, SendsTheRequestBuiltFromTheArguments) {
  const std::string text = TempFile("text", "from file");
  const std::string bin = TempFile("bin", std::string("\x0a\xff", 2));
  Args args = GetParam().args;
  for (std::string& a : args) {
    if (a == "{TEXT}") a = text;
    if (a == "{BIN}") a = bin;
  }
  CommandResult result;
  Run(args, &result);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.server);
  EXPECT_EQ(MtiCalls(), std::vector<MtiCall>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MtiRequestTest,
    ::testing::Values(
        MtiCase{"Test",
                {"test", "-c", "atcmd", "-a", "set", "-p", "at"},
                {"atcmd", "set", "at", 10, false}},
        MtiCase{
            "UmiTimeoutQuiet", {"umi", "-c", "state", "-t", "5", "-q"}, {"state", "", "", 5, true}},
        MtiCase{"FileWinsOverParameter",
                {"test", "-c", "atcmd", "-f", "{TEXT}", "-p", "x"},
                {"atcmd", "", "from file", 10, false}},
        MtiCase{"MipcParameter",
                {"mipc", "12", "0", "-p", "a=1"},
                {"mipc", "", "12,0;a=1;", 10, false}},
        MtiCase{"MipcParameterWithSemicolon",
                {"mipc", "12", "0", "-p", "a=1;", "-q"},
                {"mipc", "", "12,0;a=1;", 10, true}},
        MtiCase{"RawString", {"raw", "abc"}, {"raw", "", "abc", 10, false}},
        MtiCase{"RawFileInHex", {"raw", "--file", "{BIN}"}, {"raw", "", "0a ff", 10, false}},
        MtiCase{"State", {"--state"}, {"state", "", "", 10, false}},
        MtiCase{"Versions", {"--versions"}, {"versions", "", "", 10, false}},
        MtiCase{"WaitOnlineDefault", {"--wait-online"}, {"wait_online", "", "", 10, false}},
        MtiCase{"WaitOnlineValue", {"--wait-online", "3"}, {"wait_online", "", "", 3, false}}),
    corvane::testing::RowName());

TEST_F(MainCommandTest, MtiOutcomeDecidesTheResultAndIsReported) {
  std::string out = Run({"test", "-c", "x"});
  EXPECT_EQ(out, "LOG(2) -> MTI command processed successfully\n");

  out = Run({"test", "-c", "x", "-q"});
  EXPECT_EQ(out, "");

  GetCliFakes().mti_result = false;
  CommandResult result;
  out = Run({"umi", "-c", "x", "-q"}, &result);
  EXPECT_EQ(out, "LOG(4) -> Fail to process MTI command\n");
  EXPECT_FALSE(result.ok);

  // The query flags do not change the result.
  Run({"--state", "--versions", "--wait-online"}, &result);
  EXPECT_TRUE(result.ok);
}

TEST_F(MainCommandTest, UnreadableFilesAreNotSent) {
  for (const Args& args :
       {Args{"test", "-c", "x", "-f", "/no/such/file"}, Args{"raw", "--file", "/no/such/file"}}) {
    CommandResult result;
    const std::string out = Run(args, &result);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(out, "LOG(4) -> Failed to read file: No such file or directory (os error 2)\n");
  }
  CommandResult result;
  const std::string bad = TempFile("bad", "\xff\xfe");
  EXPECT_EQ(Run({"test", "-c", "x", "-f", bad}, &result),
            "LOG(4) -> Failed to read file: stream did not contain valid UTF-8\n");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(MtiCalls().empty());
}

TEST_F(MainCommandTest, NoArgumentsSucceedWithoutDoingAnything) {
  CommandResult result;
  EXPECT_EQ(Run({}, &result), "");
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.server);
  EXPECT_TRUE(MtiCalls().empty());
}

// ---- mipc parameter and raw encoding -----------------------------------------------------------

struct MipcCase {
  const char* name;
  std::optional<std::string> parameter;
  std::string input;
  std::optional<std::string> expected;  // nullopt: read failure
};

class MipcParameterTest : public ::testing::TestWithParam<MipcCase> {};

TEST_P(MipcParameterTest, Builds) {
  MipcCommand command;
  command.msg_id = "12";
  command.sim_id = "0";
  command.parameter = GetParam().parameter;
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  pw::Result<std::string> parameter = internal::BuildMipcParameter(command, in, out);
  if (!GetParam().expected.has_value()) {
    EXPECT_FALSE(parameter.ok());
    return;
  }
  ASSERT_TRUE(parameter.ok());
  EXPECT_EQ(*parameter, *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MipcParameterTest,
    ::testing::Values(MipcCase{"Parameter", "a=1", "", "12,0;a=1;"},
                      MipcCase{"ParameterEndingInSemicolon", "a=1;", "", "12,0;a=1;"},
                      MipcCase{"EmptyParameter", "", "", "12,0;;"},
                      MipcCase{"InputClosedAtOnce", std::nullopt, "", "12,0;"},
                      MipcCase{"LinesUntilExit", std::nullopt, "a=1\nb=2  \t\nexit\nc=3\n",
                               "12,0;a=1;b=2;"},
                      MipcCase{"ExitWithTrailingSpace", std::nullopt, "a=1\nexit  \n", "12,0;a=1;"},
                      MipcCase{"LastLineWithoutNewline", std::nullopt, "a=1\nb=2", "12,0;a=1;b=2;"},
                      MipcCase{"NotUtf8", std::nullopt, "a=1\n\xff\n", std::nullopt}),
    corvane::testing::RowName());

TEST(MipcPromptTest, PromptsAndEchoesTheParameterSoFar) {
  MipcCommand command;
  command.msg_id = "7";
  command.sim_id = "1";
  std::istringstream in("x=1\n");
  std::ostringstream out;
  ASSERT_TRUE(internal::BuildMipcParameter(command, in, out).ok());
  EXPECT_EQ(out.str(),
            "Please type detail config (or 'exit' to quit): \n"
            "Input Entry:7,1;x=1;\n"
            "Please type detail config (or 'exit' to quit): \n");
}

TEST(HexEncodeTest, LowerCaseBytesSeparatedBySpaces) {
  EXPECT_EQ(internal::HexEncode(""), "");
  EXPECT_EQ(internal::HexEncode(std::string("\x0a\xff", 2)), "0a ff");
  EXPECT_EQ(internal::HexEncode(std::string("\x00\x10\xAB", 3)), "00 10 ab");
}

struct Utf8Case {
  std::string text;
  bool valid;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Validates) { EXPECT_EQ(internal::IsValidUtf8(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         ::testing::Values(Utf8Case{"plain", true}, Utf8Case{"\xc3\xa9", true},
                                           Utf8Case{"\xe2\x82\xac", true},
                                           Utf8Case{"\xf0\x9f\x98\x80", true},
                                           Utf8Case{"\xff", false}, Utf8Case{"\xc3", false},
                                           Utf8Case{"\xc0\xaf", false},      // overlong
                                           Utf8Case{"\xed\xa0\x80", false},  // surrogate
                                           Utf8Case{"\xf4\x90\x80\x80", false}),
                         corvane::testing::FieldName<&Utf8Case::text>());

// ---- pid file ---------------------------------------------------------------------------------

struct PidCase {
  const char* text;
  std::optional<int32_t> pid;
};

class ParsePidTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(ParsePidTest, Parses) {
  pw::Result<int32_t> pid = internal::ParsePid(GetParam().text);
  if (GetParam().pid.has_value()) {
    ASSERT_TRUE(pid.ok()) << GetParam().text;
    EXPECT_EQ(*pid, *GetParam().pid);
  } else {
    EXPECT_FALSE(pid.ok()) << GetParam().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePidTest,
    ::testing::Values(PidCase{"1234", 1234}, PidCase{" 1234\n", 1234}, PidCase{"+7", 7},
                      PidCase{"-5", -5}, PidCase{"0", 0}, PidCase{"2147483647", 2147483647},
                      PidCase{"-2147483648", INT32_MIN}, PidCase{"2147483648", std::nullopt},
                      PidCase{"", std::nullopt}, PidCase{"+", std::nullopt},
                      PidCase{"12a", std::nullopt}, PidCase{"1 2", std::nullopt},
                      PidCase{"0x10", std::nullopt}, PidCase{"99999999999999999999", std::nullopt}),
    // Texts that differ in signs and spaces only: numbered.
    [](const auto& info) { return corvane::testing::NumberedName(info.index, info.param.text); });

TEST_F(MainCommandTest, PidFileErrorsCarryTheirText) {
  std::string error;
  EXPECT_FALSE(get_main_thread_pid(&error).ok());
  EXPECT_EQ(error, "No such file or directory (os error 2)");

  root_.WriteFile(kPidFile, "abc");
  EXPECT_FALSE(get_main_thread_pid(&error).ok());
  EXPECT_EQ(error, "Failed to parse pid from file");

  root_.WriteFile(kPidFile, "4321\n");
  pw::Result<int32_t> pid = get_main_thread_pid(&error);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 4321);
}

TEST_F(MainCommandTest, OnlyALiveCopyOfThisProgramCountsAsRunning) {
  ChildProcess same = ChildProcess::SameProgram();
  ChildProcess other = ChildProcess::OtherProgram();
  ASSERT_GT(other.pid(), 0);
  EXPECT_TRUE(IsRunningCorvanePlatform(same.pid()));
  EXPECT_FALSE(IsRunningCorvanePlatform(other.pid()));
  EXPECT_FALSE(IsRunningCorvanePlatform(getpid()));
  EXPECT_FALSE(IsRunningCorvanePlatform(0));
  EXPECT_FALSE(IsRunningCorvanePlatform(-1));
  EXPECT_FALSE(IsRunningCorvanePlatform(INT32_MAX));

  // A copy that has ended (and been reaped) no longer counts.
  const pid_t ended = same.pid();
  kill(ended, SIGUSR1);
  EXPECT_EQ(same.WaitForExit(), SIGUSR1);
  EXPECT_FALSE(IsRunningCorvanePlatform(ended));
}

// ---- signals to the daemon --------------------------------------------------------------------

struct SignalCase {
  const char* name;
  const char* flag;
  int signo;
  const char* sent;
};

class SignalClientTest : public MainCommandTest,
                         public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalClientTest, SignalsTheDaemonInThePidFile) {
  root_.WriteFile(kConfigFile, "LEGACY");
  ChildProcess daemon = ChildProcess::SameProgram();
  root_.WriteFile(kPidFile, std::to_string(daemon.pid()));
  CommandResult result;
  EXPECT_EQ(Run({GetParam().flag}, &result), std::string("LOG(2) -> ") + GetParam().sent);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(daemon.WaitForExit(), GetParam().signo);
}

TEST_P(SignalClientTest, NoPidFileIsReportedWithItsPathAndStillSucceeds) {
  root_.WriteFile(kConfigFile, "LEGACY");
  CommandResult result;
  EXPECT_EQ(Run({GetParam().flag}, &result),
            "LOG(4) -> Failed to get pid: No such file or directory (os error 2)\n"
            "LOG(4) -> Looked for the daemon's pid in " +
                root_.Path(kPidFile) + "\n");
  EXPECT_TRUE(result.ok);
}

TEST_P(SignalClientTest, AnotherProgramWithTheStalePidIsNotSignalled) {
  root_.WriteFile(kConfigFile, "LEGACY");
  ChildProcess other = ChildProcess::OtherProgram();
  root_.WriteFile(kPidFile, std::to_string(other.pid()));
  const std::string out = Run({GetParam().flag});
  EXPECT_EQ(out, "LOG(4) -> Failed to get pid: pid " + std::to_string(other.pid()) +
                     " does not belong to a running corvane_platform\n"
                     "LOG(4) -> Looked for the daemon's pid in " +
                     root_.Path(kPidFile) + "\n");
  EXPECT_TRUE(other.alive());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalClientTest,
                         ::testing::Values(SignalCase{"ModemStat", "--modemstat", 10,
                                                      "Send signal for modemstat request\n"},
                                           SignalCase{"ExtendedLog", "-e", 12,
                                                      "Send signal for extendedlog request\n"},
                                           SignalCase{"TputTest", "--ipctputtest", 28,
                                                      "Send signal for tput test request\n"}),
                         corvane::testing::RowName());

TEST_F(MainCommandTest, TputTestIsNotSignalledWhenRpcIsActive) {
  for (const char* content : {"RPC", "RPC\n", "  RPC \n"}) {
    root_.WriteFile(kConfigFile, content);
    ChildProcess daemon = ChildProcess::SameProgram();
    root_.WriteFile(kPidFile, std::to_string(daemon.pid()));
    EXPECT_EQ(Run({"-i"}), "RPC is enabled on modem\n");
    EXPECT_TRUE(daemon.alive());
  }
}

// The pid file and the active-handler file are read through no link and never block: a FIFO or a
// link at either path answers at once as a file that cannot be read.
TEST_F(MainCommandTest, TheDaemonsFilesAreReadThroughNoLinkWithoutBlocking) {
  root_.WriteFile("/outside/pid", std::to_string(getpid()));
  root_.WriteFile("/outside/config", "RPC");
  ASSERT_EQ(mkfifo(root_.Path(kPidFile).c_str(), 0666), 0);
  ASSERT_EQ(mkfifo(root_.Path(kConfigFile).c_str(), 0666), 0);
  std::string error;
  EXPECT_FALSE(get_main_thread_pid(&error).ok());
  EXPECT_EQ(error, "Invalid argument (os error 22)");
  EXPECT_EQ(Run({"-i"}), "LOG(4) -> Unable to access rpc server config file\n");

  for (const auto& [target, path] :
       {std::pair{"/outside/pid", kPidFile}, std::pair{"/outside/config", kConfigFile}}) {
    std::filesystem::remove(root_.Path(path));
    ASSERT_EQ(symlink(root_.Path(target).c_str(), root_.Path(path).c_str()), 0);
  }
  EXPECT_FALSE(get_main_thread_pid(&error).ok());
  EXPECT_EQ(error, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(Run({"-i"}), "LOG(4) -> Unable to access rpc server config file\n");
}

// The server's own files go below "/data/vendor/radio" through no link: a link in its place
// refuses the start, and a link or a FIFO at the pid file is removed and the file written anew.
TEST_F(MainCommandTest, TheServersFilesFollowNoLink) {
  root_.MakeDirs("/outside");
  std::filesystem::rename(root_.Path("/data/vendor/radio"), root_.Path("/data/vendor/radio.real"));
  ASSERT_EQ(symlink(root_.Path("/outside").c_str(), root_.Path("/data/vendor/radio").c_str()), 0);
  CommandResult result;
  EXPECT_EQ(Run({"--server"}, &result), std::string("LOG(4) -> Fail to lock ") + kDaemonLockFile +
                                            ": Too many levels of symbolic links (os error 40)\n");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(std::filesystem::is_empty(root_.Path("/outside")));
  std::filesystem::remove(root_.Path("/data/vendor/radio"));
  std::filesystem::rename(root_.Path("/data/vendor/radio.real"), root_.Path("/data/vendor/radio"));

  root_.WriteFile("/outside/victim", "untouched");
  ASSERT_EQ(symlink(root_.Path("/outside/victim").c_str(), root_.Path(kPidFile).c_str()), 0);
  Run({"--server"}, &result);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(std::filesystem::is_symlink(root_.Path(kPidFile)));
  EXPECT_EQ(root_.ReadFile(kPidFile), std::to_string(getpid()));
  EXPECT_EQ(root_.ReadFile("/outside/victim"), "untouched");
}

TEST_F(MainCommandTest, TputTestNeedsTheActiveHandlerFile) {
  CommandResult result;
  EXPECT_EQ(Run({"-i"}, &result), "LOG(4) -> Unable to access rpc server config file\n");
  EXPECT_TRUE(result.ok);
}

// ---- the daemon side ---------------------------------------------------------------------------

// Waits until the fake legacy server (the active type at start) has seen `count` requests.
std::vector<std::string> WaitForRequests(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> names;
  while (std::chrono::steady_clock::now() < deadline) {
    names = GetCliFakes().legacy.request_names();
    if (names.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return names;
}

// Holds the fake legacy server's first request until released, as a silent modem holds a
// request; the requests that come meanwhile wait behind it.
class HeldFirstRequest {
 public:
  HeldFirstRequest() {
    GetCliFakes().legacy.ClearRequests();
    GetCliFakes().legacy.set_before_answer([this](std::string_view) {
      std::unique_lock lock(mutex_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_ || entered_ > 1; });
    });
  }
  ~HeldFirstRequest() {
    Release();
    GetCliFakes().legacy.set_before_answer(nullptr);
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

TEST_F(MainCommandTest, RecordedSignalsAreIssuedInArrivalOrder) {
  ASSERT_TRUE(InitSignalRequestChannel());
  ASSERT_TRUE(StartSignalRequestThread());
  HeldFirstRequest held;
  corvane_platform_signal_handler(12);
  ASSERT_TRUE(held.WaitHeld());
  for (int signo : {10, 28, 3, 12}) corvane_platform_signal_handler(signo);
  held.Release();
  EXPECT_EQ(WaitForRequests(4), (std::vector<std::string>{"ExtendedLog", "ModemStatReport",
                                                          "TriggerIpcTputTest", "ExtendedLog"}));
  EXPECT_TRUE(logs_.AnyContains("Received signal 10, sending request: ModemStatReport"));
}

// A storm while a request hangs leaves one request of each kind waiting, in the order the kinds
// first came; once the modem answers, nothing is left and a later signal is served again.
TEST_F(MainCommandTest, SignalsOfAKindAlreadyWaitingAddNothing) {
  ASSERT_TRUE(InitSignalRequestChannel());
  ASSERT_TRUE(StartSignalRequestThread());
  const std::vector<std::string> issued = [] {
    HeldFirstRequest held;
    corvane_platform_signal_handler(10);
    EXPECT_TRUE(held.WaitHeld());
    for (int i = 0; i < 10000; ++i) {
      for (int signo : {28, 12, 10}) corvane_platform_signal_handler(signo);
    }
    held.Release();
    return WaitForRequests(4);
  }();
  EXPECT_EQ(issued, (std::vector<std::string>{"ModemStatReport", "TriggerIpcTputTest",
                                              "ExtendedLog", "ModemStatReport"}));
  // A leftover of the storm would come before this one.
  corvane_platform_signal_handler(28);
  EXPECT_EQ(WaitForRequests(5),
            (std::vector<std::string>{"ModemStatReport", "TriggerIpcTputTest", "ExtendedLog",
                                      "ModemStatReport", "TriggerIpcTputTest"}));
}

TEST_F(MainCommandTest, ServerStartWritesThePidFileAndServesSignals) {
  const int starts = GetCliFakes().monitor.starts;
  CommandResult result;
  Run({"--server"}, &result);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.server);
  EXPECT_EQ(root_.ReadFile(kPidFile), std::to_string(getpid()));
  EXPECT_EQ(GetCliFakes().monitor.starts, starts + 1);
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Starting the Corvane Platform server!\n"));

  // The main thread now blocks the three signals.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int signo : {10, 12, 28}) EXPECT_TRUE(sigismember(&mask, signo)) << signo;

  // A process-directed signal reaches the handler on another thread; the request follows.
  GetCliFakes().legacy.ClearRequests();
  kill(getpid(), SIGUSR2);
  EXPECT_EQ(WaitForRequests(1), std::vector<std::string>{"ExtendedLog"});
  kill(getpid(), 28);
  EXPECT_EQ(WaitForRequests(2), (std::vector<std::string>{"ExtendedLog", "TriggerIpcTputTest"}));
}

// Anything but a live copy of this program in the pid file is stale: the server starts, rewrites
// the file and signals nobody.
class StalePidTest : public MainCommandTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StalePidTest, ServerStartsAndRewritesThePidFile) {
  ChildProcess other = ChildProcess::OtherProgram();
  std::string content = GetParam();
  if (content == "{OTHER}") content = std::to_string(other.pid());
  if (content == "{SELF}") content = std::to_string(getpid());
  root_.WriteFile(kPidFile, content);
  CommandResult result;
  Run({"--server"}, &result);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(root_.ReadFile(kPidFile), std::to_string(getpid()));
  EXPECT_TRUE(other.alive());
}

INSTANTIATE_TEST_SUITE_P(Contents, StalePidTest,
                         ::testing::Values("0", "-1", "junk", "", "{OTHER}", "{SELF}"),
                         corvane::testing::ValueName());

TEST_F(MainCommandTest, SecondServerIsRefusedWhileTheFirstLives) {
  ChildProcess daemon = ChildProcess::SameProgram();
  const std::string pid = std::to_string(daemon.pid());
  root_.WriteFile(kPidFile, pid);
  const int starts = GetCliFakes().monitor.starts;
  CommandResult result;
  EXPECT_EQ(Run({"--server"}, &result), "Main thread is already running! pid:" + pid + "\n");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.server);
  EXPECT_EQ(root_.ReadFile(kPidFile), pid);
  EXPECT_EQ(GetCliFakes().monitor.starts, starts);
}

TEST_F(MainCommandTest, UnwritablePidFileFailsTheStart) {
  root_.MakeDirs(kPidFile);  // a directory in its place cannot be written
  CommandResult result;
  const std::string out = Run({"--server"}, &result);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.server);
  EXPECT_NE(out.find("LOG(4) -> Fail to store main thread pid!\n"
                     "LOG(4) -> Error:Is a directory (os error 21)\n"),
            std::string::npos)
      << out;
}

TEST_F(MainCommandTest, AMissingRadioDirectoryFailsTheStartBeforeAnythingRuns) {
  std::filesystem::remove_all(root_.Path("/data/vendor/radio"));
  const int starts = GetCliFakes().monitor.starts;
  CommandResult result;
  EXPECT_EQ(Run({"--server"}, &result), std::string("LOG(4) -> Fail to lock ") + kDaemonLockFile +
                                            ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(GetCliFakes().monitor.starts, starts);
}

// The lock, not the pid file, decides: a daemon that has just taken it and not yet written the
// pid file still keeps a second one out.
TEST_F(MainCommandTest, TheDaemonLockKeepsASecondServerOut) {
  android::base::unique_fd read_end;
  android::base::unique_fd write_end;
  ASSERT_TRUE(android::base::Pipe(&read_end, &write_end));
  const pid_t holder = fork();
  if (holder == 0) {
    int32_t ignored = 0;
    pw::Result<android::base::unique_fd> lock = AcquireDaemonLock(kDaemonLockFile, &ignored);
    const char ready = lock.ok() ? 'y' : 'n';
    (void)!write(write_end.get(), &ready, 1);
    pause();
    _exit(0);
  }
  char ready = 0;
  ASSERT_EQ(read(read_end.get(), &ready, 1), 1);
  read_end.reset();
  write_end.reset();
  ASSERT_EQ(ready, 'y');

  const int starts = GetCliFakes().monitor.starts;
  CommandResult result;
  EXPECT_EQ(Run({"--server"}, &result),
            "Main thread is already running! pid:" + std::to_string(holder) + "\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(GetCliFakes().monitor.starts, starts);
  EXPECT_FALSE(std::filesystem::exists(root_.Path(kPidFile)));

  // Once the holder is gone, the lock is free again; the file itself stays.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  int32_t other = 0;
  pw::Result<android::base::unique_fd> lock = AcquireDaemonLock(kDaemonLockFile, &other);
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(root_.ReadFile(kDaemonLockFile), std::to_string(getpid()));
  // A second description of the same file, even in the same process, is refused.
  EXPECT_EQ(AcquireDaemonLock(kDaemonLockFile, &other).status(), pw::Status::Unavailable());
  EXPECT_EQ(other, getpid());
}

// A live process whose program cannot be read (another user's) may be a daemon: the server does
// not start beside it, and a client does not signal it.
class UnreadableExeTest : public MainCommandTest {
 protected:
  UnreadableExeTest() {
    internal::SetExeStatForTesting([](const std::string&, struct stat*) { return EACCES; });
  }
  ~UnreadableExeTest() override { internal::SetExeStatForTesting(nullptr); }
};

TEST_F(UnreadableExeTest, ServerRefusesAndClientDoesNotSignal) {
  ChildProcess daemon = ChildProcess::SameProgram();
  const std::string pid = std::to_string(daemon.pid());
  root_.WriteFile(kPidFile, pid);
  EXPECT_EQ(GetPidOwner(daemon.pid()), PidOwner::kUnknown);
  CommandResult result;
  EXPECT_EQ(Run({"--server"}, &result), "Main thread is already running! pid:" + pid + "\n");
  EXPECT_FALSE(result.ok);

  root_.WriteFile(kConfigFile, "LEGACY");
  EXPECT_EQ(Run({"--modemstat"}, &result), "LOG(4) -> Cannot signal pid " + pid +
                                               ": its program cannot be checked (permission "
                                               "denied)\n");
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(daemon.alive());

  // A dead process stays stale, whatever its /proc entry says.
  const pid_t ended = daemon.pid();
  kill(ended, SIGUSR1);
  EXPECT_EQ(daemon.WaitForExit(), SIGUSR1);
  EXPECT_EQ(GetPidOwner(ended), PidOwner::kNone);
}

// Without a log capture, so that the fatal report reaches standard error through the logger.
TEST(ServerStartDeathTest, FailedMessageCoreStartIsFatal) {
  // A fresh program for the child: after a plain fork, a tracing thread an earlier test started
  // is missing there, and the server's start would wait for it for ever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  corvane::testing::TempRoot root;
  root.MakeDirs("/data/vendor/radio");
  init_panic_hook();
  EXPECT_DEATH(
      {
        GetCliFakes().monitor.start_status = pw::Status::Internal();
        run_cli_command({"corvane_platform", "--server"});
      },
      "server_start.cc:[0-9]+: Failed to start message handler");
  EXPECT_FALSE(std::filesystem::exists(root.Path(kPidFile)));
}

// ---- entry points ------------------------------------------------------------------------------

TEST_F(MainCommandTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  EXPECT_EXIT(run_cli_command({"corvane_platform", "--bogus"}), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(run_cli_command({"corvane_platform", "raw"}), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(run_cli_command({"corvane_platform", "--help"}), ::testing::ExitedWithCode(0), "");
}

TEST(BridgeLogTest, PrintsThePrefixAndLogs) {
  LogCapture logs;
  ::testing::internal::CaptureStdout();
  norrel_modem::corvane_platform_core::Log(norrel_modem::corvane_platform_core::LogSeverity::INFO,
                                           "abc\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LOG(2) -> abc\n");
  EXPECT_TRUE(logs.Has(android::base::INFO, "abc\n"));
}

// The bridge's two strings agree with the message core: the file it reads is the one the core
// writes when it picks the active handler, holding the bridge's RPC name exactly when RPC won.
using BridgeTest = MainCommandTest;

TEST_F(BridgeTest, ConfigurationStrings) {
  using norrel_modem::corvane_platform_core::GetMessageCoreConfigFile;
  using norrel_modem::corvane_platform_core::GetRpcHandlerName;
  CliFakes& fakes = GetCliFakes();
  for (const bool rpc_capable : {true, false}) {
    SCOPED_TRACE(rpc_capable ? "RPC capable" : "legacy only");
    fakes.rpc.capable = rpc_capable;
    GetMessageCoreInstance()->OnModemStateChanged(
        norrel_modem::corvane_platform_core::ModemStateTypeCommon::RPC_READY);
    const std::string written = root_.ReadFile(GetMessageCoreConfigFile());
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written == GetRpcHandlerName(), rpc_capable) << written;
  }
}

TEST(RunCommandTest, ArgumentThatIsNotUtf8FailsTheCommand) {
  char arg0[] = "corvane_platform";
  char arg1[] = "test";
  char arg2[] = "\xff";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  ::testing::internal::CaptureStdout();
  const CommandResult result = run_command(3, argv);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LOG(4) -> parse_args failed!\n");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.server);
}

struct MainCommonCase {
  const char* name;
  Args args;
  bool mti_result;
  int code;
};

class MainCommonTest : public MainCommandTest,
                       public ::testing::WithParamInterface<MainCommonCase> {};

TEST_P(MainCommonTest, MapsTheCommandResult) {
  GetCliFakes().mti_result = GetParam().mti_result;
  std::vector<std::string> args = GetParam().args;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  const int code =
      norrel_modem::corvane_platform_core::MainCommon(static_cast<int>(args.size()), argv.data());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainCommonTest,
    ::testing::Values(MainCommonCase{"NoArguments", {"corvane_platform"}, true, 2},
                      MainCommonCase{"CliOk", {"corvane_platform", "test", "-c", "x"}, true, 2},
                      MainCommonCase{
                          "CliFailed", {"corvane_platform", "test", "-c", "x"}, false, 3},
                      MainCommonCase{"ServerOk", {"corvane_platform", "-s"}, true, 0}),
    corvane::testing::RowName());

TEST_F(MainCommandTest, MainCommonLetsTheGroupReadAndWrite) {
  umask(077);
  char arg0[] = "corvane_platform";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(norrel_modem::corvane_platform_core::MainCommon(1, argv), 2);
  const std::string path = root_.dir() + "/created";
  android::base::unique_fd fd(open(path.c_str(), O_CREAT | O_WRONLY, 0666));
  ASSERT_GE(fd.get(), 0);
  fd.reset();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace
}  // namespace main_command
