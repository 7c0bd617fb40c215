// One UMI "state" request against a minimal echo over the same kind of socket (unix stream, one
// connection per request, one length-prefixed frame each way), against an echo laid out as the UMI
// server must be (a thread per connection, the peer's credentials read), with 1, 10 and 100
// clients at once, and the wall time of one `corvane_platform --state` process against a running
// daemon.
//
// The server side logs into the log ring and to standard error, as the daemon does; standard error
// goes to /dev/null so the terminal does not dominate the numbers.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/core/circular_log_buffer.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/umi/umi_server.h"
#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_sync/mutex.h"
#include "umi/proto/umi_message.pb.h"
#include "umi_socket_test_support.h"

extern char** environ;

namespace {

using norrel_modem::corvane_platform_core::ModemStateTypeCommon;
using umi_testing::Connect;
using umi_testing::WaitUntilListening;

constexpr UmiServerAddr kAddress{"/data/vendor/radio/corvane_platform_socket", "/vendor/lib64",
                                 "libtrisk_mti"};

void QuietLogs() {
  static bool done = false;
  if (done) return;
  done = true;
  const android::base::unique_fd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  dup2(null_fd.get(), STDERR_FILENO);
  norrel_modem::corvane_platform_core::GetCircularLogBufferInstance()->RegisterToLoggingFramework();
}

// The client's side of one request, without printing.
bool Exchange(const std::string& path, const std::string& request_body) {
  const android::base::unique_fd connection(Connect(path));
  const int fd = connection.get();
  if (fd < 0) return false;
  bool ok = SendLengthAndData(fd, request_body.data(), request_body.size()).ok();
  if (ok) ok = ReceiveLengthAndData(fd, 10).ok();
  return ok;
}

std::string StateRequest() {
  umi_message_proto::UmiMessageRequest request;
  request.set_command("state");
  request.set_timeout_seconds(10);
  return request.SerializeAsString();
}

// The timed loop: one "state" request per iteration on a new connection.
void RunStateRequests(benchmark::State& state, const std::string& path) {
  const std::string body = StateRequest();
  for (auto _ : state) {
    if (!Exchange(path, body)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The UMI server in its own root, accepting on its own thread until the object goes.
class RunningUmiServer {
 public:
  RunningUmiServer() {
    QuietLogs();
    root_.MakeDirs("/data/vendor/radio");
    hook_.umi_command_map = &GetUmiCommandMap();
    server_.emplace(GetUmiCommandMap(), kAddress, 5, nullptr, hook_);
    accept_thread_ = std::thread([this] { server_->StartServer(); });
  }
  ~RunningUmiServer() {
    server_->Stop();
    accept_thread_.join();
  }

  const corvane::testing::TempRoot& root() const { return root_; }
  std::string path() const { return root_.Path(kAddress.socket_path); }

 private:
  corvane::testing::TempRoot root_;
  UmiExternalHookCore hook_{};
  std::optional<UmiServer> server_;
  std::thread accept_thread_;
};

void BM_UmiStateRequest(benchmark::State& state) {
  RunningUmiServer server;
  const std::string path = server.path();
  if (!WaitUntilListening(path)) state.SkipWithError("server did not listen");
  RunStateRequests(state, path);
}
BENCHMARK(BM_UmiStateRequest)->UseRealTime();

// The least a server of this kind does: accept, read one frame, write it back, close. With
// `thread_per_connection` each connection is served on a thread of its own, as the UMI server
// does, which shows what that threading costs by itself.
void RunEcho(benchmark::State& state, bool thread_per_connection) {
  QuietLogs();
  corvane::testing::TempRoot root;
  const std::string path = root.Path("/echo_socket");
  const android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int listen_fd = listener.get();
  if (corvane::UnixSocketPath(path).Bind(listen_fd) != 0 || listen(listen_fd, 5) != 0) {
    state.SkipWithError("echo server did not listen");
    return;
  }
  auto serve = [](int fd) {
    const android::base::unique_fd connection(fd);
    pw::Result<std::vector<char>> body = ReceiveLengthAndData(fd, 5);
    if (body.ok()) SendLengthAndData(fd, body->data(), body->size()).IgnoreError();
  };
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<std::thread> workers;
    while (!stop) {
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (thread_per_connection) {
        for (std::thread& worker : workers) worker.join();
        workers.clear();
        workers.emplace_back(serve, fd);
      } else {
        serve(fd);
      }
    }
    for (std::thread& worker : workers) worker.join();
  });
  RunStateRequests(state, path);
  stop = true;
  shutdown(listen_fd, SHUT_RDWR);
  echo.join();
}

void BM_MinimalEcho(benchmark::State& state) { RunEcho(state, false); }
BENCHMARK(BM_MinimalEcho)->UseRealTime();

void BM_ThreadPerConnectionEcho(benchmark::State& state) { RunEcho(state, true); }
BENCHMARK(BM_ThreadPerConnectionEcho)->UseRealTime();

// The echo laid out as the UMI server must be: an accept thread that reaps finished connection
// threads and starts one thread per connection, which reads the peer's credentials, receives one
// frame with the same time-outs and sends it back.
class SameLayoutEcho {
 public:
  explicit SameLayoutEcho(const std::string& path) {
    listen_fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    listening_ = corvane::UnixSocketPath(path).Bind(listen_fd_) == 0 && listen(listen_fd_, 5) == 0;
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~SameLayoutEcho() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker->thread.join();
  }
  bool listening() const { return listening_; }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop() {
    while (!stop_) {
      android::base::unique_fd fd(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.ok()) continue;
      auto worker = std::make_shared<Worker>();
      std::lock_guard lock(mutex_);
      std::erase_if(workers_, [](const std::shared_ptr<Worker>& w) {
        if (!w->done) return false;
        w->thread.join();
        return true;
      });
      worker->thread = std::thread(&SameLayoutEcho::Serve, std::move(fd), worker);
      workers_.push_back(std::move(worker));
    }
  }

  static void Serve(android::base::unique_fd fd, std::shared_ptr<Worker> worker) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    benchmark::DoNotOptimize(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size));
    pw::Result<std::vector<char>> body = ReceiveLengthAndData(fd, 5);
    if (body.ok()) SendLengthAndData(fd, body->data(), body->size()).IgnoreError();
    fd.reset();
    worker->done = true;
  }

  android::base::unique_fd listen_fd_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  pw::sync::Mutex mutex_;
  std::vector<std::shared_ptr<Worker>> workers_ PW_GUARDED_BY(mutex_);
  std::thread accept_thread_;
};

using Clock = std::chrono::steady_clock;

// `clients` threads at once, each sending `per_client` requests one after another; the latency of
// every request is appended to `latencies` (microseconds). False when a request failed.
bool RunClients(const std::string& path, const std::string& body, int clients, int per_client,
                std::vector<double>& latencies) {
  std::vector<std::vector<double>> each(static_cast<size_t>(clients));
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) {
        const Clock::time_point start = Clock::now();
        if (!Exchange(path, body)) ok = false;
        each[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<double>& e : each) latencies.insert(latencies.end(), e.begin(), e.end());
  return ok;
}

// Each client is a process of its own (this program started with --umi-client), as UMI clients
// are: the server then reads the /proc entries of small processes, and its threads do not compete
// with the clients for one process's locks. The clients start together when the parent writes to
// their shared standard input; each writes its latencies, one a line, in one write.
bool RunClientProcesses(const std::string& path, int clients, int per_client,
                        std::vector<double>& latencies) {
  android::base::unique_fd go_read, go_write, out_read, out_write;
  if (!android::base::Pipe(&go_read, &go_write) || !android::base::Pipe(&out_read, &out_write)) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go_read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
  const std::string per_client_text = std::to_string(per_client);
  char self[] = "/proc/self/exe";
  char mode[] = "--umi-client";
  char* argv[] = {self, mode, const_cast<char*>(path.c_str()),
                  const_cast<char*>(per_client_text.c_str()), nullptr};
  std::vector<pid_t> pids;
  for (int c = 0; c < clients; ++c) {
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0) pids.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  go_read.reset();
  out_write.reset();
  const std::string start(pids.size(), 'g');
  (void)!write(go_write, start.data(), start.size());
  go_write.reset();
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out_read, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  out_read.reset();
  bool ok = static_cast<int>(pids.size()) == clients;
  for (pid_t pid : pids) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (end > line) latencies.push_back(std::stod(text.substr(line, end - line)));
    line = end + 1;
  }
  return ok;
}

// The child's side: --umi-client <socket path> <requests>.
int ClientMain(char** argv) {
  char go;
  if (read(STDIN_FILENO, &go, 1) != 1) return 1;
  std::vector<double> latencies;
  const bool ok = RunClients(argv[2], StateRequest(), 1, std::atoi(argv[3]), latencies);
  std::string text;
  for (double latency : latencies) text += std::to_string(latency) + "\n";
  // One write below PIPE_BUF, so the lines of different clients do not interleave.
  if (text.size() > PIPE_BUF) text.resize(text.rfind('\n', PIPE_BUF - 1) + 1);
  (void)!write(STDOUT_FILENO, text.data(), text.size());
  return ok ? 0 : 1;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(index), values.end());
  return values[index];
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// A "state" request to the UMI server against the same-layout echo, `clients` at once, in
// alternating rounds of about 200 requests each; latency p50 and p99 of each, and the ratios of
// the mean and of the median latencies (the median of the rounds' ratios).
void BM_UmiStateVsSameLayoutEcho(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int per_client = std::max(2, 200 / clients);  // at most 200 latencies fit one pipe write
  RunningUmiServer server;
  const std::string umi_path = server.path();
  const std::string echo_path = server.root().Path("/echo_socket");
  SameLayoutEcho echo(echo_path);
  if (!WaitUntilListening(umi_path) || !echo.listening()) {
    state.SkipWithError("server did not listen");
  }
  const std::string body = StateRequest();
  std::vector<double> umi, same_layout, mean_ratios, p50_ratios;
  for (auto _ : state) {
    std::vector<double> umi_round, echo_round;
    if (!RunClientProcesses(echo_path, clients, per_client, echo_round) ||
        !RunClientProcesses(umi_path, clients, per_client, umi_round)) {
      state.SkipWithError("request failed");
      break;
    }
    mean_ratios.push_back(Mean(umi_round) / Mean(echo_round));
    p50_ratios.push_back(Percentile(umi_round, 0.5) / Percentile(echo_round, 0.5));
    umi.insert(umi.end(), umi_round.begin(), umi_round.end());
    same_layout.insert(same_layout.end(), echo_round.begin(), echo_round.end());
  }
  state.counters["echo_p50_us"] = Percentile(same_layout, 0.5);
  state.counters["echo_p99_us"] = Percentile(same_layout, 0.99);
  state.counters["umi_p50_us"] = Percentile(umi, 0.5);
  state.counters["umi_p99_us"] = Percentile(umi, 0.99);
  // Round by round, the median kept: a round that another process's burst of work disturbed
  // counts as one outlier.
  state.counters["umi_per_echo"] = Percentile(mean_ratios, 0.5);
  state.counters["umi_per_echo_p50"] = Percentile(p50_ratios, 0.5);
}
BENCHMARK(BM_UmiStateVsSameLayoutEcho)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(9)
    ->UseRealTime();

#if defined(CORVANE_PLATFORM_PATH) && defined(CORVANE_MODEM_SIM_PATH)

pid_t Spawn(const std::vector<std::string>& args, const char* out_path) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StateIsOnline(const std::string& path) {
  const android::base::unique_fd connection(Connect(path));
  const int fd = connection.get();
  if (fd < 0) return false;
  const std::string body = StateRequest();
  bool online = false;
  if (SendLengthAndData(fd, body.data(), body.size()).ok()) {
    pw::Result<std::vector<char>> reply = ReceiveLengthAndData(fd, 10);
    umi_message_proto::UmiMessageResponse response;
    online = reply.ok() &&
             response.ParseFromArray(reply->data(), static_cast<int>(reply->size())) &&
             response.data_size() == 1 && response.data(0).starts_with("Modem State: Online");
  }
  return online;
}

// From fork to exit of one `corvane_platform --state` against a daemon whose modem is online.
void BM_PlatformStateProcess(benchmark::State& state) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/data/vendor/radio");
  root.MakeDirs("/dev");
  const std::string log = root.Path("/bench.log");
  const pid_t sim = Spawn(
      {CORVANE_MODEM_SIM_PATH, "--boot", "offline,wait:100,booting,wait:300,online"}, log.c_str());
  const pid_t daemon = Spawn({CORVANE_PLATFORM_PATH, "--server"}, log.c_str());
  const std::string socket_path = root.Path(kAddress.socket_path);
  if (sim < 0 || daemon < 0 || !WaitUntilListening(socket_path)) {
    state.SkipWithError("daemon did not start");
  } else {
    // Until the modem is online, so the answer is the steady-state one.
    for (int i = 0; i < 1000 && !StateIsOnline(socket_path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto _ : state) {
      const pid_t client = Spawn({CORVANE_PLATFORM_PATH, "--state"}, "/dev/null");
      if (client < 0 || WaitFor(client) != 0) {
        state.SkipWithError("corvane_platform --state failed");
        break;
      }
    }
  }
  if (daemon > 0) kill(daemon, SIGKILL), WaitFor(daemon);
  if (sim > 0) kill(sim, SIGTERM), WaitFor(sim);
}
BENCHMARK(BM_PlatformStateProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--umi-client") return ClientMain(argv);
  mallopt(M_ARENA_MAX, 2);  // as the daemon's main does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
