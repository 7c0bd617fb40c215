// One UMI "state" request against a minimal echo over the same kind of socket (unix stream, one
// connection per request, one length-prefixed frame each way), and the wall time of one
// `corvane_platform --state` process against a running daemon.
//
// The server side logs into the log ring and to standard error, as the daemon does; standard error
// goes to /dev/null so the terminal does not dominate the numbers.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/circular_log_buffer.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/umi/umi_server.h"
#include "corvane_platform/umi/umi_socket_utils.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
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

void BM_UmiStateRequest(benchmark::State& state) {
  QuietLogs();
  corvane::testing::TempRoot root;
  root.MakeDirs("/data/vendor/radio");
  UmiExternalHookCore hook{};
  hook.umi_command_map = &GetUmiCommandMap();
  UmiServer server(GetUmiCommandMap(), kAddress, 5, nullptr, hook);
  std::thread accept_thread([&server] { server.StartServer(); });
  const std::string path = root.Path(kAddress.socket_path);
  if (!WaitUntilListening(path)) state.SkipWithError("server did not listen");
  RunStateRequests(state, path);
  server.Stop();
  accept_thread.join();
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
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd, 5) != 0) {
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

namespace norrel_modem::corvane_platform_core {

// The bench's message core: a modem that stays RPC_READY.
MessageCore* GetMessageCoreInstance() {
  static MessageCore* core = [] {
    static auto* monitor = new testing::FakeMonitor;
    monitor->state = ModemStateTypeCommon::RPC_READY;
    static auto* servers = new MessageServerMap;
    static auto* queue = new CommandQueue;
    return new MessageCore(monitor, *servers, *queue);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core

namespace norrel_modem::vipc {

// The bench has no modem link; the commands that need one report it missing.
pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel) {
  return pw::Status::NotFound();
}

}  // namespace norrel_modem::vipc

BENCHMARK_MAIN();
