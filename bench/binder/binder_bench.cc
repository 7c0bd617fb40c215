// Two-way calls between two simulated processes: a client proxy sends a parcel, a pool thread of
// the server reads it and answers, the client reads the reply. Then the same between two real
// processes over the Unix-socket transport, against a raw Unix-socket ping-pong of the same
// sizes, and one-way calls per second between real processes.
#include <android-base/unique_fd.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <benchmark/benchmark.h>
#include <binder_sim/process.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reads an int32 and then a byte array, and replies with the int plus the array length: a request
// of 1 and 4096 bytes gets 4097 back. If either read fails, its status is returned and nothing is
// written to the reply.
binder_status_t Echo(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status != STATUS_OK) return status;
  std::vector<int8_t> bytes;
  // The callback sizes the vector to the announced length and hands its storage to the parcel to
  // fill. A negative length is refused, which makes the read fail.
  status = AParcel_readByteArray(in, &bytes, [](void* data, int32_t length, int8_t** buffer) {
    if (length < 0) return false;
    auto* vec = static_cast<std::vector<int8_t>*>(data);
    vec->resize(static_cast<size_t>(length));
    *buffer = vec->data();
    return true;
  });
  if (status != STATUS_OK) return status;
  return AParcel_writeInt32(out, value + static_cast<int32_t>(bytes.size()));
}

AIBinder_Class* EchoClass() {
  // The function-local static defines the class once, on the first call. The create callback
  // stores the args pointer as user data, and destroy does nothing, because every object here is
  // made with nullptr args.
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "corvane.bench.IEcho", [](void* args) { return args; }, [](void*) {}, Echo);
  return clazz;
}

void BM_TwoWayCall(benchmark::State& state) {
  auto server = binder_sim::CreateProcess(100, 1000);
  auto client = binder_sim::CreateProcess(200, 2000);
  // The service is registered inside the server process before the client looks it up. One pool
  // thread answers every call.
  binder_sim::RunAs(server, [] {
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder object(AIBinder_new(EchoClass(), nullptr));
    AServiceManager_addService(object.get(), "corvane.bench.echo");
  });
  std::vector<int8_t> payload(static_cast<size_t>(state.range(0)), 7);
  binder_sim::RunAs(client, [&] {
    ndk::SpAIBinder proxy = binder_sim::GetService("corvane.bench.echo");
    // The proxy must carry the class before a transaction can be prepared on it.
    AIBinder_associateClass(proxy.get(), EchoClass());
    for (auto _ : state) {
      AParcel* in = nullptr;
      AIBinder_prepareTransaction(proxy.get(), &in);
      AParcel_writeInt32(in, 1);
      AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
      AParcel* out = nullptr;
      // The transaction consumes the request parcel. The reply parcel belongs to the caller and is
      // deleted after its value is read.
      if (AIBinder_transact(proxy.get(), 1, &in, &out, FLAG_PRIVATE_VENDOR) != STATUS_OK) {
        state.SkipWithError("transaction failed");
        break;
      }
      int32_t value = 0;
      AParcel_readInt32(out, &value);
      benchmark::DoNotOptimize(value);
      AParcel_delete(out);
    }
  });
  // Only request payload bytes are counted, so with Arg(0) this reports zero bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  binder_sim::KillProcess(client);
  binder_sim::KillProcess(server);
}
// Real time is used because the work is done on the server's thread and not only the benchmark
// thread.
BENCHMARK(BM_TwoWayCall)->Arg(0)->Arg(4096)->UseRealTime();

constexpr char kRemoteService[] = "corvane.bench.remote";
// Lives in the serving process. Code 2 calls increment it and code 3 calls report it.
std::atomic<int64_t> oneway_seen{0};

// Answers with the bytes it got, so the reply is as big as the request, as in the raw ping-pong.
binder_status_t RemoteEcho(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
  std::vector<int8_t> bytes;
  binder_status_t status =
      AParcel_readByteArray(in, &bytes, [](void* data, int32_t length, int8_t** buffer) {
        if (length < 0) return false;
        auto* vec = static_cast<std::vector<int8_t>*>(data);
        vec->resize(static_cast<size_t>(length));
        *buffer = vec->data();
        return true;
      });
  if (status != STATUS_OK) return status;
  // A one-way call is only counted and gets no reply.
  if (code == 2) {  // one-way
    oneway_seen.fetch_add(1);
    return STATUS_OK;
  }
  // Code 3 reports how many one-way calls have been handled so far. WaitForServer polls it.
  if (code == 3) return AParcel_writeInt64(out, oneway_seen.load());
  return AParcel_writeByteArray(out, bytes.data(), static_cast<int32_t>(bytes.size()));
}

AIBinder_Class* RemoteEchoClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "corvane.bench.IRemoteEcho", [](void* args) { return args; }, [](void*) {}, RemoteEcho);
  return clazz;
}

// The serving process: this program started again with --serve.
int Serve() {
  // joinThreadPool keeps the main thread serving, so the process runs until RemoteServer's
  // destructor kills it. A failed registration makes the process exit with 1.
  ABinderProcess_setThreadPoolMaxThreadCount(1);
  ABinderProcess_startThreadPool();
  ndk::SpAIBinder object(AIBinder_new(RemoteEchoClass(), nullptr));
  if (AServiceManager_addService(object.get(), kRemoteService) != EX_NONE) return 1;
  ABinderProcess_joinThreadPool();
  return 0;
}

// A serving process for the life of a benchmark.
class RemoteServer {
 public:
  RemoteServer() {
    // The child re-executes this program with --serve. If exec fails, _exit ends the child without
    // running the parent's exit handlers.
    pid_ = fork();
    if (pid_ == 0) {
      execl("/proc/self/exe", "binder_bench", "--serve", nullptr);
      _exit(127);
    }
    // Blocks until the child has registered, so a constructed RemoteServer always holds a proxy.
    proxy_.set(AServiceManager_waitForService(kRemoteService));
    AIBinder_associateClass(proxy_.get(), RemoteEchoClass());
  }
  ~RemoteServer() {
    // The server never exits by itself, so it is killed and then reaped, which leaves no zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  AIBinder* proxy() { return proxy_.get(); }

 private:
  pid_t pid_ = -1;
  ndk::SpAIBinder proxy_;
};

// Sends the payload as a single byte array under the given code and flags. For two-way calls, out
// receives the reply.
binder_status_t RemoteCall(AIBinder* proxy, transaction_code_t code,
                           const std::vector<int8_t>& payload, binder_flags_t flags,
                           AParcel** out) {
  AParcel* in = nullptr;
  AIBinder_prepareTransaction(proxy, &in);
  AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
  return AIBinder_transact(proxy, code, &in, out, flags);
}

void BM_RemoteTwoWayCall(benchmark::State& state) {
  RemoteServer server;
  std::vector<int8_t> payload(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    AParcel* out = nullptr;
    // Flags 0 make this a two-way call, so each iteration waits for the echoed bytes.
    if (RemoteCall(server.proxy(), 1, payload, 0, &out) != STATUS_OK) {
      state.SkipWithError("transaction failed");
      break;
    }
    AParcel_delete(out);
  }
}
BENCHMARK(BM_RemoteTwoWayCall)->Arg(64)->Arg(4096)->UseRealTime();

// The same sizes bounced between two processes over a bare Unix stream socket.
void BM_RawUnixPingPong(benchmark::State& state) {
  int fds[2] = {-1, -1};
  // Both ends are close-on-exec. Each process then keeps only its own end open.
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  android::base::unique_fd parent_end(fds[0]);
  android::base::unique_fd child_end(fds[1]);
  const size_t size = static_cast<size_t>(state.range(0));
  pid_t child = fork();
  if (child == 0) {
    parent_end.reset();  // so it sees the end when the parent closes its side
    std::vector<char> buffer(size);
    for (;;) {
      size_t got = 0;
      while (got < size) {
        ssize_t n = read(child_end.get(), buffer.data() + got, size - got);
        // A zero or negative read means the parent has closed its end, or the read failed, so the
        // child exits.
        if (n <= 0) _exit(0);
        got += static_cast<size_t>(n);
      }
      if (write(child_end.get(), buffer.data(), size) != static_cast<ssize_t>(size)) _exit(0);
    }
  }
  // The parent drops the child's end, so only the child holds that side open.
  child_end.reset();
  std::vector<char> buffer(size, 7);
  for (auto _ : state) {
    if (write(parent_end.get(), buffer.data(), size) != static_cast<ssize_t>(size)) break;
    size_t got = 0;
    while (got < size) {
      ssize_t n = read(parent_end.get(), buffer.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  // Closing the parent's end makes the child's next read return 0, so the child exits and waitpid
  // returns.
  parent_end.reset();
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawUnixPingPong)->Arg(64)->Arg(4096)->UseRealTime();

// One-way calls per second, counted once the server has run them all. The sender waits for the
// server every few thousand calls, as a peer's unread queue is bounded.
int64_t WaitForServer(AIBinder* proxy, int64_t sent) {
  std::vector<int8_t> none;
  for (;;) {
    AParcel* out = nullptr;
    if (RemoteCall(proxy, 3, none, 0, &out) != STATUS_OK) return -1;
    int64_t seen = 0;
    AParcel_readInt64(out, &seen);
    AParcel_delete(out);
    if (seen >= sent) return seen;
  }
}

void BM_RemoteOneWayCalls(benchmark::State& state) {
  RemoteServer server;
  std::vector<int8_t> payload(16, 7);
  // Taken before timing starts, so later targets are relative to whatever the server has already
  // counted.
  int64_t base = WaitForServer(server.proxy(), 0);
  int64_t sent = 0;
  for (auto _ : state) {
    AParcel* out = nullptr;
    if (RemoteCall(server.proxy(), 2, payload, FLAG_ONEWAY, &out) != STATUS_OK) {
      state.SkipWithError("transaction failed");
      break;
    }
    AParcel_delete(out);
    // Every 4096 sends, the sender waits for the server to catch up. After 8192 sends, for
    // example, it waits until the count reaches base + 8192.
    if (++sent % 4096 == 0) WaitForServer(server.proxy(), base + sent);
  }
  // The final wait puts the server's handling of the last calls inside the measured time.
  WaitForServer(server.proxy(), base + sent);
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_RemoteOneWayCalls)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The forked server child takes this path, enters Serve, and never runs the benchmarks.
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  // The registry lives below a private root for the run.
  std::string root;
  // The temporary root is made only when none is set. It is exported through setenv, so the child
  // started by execl inherits the same root. If a root was already given, `root` stays empty and
  // nothing is removed at the end.
  if (getenv("CORVANE_ROOT") == nullptr) {
    char dir[] = "/tmp/binder-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    root = dir;
    setenv("CORVANE_ROOT", dir, 1);
  }
  ABinderProcess_startThreadPool();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!root.empty()) {
    std::error_code ignored;
    // The error_code overload reports a failed removal in `ignored` instead of throwing.
    std::filesystem::remove_all(root, ignored);
  }
  return 0;
}
