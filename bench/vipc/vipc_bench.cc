// The RPC link over the device-node socket: a unary call from the daemon to the simulated modem,
// and a client stream from the simulated modem to the daemon, each against a raw SOCK_SEQPACKET
// ping-pong and stream of the same packet sizes over the same kind of node socket.
//
// Daemon side: the real device-node handler, channel output, message server and userspace-log
// service. Modem side: the simulator's pw_rpc endpoint on the accepted connection.

#include <android-base/logging.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "corvane/root.h"
#include "corvane/rpc_peer.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/kesto/io_handler_kesto.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "vipc/services/userspace_log/proto/userspace_log.pb.h"

namespace norrel_modem::corvane_platform_core {
// The link is told the modem is online; the message core is never asked.
MessageCore* GetMessageCoreInstance() { return nullptr; }
}  // namespace norrel_modem::corvane_platform_core

namespace {

using norrel_modem::vipc::kOsselChannelId;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

constexpr char kNode[] = "/dev/oem_ipc3";
constexpr char kPlainNode[] = "/dev/plain_node";
constexpr int kStreamBatch = 1000;

int Listen(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
    std::perror("listen");
  }
  return fd;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::perror("connect");
  return fd;
}

size_t PacketSize(PacketType type, uint32_t service_id, uint32_t method_id, size_t payload) {
  std::vector<std::byte> bytes(payload, std::byte{'x'});
  return Packet(type, kOsselChannelId, service_id, method_id, 1, bytes).EncodedSize();
}

std::string EnableRequest(size_t name_size) {
  vems::vipc::UserspaceLogEnableRequest request;
  request.set_name(std::string(name_size, 'n'));
  return request.SerializeAsString();
}

std::string LogLine(size_t size) {
  vems::vipc::UserspaceLogIndication message;
  message.set_level(2);  // DEBUG: below the daemon's minimum here, so nothing is printed
  message.set_log(std::string(size, 'l'));
  return message.SerializeAsString();
}

// Counts the packets the daemon's link receives, then lets pw_rpc have them.
class PacketCounter : public norrel_modem::vipc::RpcResponseHandler {
 public:
  pw::Status HandleMessageResponse(pw::ConstByteSpan) override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
    return pw::Status::NotFound();
  }
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void WaitFor(uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return count_ >= count; });
  }

 private:
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  uint64_t count_ PW_GUARDED_BY(mutex_) = 0;
};

void RegisterServices(pw::rpc::Server& server) {
  server.RegisterService(vems::vipc::GetUserspaceLogInstance());
}

// For comparison only: a reader that blocks in recv and hands each message on, without the
// device-node handler's poll and buffer clearing before every read.
class PlainReader : public norrel_modem::corvane_platform_core::IoHandlerBase {
 public:
  explicit PlainReader(std::string path) : path_(std::move(path)) {}
  void Run() override {}
  bool Start() override {
    fd_ = Connect(corvane::RootPath(path_));
    reader_ = std::thread([this] {
      std::vector<std::byte> buffer(65568);
      ssize_t n;
      while ((n = recv(fd_, buffer.data(), buffer.size(), 0)) > 0) {
        receiver->ProcessReceivedMessage(pw::ConstByteSpan(buffer.data(), static_cast<size_t>(n)))
            .IgnoreError();
      }
    });
    reader_.detach();  // lives as long as the process, like the device-node handler's reader
    return true;
  }
  pw::Status Stop() override { return pw::Status::Unimplemented(); }
  pw::Status SendData(std::span<const char> data) override {
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size())
               ? pw::OkStatus()
               : pw::Status::Internal();
  }
  pw::Status SendSecureData(std::span<const char>) override { return pw::Status::Unimplemented(); }
  std::string_view GetChannelName() const override { return path_; }
  void NotifyResourceReady() override {}
  bool IsReady() const override { return true; }

 private:
  std::string path_;
  int fd_ = -1;
  std::thread reader_;
};

std::unique_ptr<norrel_modem::corvane_platform_core::IoHandlerBase> MakeHandler(
    bool device_node_handler) {
  if (device_node_handler) {
    return std::make_unique<norrel_modem::kesto::IoHandlerKesto>(kNode, sizeof(kNode) - 1);
  }
  return std::make_unique<PlainReader>(kPlainNode);
}

// The daemon's RPC link on a node (over the device-node handler, or over a plain reader), and the
// simulator's endpoint on the accepted connection.
class RpcLink {
 public:
  explicit RpcLink(bool device_node_handler)
      : listen_fd_(Listen(corvane::RootPath(device_node_handler ? kNode : kPlainNode))),
        io_(MakeHandler(device_node_handler)),
        output_("Ossel", io_.get(), [](auto) { return false; }),
        channels_{pw::rpc::Channel(kOsselChannelId, &output_)},
        endpoint_(channels_),
        server_("Ossel", io_.get(), &endpoint_, kOsselChannelId, {}, &RegisterServices, &counter_,
                {.is_modem_online = [] { return true; }}) {
    io_->Start();
    sim_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    peer_ = std::make_unique<corvane::modem_sim::RpcPeer>([this](std::string_view frame) {
      return send(sim_fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(frame.size());
    });
    peer_->SetRecording(false);
    sim_reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      ssize_t n;
      while ((n = recv(sim_fd_, buffer.data(), buffer.size(), 0)) > 0) {
        peer_->HandleFrame(std::string_view(buffer.data(), static_cast<size_t>(n)));
      }
    });
  }
  ~RpcLink() {
    shutdown(sim_fd_, SHUT_RDWR);
    sim_reader_.join();
    peer_.reset();
    close(sim_fd_);
    close(listen_fd_);
    // The device-node handler and its reader live on: the process ends after the benchmarks.
  }

  pw::rpc::Client& client() { return endpoint_.client(); }
  corvane::modem_sim::RpcPeer& peer() { return *peer_; }
  PacketCounter& counter() { return counter_; }

 private:
  int listen_fd_;
  int sim_fd_ = -1;
  std::unique_ptr<norrel_modem::corvane_platform_core::IoHandlerBase> io_;
  norrel_modem::vipc::RpcChannelOutput output_;
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::ClientServer endpoint_;
  PacketCounter counter_;
  norrel_modem::vipc::MessageServerRpc server_;
  std::unique_ptr<corvane::modem_sim::RpcPeer> peer_;
  std::thread sim_reader_;
};

// One root for the run, holding the node sockets.
void MakeRoot() {
  static auto* const root = [] {
    auto* made = new corvane::testing::TempRoot;
    made->MakeDirs("/dev");
    return made;
  }();
  (void)root;
}

// One link of each kind for the whole run: the handlers' reader threads are never stopped.
RpcLink& Link(bool device_node_handler = true) {
  MakeRoot();
  if (device_node_handler) {
    static auto* const link = new RpcLink(true);
    return *link;
  }
  static auto* const plain = new RpcLink(false);
  return *plain;
}

// A raw pair of node sockets: `near` is the daemon's end, `far` the simulator's.
struct RawPair {
  RawPair() {
    MakeRoot();
    const std::string path = corvane::RootPath("/dev/raw_node");
    const int listener = Listen(path);
    near = Connect(path);
    far = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  ~RawPair() {
    close(near);
    close(far);
  }
  int near = -1;
  int far = -1;
};

// Raw and RPC are measured in alternating rounds inside one benchmark, so that a change in the
// machine's load touches both alike; the counters give both and their ratio.
constexpr int kRoundCalls = 200;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A unary call from the daemon to the simulator against a raw ping-pong: the request packet of
// the call over, its response packet back.
void BM_UnaryRoundTrip(benchmark::State& state) {
  RpcLink& link = Link();
  const std::string request = EnableRequest(static_cast<size_t>(state.range(0)));
  const auto bytes = pw::as_bytes(pw::span(request.data(), request.size()));
  const size_t request_size = PacketSize(PacketType::REQUEST, vems::vipc::kUserspaceLogServiceId,
                                         vems::vipc::kUserspaceLogEnableMethodId, request.size());
  const size_t response_size = PacketSize(PacketType::RESPONSE, vems::vipc::kUserspaceLogServiceId,
                                          vems::vipc::kUserspaceLogEnableMethodId, 0);
  RawPair pair;
  std::thread echo([&] {
    std::vector<char> buffer(1 << 16);
    const std::vector<char> reply(response_size, 'r');
    while (recv(pair.far, buffer.data(), buffer.size(), 0) > 0) {
      send(pair.far, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  });
  const std::vector<char> message(request_size, 'q');
  std::vector<char> reply(1 << 16);

  Clock::duration raw{}, rpc{};
  int64_t calls = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      send(pair.near, message.data(), message.size(), MSG_NOSIGNAL);
      benchmark::DoNotOptimize(recv(pair.near, reply.data(), reply.size(), 0));
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      const pw::Status status = norrel_modem::vipc::SynchronousUnaryCall(
          link.client(), kOsselChannelId, vems::vipc::kUserspaceLogServiceId,
          vems::vipc::kUserspaceLogEnableMethodId, bytes);
      if (!status.ok()) state.SkipWithError("call failed");
    }
    const Clock::time_point t2 = Clock::now();
    raw += t1 - t0;
    rpc += t2 - t1;
    calls += kRoundCalls;
  }
  shutdown(pair.near, SHUT_RDWR);
  echo.join();
  state.counters["raw_us"] = 1e6 * Seconds(raw) / static_cast<double>(calls);
  state.counters["rpc_us"] = 1e6 * Seconds(rpc) / static_cast<double>(calls);
  state.counters["rpc_per_raw"] = Seconds(rpc) / Seconds(raw);
}
BENCHMARK(BM_UnaryRoundTrip)->ArgName("payload")->Arg(16)->Arg(1024)->Arg(4000)->Iterations(100);

// A client stream from the simulator to the daemon against a raw stream of the same packets;
// each round ends when the receiving side has handled every message. The second argument 0 puts a
// plain blocking reader in place of the device-node handler, to tell the link's own cost from the
// handler's.
void BM_ClientStream(benchmark::State& state) {
  RpcLink& link = Link(state.range(1) != 0);
  const std::string message = LogLine(static_cast<size_t>(state.range(0)));
  const auto bytes = pw::as_bytes(pw::span(message.data(), message.size()));
  const size_t packet = PacketSize(PacketType::CLIENT_STREAM, vems::vipc::kUserspaceLogServiceId,
                                   vems::vipc::kUserspaceLogSentLogMethodId, message.size());
  // The simulator's endpoint opens the stream outside the timing; this thread then writes each
  // message as the modem would.
  const uint64_t opened = link.counter().count();
  pw::rpc::RawClientWriter writer = pw::rpc::StartRawClientStreamingCall(
      link.peer().client(), kOsselChannelId, vems::vipc::kUserspaceLogServiceId,
      vems::vipc::kUserspaceLogSentLogMethodId);
  link.counter().WaitFor(opened + 1);

  RawPair pair;
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  uint64_t received = 0;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (recv(pair.near, buffer.data(), buffer.size(), 0) > 0) {
      {
        std::lock_guard lock(mutex);
        ++received;
      }
      changed.notify_all();
    }
  });
  const std::vector<char> raw_message(packet, 's');

  Clock::duration raw{}, rpc{};
  uint64_t messages = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kStreamBatch; ++i) {
      send(pair.far, raw_message.data(), raw_message.size(), MSG_NOSIGNAL);
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
        return received >= messages + kStreamBatch;
      });
    }
    const Clock::time_point t1 = Clock::now();
    const uint64_t start = link.counter().count();
    for (int i = 0; i < kStreamBatch; ++i) {
      if (!writer.Write(bytes).ok()) state.SkipWithError("write failed");
    }
    link.counter().WaitFor(start + kStreamBatch);
    const Clock::time_point t2 = Clock::now();
    raw += t1 - t0;
    rpc += t2 - t1;
    messages += kStreamBatch;
  }
  shutdown(pair.far, SHUT_RDWR);
  reader.join();
  const double total_bytes = static_cast<double>(messages) * static_cast<double>(packet);
  state.counters["raw_MBps"] = total_bytes / Seconds(raw) / 1e6;
  state.counters["rpc_MBps"] = total_bytes / Seconds(rpc) / 1e6;
  state.counters["rpc_pct_of_raw"] = 100.0 * Seconds(raw) / Seconds(rpc);
}
BENCHMARK(BM_ClientStream)
    ->ArgNames({"payload", "node_handler"})
    ->ArgsProduct({{16, 1024, 4000}, {1, 0}})
    ->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  android::base::SetMinimumLogSeverity(android::base::WARNING);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
