// How long a remote file system Read of 1, 10 and 100 MB holds the RPC link's one reader thread,
// with the real daemon and simulated modem in a temporary root. The reader thread serves the
// whole Read before it reads the next packet, so the daemon's own calls on the link (1000 ms
// deadline) wait meanwhile: one is started at the beginning of each read and its outcome
// counted.
//
// Counters: `hold_ms` (request sent to final status, as the modem sees it), `MBps`,
// `daemon_call_timeouts` (of the `daemon_calls` started during the read; `daemon_calls_at_modem`
// reached the modem), `daemon_peak_rss_MB`.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "benchmark/benchmark.h"
#include "corvane/test_root.h"

namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitFor(const std::string& path, const std::string& what, int count,
             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Count(Slurp(path), what) >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

class System {
 public:
  System() {
    root_.MakeDirs("/dev");
    root_.MakeDirs("/data/vendor/radio");
    root_.MakeDirs("/data/vendor/rfs");
    sim_log_ = root_.Path("/sim.log");
    daemon_log_ = root_.Path("/daemon.log");
    control_ = root_.Path("/control");
    mkfifo(control_.c_str(), 0600);
    sim_ = Spawn({CORVANE_MODEM_SIM_PATH, "--boot", "offline", "--control", control_}, sim_log_);
    // Read-write, so the FIFO never reads as ended between our lines.
    control_fd_.reset(open(control_.c_str(), O_RDWR | O_CLOEXEC));
    WaitFor(sim_log_, "ready", 1, 10s);
    daemon_ = Spawn({CORVANE_PLATFORM_PATH, "--server"}, daemon_log_);
    ok_ = WaitFor(daemon_log_, "Modem state changed from INVALID to OFFLINE", 1, 10s) &&
          Send("booting") &&
          WaitFor(daemon_log_, "Modem state changed from OFFLINE to BOOTING", 1, 10s) &&
          Send("online") && WaitFor(daemon_log_, "Set active handler to Rpc!", 1, 20s);
  }
  ~System() {
    if (daemon_ > 0) kill(daemon_, SIGKILL), waitpid(daemon_, nullptr, 0);
    if (sim_ > 0) kill(sim_, SIGTERM), waitpid(sim_, nullptr, 0);
  }

  bool ok() const { return ok_; }
  pid_t daemon() const { return daemon_; }
  const std::string& sim_log() const { return sim_log_; }
  const std::string& daemon_log() const { return daemon_log_; }
  corvane::testing::TempRoot& root() { return root_; }

  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return write(control_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  corvane::testing::TempRoot root_;
  std::string sim_log_, daemon_log_, control_;
  android::base::unique_fd control_fd_;
  pid_t sim_ = -1;
  pid_t daemon_ = -1;
  bool ok_ = false;
};

void BM_RemoteFileSystemRead(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  System system;
  if (!system.ok()) {
    state.SkipWithError("the daemon did not come up");
    return;
  }
  system.root().WriteFile("/data/vendor/rfs/file", std::string(size, 'r'));
  const std::string line = "rfs read /data/vendor/rfs/file " + std::to_string(size) + " 4000";
  int reads = 0;
  double hold_ms = 0;
  int calls = 0;
  for (auto _ : state) {
    ++reads;
    const auto start = std::chrono::steady_clock::now();
    system.Send(line);
    // The daemon's own call on the link: a statistics report (SIGUSR1, as --modemstat sends).
    std::this_thread::sleep_for(20ms);
    kill(system.daemon(), SIGUSR1);
    ++calls;
    if (!WaitFor(system.sim_log(), "rfs Read /data/vendor/rfs/file done OK", reads, 600s)) {
      state.SkipWithError("the read did not end");
      break;
    }
    const auto wall = std::chrono::steady_clock::now() - start;
    const std::string log = Slurp(system.sim_log());
    const size_t at = log.rfind(" ms=");
    hold_ms += at == std::string::npos ? std::chrono::duration<double, std::milli>(wall).count()
                                       : std::stod(log.substr(at + 4));
    // A call that timed out has said so 1000 ms after it started.
    std::this_thread::sleep_until(start + 1500ms);
  }
  const std::string daemon_log = Slurp(system.daemon_log());
  state.counters["hold_ms"] = hold_ms / std::max(reads, 1);
  state.counters["MBps"] =
      hold_ms > 0 ? (static_cast<double>(size) * reads / 1e6) / (hold_ms / 1e3) : 0;
  state.counters["daemon_call_timeouts"] =
      Count(daemon_log, "ModemStat report request ERROR!! DEADLINE_EXCEEDED");
  state.counters["daemon_calls"] = calls;
  state.counters["daemon_calls_at_modem"] = Count(Slurp(system.sim_log()), "rpc Report");
  state.counters["daemon_peak_rss_MB"] = PeakRssKb(system.daemon()) / 1024.0;
}
BENCHMARK(BM_RemoteFileSystemRead)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
