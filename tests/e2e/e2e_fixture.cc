/*
 * Runs the programs under test as child processes and waits on what they log. Process::Start gives
 * each child a stdin pipe and a log file. Every wait rereads that log, so counts are cumulative
 * from the start of the process. E2eTest sets up the root, starts the simulator before the daemon,
 * and drives the simulator by writing control lines to its stdin; SimSteps, Ask and BootToOnline
 * need sim_ to be set first. Clients run to completion through RunProgram. The /proc helpers
 * measure memory, threads and descriptors of a running pid.
 */
#include "e2e_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

extern char** environ;

namespace corvane::e2e {
namespace {

// A file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts occurrences that do not overlap: "aaaa" with "aa" finds 0, then searches from 2 and finds
// 2, so it returns 2. An empty needle returns 0 instead of looping forever.
int Count(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

const char* PlatformPath() { return CORVANE_PLATFORM_PATH; }
const char* ModemSimPath() { return CORVANE_MODEM_SIM_PATH; }

// Returns nullptr if a pipe, fork or spawn fails. A nonzero file_size_limit takes the fork path:
// output goes through a pipe, and the relay thread in this process writes the log, so the log is
// not written by the limited child. Otherwise posix_spawn sends output straight to the log.
std::unique_ptr<Process> Process::Start(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& log_path,
                                        const std::vector<std::string>& extra_env,
                                        const std::string& working_directory,
                                        uint64_t file_size_limit) {
  std::unique_ptr<Process> process(new Process);
  process->log_path_ = log_path;

  std::vector<std::string> arg_strings = {program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv and envp point into arg_strings and env_strings, which must stay alive until execve or
  // posix_spawn has run.
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  // The child gets this process's environment, with extra_env appended after it.
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  android::base::unique_fd input_read;
  android::base::unique_fd input_write;
  // The parent keeps only the write end. Once CloseInput drops it, a child reading stdin sees end
  // of file.
  if (!android::base::Pipe(&input_read, &input_write)) return nullptr;
  if (file_size_limit > 0) {
    android::base::unique_fd output_read;
    android::base::unique_fd output_write;
    if (!android::base::Pipe(&output_read, &output_write)) return nullptr;
    const char* directory = working_directory.empty() ? nullptr : working_directory.c_str();
    // Only async-signal-safe calls between fork and exec: the test program may run threads.
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    // Both stdout and stderr go to the pipe. A failed chdir, limit or exec each exits with 127.
    if (pid == 0) {
      dup2(input_read.get(), STDIN_FILENO);
      dup2(output_write.get(), STDOUT_FILENO);
      dup2(output_write.get(), STDERR_FILENO);
      if (directory != nullptr && chdir(directory) != 0) _exit(127);
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      // Dispositions survive fork, and ignored signals stay ignored across exec, such as the
      // SIGPIPE that E2eTest ignores. So every signal is reset to its default and the mask is
      // cleared.
      for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &action, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!corvane::testing::LimitFileSize(static_cast<rlim_t>(file_size_limit))) _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // The parent must close its copy of output_write. Otherwise the relay's read never sees end of
    // file when the child closes its side.
    input_read.reset();
    output_write.reset();
    process->pid_ = pid;
    process->input_fd_ = std::move(input_write);
    // The relay thread owns the read end and stops when it reaches end of file, a read error, or
    // an idle poll after the process is reaped.
    process->relay_ = std::thread(&Process::RelayOutput, process.get(), std::move(output_read));
    return process;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_read.get(), STDIN_FILENO);
  // The log is opened with O_APPEND, and stderr is duplicated from the same descriptor, so both
  // streams interleave in one file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  }
  // The child starts with every signal at its default action and none blocked, whatever the test
  // program did with its own.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  input_read.reset();
  // On failure, input_write is closed together with the discarded process.
  if (rc != 0) return nullptr;
  process->pid_ = pid;
  process->input_fd_ = std::move(input_write);
  return process;
}

// A child that was never reaped is killed and waited for, retrying when waitpid is interrupted.
// reaped_ is set before the join so the relay stops at its next idle poll, even if a grandchild
// still holds the pipe open.
Process::~Process() {
  CloseInput();
  if (pid_ > 0 && !exit_status_) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  reaped_ = true;
  if (relay_.joinable()) relay_.join();
}

// If the log cannot be opened, the output is still drained but dropped, so the child never blocks
// on a full pipe.
void Process::RelayOutput(android::base::unique_fd pipe) {
  android::base::unique_fd log(
      open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  char buffer[4096];
  for (;;) {
    // A process of its own that keeps the pipe open does not hold the test once it is reaped.
    pollfd ready{pipe.get(), POLLIN, 0};
    // The 50 ms timeout is what lets the loop notice reaped_ while the pipe stays silent.
    const int polled = poll(&ready, 1, 50);
    if (polled == 0) {
      if (reaped_) break;
      continue;
    }
    if (polled < 0 && errno == EINTR) continue;
    const ssize_t n = polled < 0 ? -1 : read(pipe.get(), buffer, sizeof(buffer));
    if (n <= 0) break;
    if (log.ok()) (void)!write(log.get(), buffer, static_cast<size_t>(n));
  }
}

// Sends the line and its newline in one write, and a partial write counts as failure. Because
// SIGPIPE is ignored, writing to a child that has ended returns false instead of ending the test
// program.
bool Process::WriteLine(std::string_view line) {
  if (!input_fd_.ok()) return false;
  std::string text(line);
  text.push_back('\n');
  return write(input_fd_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Process::CloseInput() { input_fd_.reset(); }

bool Process::Signal(int signal_number) const { return pid_ > 0 && kill(pid_, signal_number) == 0; }

// The status is cached once the child is reaped, so later calls do not waitpid on a pid that is
// gone. A signal death is stored as 128 plus the signal number: SIGKILL (9) gives 137.
std::optional<int> Process::Wait(milliseconds timeout) {
  PollFor(timeout, [&] {
    if (exit_status_) return true;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_status_.has_value();
  });
  return exit_status_;
}

// A zero timeout asks once. As a side effect it reaps a child that has ended.
bool Process::IsRunning() { return !Wait(milliseconds(0)).has_value(); }

// Rereads the whole log on every call.
std::string Process::Output() const { return Slurp(log_path_); }

int Process::CountOutput(std::string_view text) const { return Count(Output(), text); }

// Counts are taken over the entire log, so waiting for a new occurrence means passing the count
// seen before plus one.
bool Process::WaitForOutput(std::string_view text, int count, milliseconds timeout) {
  return PollFor(timeout, [&] { return CountOutput(text) >= count; });
}

// Ignoring SIGPIPE applies to the whole test program, but Start resets it in each child.
E2eTest::E2eTest() {
  // Writing to the input of a simulator that has ended must fail, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  root_.MakeDirs("/dev");
  root_.MakeDirs("/data/vendor/radio");
}

// Binds port 0 on loopback so the kernel picks a port, then reads back which one it chose. The
// socket closes on return, and the function returns 0 if bind or getsockname fails.
uint16_t FreeTcpPort() {
  android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  return port;
}

// The daemon is ended first, while the simulator is still running.
E2eTest::~E2eTest() {
  daemon_.reset();
  sim_.reset();
}

Process& E2eTest::StartSim(std::string_view boot_steps,
                           const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"--boot", std::string(boot_steps), "--control", "-"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  sim_ = Process::Start(ModemSimPath(), args, root_.Path("/modem_sim.log"));
  EXPECT_NE(sim_, nullptr) << "cannot start " << ModemSimPath();
  // Later steps dereference sim_, so a simulator that cannot start aborts the test program. If the
  // ready line never appears, that is only reported.
  if (sim_ == nullptr) std::abort();
  EXPECT_TRUE(sim_->WaitForOutput("modem_sim: ready")) << sim_->Output();
  return *sim_;
}

void E2eTest::SimSteps(std::string_view steps) {
  ASSERT_NE(sim_, nullptr);
  ASSERT_TRUE(sim_->WriteLine(steps)) << "simulator input closed";
}

// Counts the marker before sending, then waits for one more. The loop steps to the (before+1)-th
// occurrence: with before=1 it passes the first, and at ends one past the start of the second. The
// whole line around that occurrence is returned, or "no answer" on timeout.
std::string E2eTest::Ask(const std::string& line, std::string_view marker) {
  const int before = sim_->CountOutput(marker);
  SimSteps(line);
  if (!sim_->WaitForOutput(marker, before + 1)) return "no answer";
  const std::string out = sim_->Output();
  size_t at = 0;
  for (int seen = 0; seen <= before; ++seen) at = out.find(marker, at) + 1;
  // If no newline precedes the occurrence, rfind gives npos, and adding 1 wraps to 0, the start of
  // the log.
  const size_t start = out.rfind('\n', at) + 1;
  return out.substr(start, out.find('\n', at) - start);
}

// With daemon_file_size_limit_ at 0, Start takes the posix_spawn path.
Process& E2eTest::StartDaemon(const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"--server"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Relative paths of the daemon (the UART console, its capture file) land in the root.
  daemon_ = Process::Start(PlatformPath(), args, root_.Path("/daemon.log"), {}, root_.Path("/"),
                           daemon_file_size_limit_);
  EXPECT_NE(daemon_, nullptr) << "cannot start " << PlatformPath();
  if (daemon_ == nullptr) std::abort();
  return *daemon_;
}

void E2eTest::StartOnlineSystem(const std::vector<std::string>& sim_args) {
  StartSim("offline", sim_args);
  StartDaemon();
  // One step at a time: the monitor reads the newest state, so steps sent together may merge.
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
      << daemon_->Output();
  BootToOnline("OFFLINE");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ")) << daemon_->Output();
}

// Counting earlier BOOTING changes from the same state lets a second boot after a crash wait for
// its own change. "online" is sent only after BOOTING is logged.
void E2eTest::BootToOnline(std::string_view from) {
  const std::string booted = "Modem state changed from " + std::string(from) + " to BOOTING";
  const int seen = daemon_->CountOutput(booted);
  SimSteps("booting");
  ASSERT_TRUE(daemon_->WaitForOutput(booted, seen + 1)) << daemon_->Output();
  SimSteps("online");
}

// Base-128 varint, low seven bits first, with the high bit marking more bytes to come. For 300:
// the first byte is 44 with 0x80 set (0xAC), then 2 (0x02). Zero encodes as one zero byte.
std::string EncodeVarint(uint64_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

// VmRSS and VmHWM are read in kB. atol skips the spaces after the colon and stops at " kB". If the
// status file cannot be read, the fields are left as initialized.
ResidentMemory ReadResidentMemory(pid_t pid) {
  ResidentMemory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) memory.now_kb = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) memory.peak_kb = std::atol(line.c_str() + 6);
  }
  return memory;
}

bool ResetPeakMemory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one. The flush
  // makes a failed write show in good().
  clear << "5";
  clear.flush();
  return clear.good();
}

// Counts the entries in /proc/<pid>/task, one per thread. It gives 0 if the directory cannot be
// read.
size_t CountThreads(pid_t pid) {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// Samples the thread and descriptor counts every 40 ms. It returns true once five samples in a row
// equal the one before them, about 200 ms of stillness. Any change resets the run, and reaching
// the deadline first returns false.
bool WaitUntilSettled(pid_t pid, std::chrono::milliseconds timeout) {
  constexpr int kSameLooks = 5;
  auto look = [pid] {
    std::error_code ec;
    size_t descriptors = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++descriptors;
    }
    return std::pair(CountThreads(pid), descriptors);
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto last = look();
  for (int same = 0; same < kSameLooks;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const auto now = look();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return true;
}

RunResult E2eTest::RunClient(const std::vector<std::string>& args, milliseconds timeout) {
  return RunProgram(PlatformPath(), args, timeout);
}

RunResult E2eTest::RunAsStranger(const std::string& program, const std::vector<std::string>& args,
                                 bool keep_group) {
  // Runs the program through setpriv with the user id, and the group id unless keep_group, set to
  // 65534, and with supplementary groups cleared.
  std::vector<std::string> wrapped = {"--reuid=65534"};
  if (!keep_group) wrapped.push_back("--regid=65534");
  wrapped.insert(wrapped.end(), {"--clear-groups", program});
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/setpriv", wrapped, kDefaultWait);
}

RunResult E2eTest::RunProgram(const std::string& program, const std::vector<std::string>& args,
                              milliseconds timeout) {
  // Each run gets its own log, so output from earlier clients never counts.
  const std::string log = root_.Path("/client-" + std::to_string(++runs_) + ".log");
  std::unique_ptr<Process> client = Process::Start(program, args, log);
  RunResult result;
  if (client == nullptr) return result;
  // Closing stdin at once means a client that reads input sees end of file instead of waiting.
  client->CloseInput();
  std::optional<int> status = client->Wait(timeout);
  // A client still running at the timeout reports -1.
  result.exit_status = status.value_or(-1);
  client.reset();  // kills it if it did not end in time
  // The log is read after the child is killed, so it holds everything the child wrote.
  result.output = Slurp(log);
  return result;
}

std::string E2eTest::ReadFile(std::string_view device_path) const {
  return root_.ReadFile(device_path);
}

bool E2eTest::FileExists(std::string_view device_path) const {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return stat(root_.Path(device_path).c_str(), &st) == 0;
}

// The contents must match exactly, so a partly written file keeps the poll going.
bool E2eTest::WaitForFile(std::string_view device_path, std::string_view contents,
                          milliseconds timeout) const {
  return PollFor(timeout,
                 [&] { return FileExists(device_path) && ReadFile(device_path) == contents; });
}

}  // namespace corvane::e2e
