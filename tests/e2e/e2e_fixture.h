#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"

// Shared pieces of the end-to-end tests: the real programs, started in the test's own root.
namespace corvane::e2e {

using std::chrono::milliseconds;
inline constexpr milliseconds kDefaultWait{15000};

// True once `done()` holds, looked at every 10 ms; false when `timeout` passes first.
template <typename Predicate>
bool PollFor(milliseconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// The programs under test, as built.
const char* PlatformPath();
const char* ModemSimPath();

// A child process whose standard output and error go to one log file and whose standard input
// is a pipe the test writes to. Killed (SIGKILL) and reaped on destruction if still running.
class Process {
 public:
  // The environment is the test's own (CORVANE_ROOT included) plus `extra_env` ("NAME=value").
  // A `file_size_limit` above 0 is set as the child's RLIMIT_FSIZE before it runs, with SIGXFSZ
  // ignored, so its writes past that size fail with EFBIG as on a full disk; its output then goes
  // through a pipe to the log file, which the limit does not reach.
  static std::unique_ptr<Process> Start(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& log_path,
                                        const std::vector<std::string>& extra_env = {},
                                        const std::string& working_directory = "",
                                        uint64_t file_size_limit = 0);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }

  bool WriteLine(std::string_view line);
  void CloseInput();
  bool Signal(int signal_number) const;
  // The exit status (0-255), 128 + the signal number when a signal ended it, or nothing when it
  // is still running after `timeout`.
  std::optional<int> Wait(milliseconds timeout);
  bool IsRunning();

  // Everything written so far, and waiting for a text to appear (`count` times).
  std::string Output() const;
  int CountOutput(std::string_view text) const;
  bool WaitForOutput(std::string_view text, int count = 1, milliseconds timeout = kDefaultWait);

 private:
  Process() = default;

  // Copies the child's output from `pipe` to the log file until the pipe ends or the process is
  // gone.
  void RelayOutput(android::base::unique_fd pipe);

  pid_t pid_ = -1;
  android::base::unique_fd input_fd_;
  std::thread relay_;
  std::atomic<bool> reaped_{false};
  std::string log_path_;
  std::optional<int> exit_status_;
};

// A loopback TCP port nobody listens on now (0 when none could be had).
uint16_t FreeTcpPort();

// A protobuf base-128 varint, as the tests write wire bytes by hand.
std::string EncodeVarint(uint64_t value);

// A process's resident memory in KiB, now and at its peak (VmRSS, VmHWM); 0 when unreadable.
struct ResidentMemory {
  long now_kb = 0;
  long peak_kb = 0;
};
ResidentMemory ReadResidentMemory(pid_t pid);
// Starts the peak over from the current size; false when the kernel refuses.
bool ResetPeakMemory(pid_t pid);
// The threads of a process (0 when unreadable).
size_t CountThreads(pid_t pid);
// Waits until the counts of the process's threads and descriptors stay the same over several
// looks in a row (what a request left behind has ended), at most `timeout`; false when they still
// change then. An idle snapshot is taken after it.
bool WaitUntilSettled(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Sanitizers hold freed memory back and add their own, so resident sizes only mean something
// in a build without them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// What a one-shot run of a program left.
struct RunResult {
  int exit_status = -1;  // as Process::Wait; -1 when it did not end in time (it is then killed)
  std::string output;    // standard output and error together
};

// A test with its own root holding the directories the device has ("/dev",
// "/data/vendor/radio"), and helpers to run the simulator, the daemon and the client in it.
class E2eTest : public ::testing::Test {
 protected:
  E2eTest();
  ~E2eTest() override;

  // Starts corvane_modem_sim with `boot_steps` (its --boot script), reading further steps from
  // its standard input (see SimSteps), and waits until its nodes exist.
  Process& StartSim(std::string_view boot_steps = "offline",
                    const std::vector<std::string>& extra_args = {});
  // Sends steps to the running simulator ("booting", "online", "close-nodes", "wait:100" ...).
  void SimSteps(std::string_view steps);
  // The outcome line that `line` makes the simulator print: the next new line holding `marker`
  // ("no answer" when none comes).
  std::string Ask(const std::string& line, std::string_view marker);
  // Starts `corvane_platform --server` (plus `extra_args`) in the root, as the demo does, with
  // `daemon_file_size_limit_` as its RLIMIT_FSIZE when that is set.
  Process& StartDaemon(const std::vector<std::string>& extra_args = {});
  // Starts the simulator (offline, with `sim_args`) and the daemon, plays booting then online and
  // waits until the daemon has chosen its active handler. The simulator's steps are sent one at a
  // time, each once the daemon has seen the previous one (the modem-state monitor reads the newest
  // state only).
  void StartOnlineSystem(const std::vector<std::string>& sim_args = {});
  // Plays booting, once the daemon has seen the modem leave `from` for it, online; the caller
  // waits for what it expects of online.
  void BootToOnline(std::string_view from);
  // Runs corvane_platform once with `args` and waits for it to end.
  RunResult RunClient(const std::vector<std::string>& args, milliseconds timeout = kDefaultWait);
  // Runs `program` once as user and group 65534 with no other groups (util-linux's setpriv; needs
  // root); with `keep_group`, in the test's group 0 still, which the binder service's socket lets
  // in. The test opens the way to whatever that user must reach.
  RunResult RunAsStranger(const std::string& program, const std::vector<std::string>& args,
                          bool keep_group = false);
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       milliseconds timeout);

  // Files of the root, by device path.
  std::string ReadFile(std::string_view device_path) const;
  bool FileExists(std::string_view device_path) const;
  bool WaitForFile(std::string_view device_path, std::string_view contents,
                   milliseconds timeout = kDefaultWait) const;

  // Fixed paths of the system.
  static constexpr std::string_view kPidFile = "/data/vendor/radio/corvane_platform_pid";
  static constexpr std::string_view kActiveHandlerFile =
      "/data/vendor/radio/corvane_platform_config";

  // Above 0: the size past which the daemon's writes fail (EFBIG), as on a full disk.
  uint64_t daemon_file_size_limit_ = 0;

  corvane::testing::TempRoot root_;
  std::unique_ptr<Process> sim_;
  std::unique_ptr<Process> daemon_;
  int runs_ = 0;
};

}  // namespace corvane::e2e
