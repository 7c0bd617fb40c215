// The RPC link over the device-node socket: a unary call from the daemon to the simulated modem,
// and client streams from the simulated modem to the daemon, each against two raw SOCK_SEQPACKET
// baselines of the same packet sizes over the same kind of node socket: the plain one (the caller
// reads its own answer; a reader blocks in recv), and one laid out as the daemon must be (a reader
// thread receives the answer and wakes the waiting caller; the reader polls before each read).
//
// Daemon side: the real device-node handler, channel output, message server and userspace-log
// service. Modem side: the simulator's pw_rpc endpoint on the accepted connection.

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "corvane/root.h"
#include "corvane/rpc_peer.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/kesto/io_handler_kesto.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "vipc/services/userspace_log/proto/userspace_log.pb.h"

namespace {

using norrel_modem::vipc::kOsselChannelId;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

constexpr char kNode[] = "/dev/oem_ipc3";
constexpr char kPlainNode[] = "/dev/plain_node";
constexpr char kMinimalNode[] = "/dev/minimal_modem_node";
constexpr int kStreamBatch = 960;  // divisible by 1, 4 and 16 streams
// The device-node handler's receive buffer: every receiver here takes a packet of that size.
constexpr size_t kNodeBuffer = norrel_modem::kesto::IoHandlerKesto::kReceiveBufferSize;

android::base::unique_fd Listen(const std::string& path) {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  const corvane::UnixSocketPath address(path);
  address.Unlink();
  if (address.Bind(fd) != 0 || listen(fd, 4) != 0) {
    std::perror("listen");
  }
  return fd;
}

android::base::unique_fd Connect(const std::string& path) {
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (corvane::UnixSocketPath(path).Connect(fd) != 0) std::perror("connect");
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
  pw::Status HandleMessageResponse(pw::ConstByteSpan) override PW_LOCKS_EXCLUDED(mutex_) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (count_ < wanted_) return pw::Status::NotFound();
    }
    changed_.notify_all();
    return pw::Status::NotFound();
  }
  uint64_t count() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void WaitFor(uint64_t count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    wanted_ = count;
    changed_.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return count_ >= count; });
  }

 private:
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  uint64_t count_ PW_GUARDED_BY(mutex_) = 0;
  uint64_t wanted_ PW_GUARDED_BY(mutex_) = 0;
};

// The modem's log streams into the daemon, any number at once: the userspace-log service keeps only
// its newest stream, so this sink keeps every stream open and hands each message to the same
// handler the userspace-log service runs.
constexpr uint32_t kStreamSinkServiceId = 0x5eed0001;
constexpr uint32_t kStreamSinkMethodId = 0x5eed0002;

class StreamSink : public pw::rpc::Service {
 public:
  StreamSink() : pw::rpc::Service(kStreamSinkServiceId, kMethods) {}
  void Open(pw::rpc::RawServerReader& reader) PW_LOCKS_EXCLUDED(mutex_) {
    reader.set_on_next(&vems::vipc::UserspaceLog::HandleUserspaceLogMessage);
    std::lock_guard lock(mutex_);
    readers_.push_back(std::move(reader));
  }

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::ClientStreaming<&StreamSink::Open>(kStreamSinkMethodId),
  };
  pw::sync::Mutex mutex_;
  std::vector<pw::rpc::RawServerReader> readers_ PW_GUARDED_BY(mutex_);
};

void RegisterServices(pw::rpc::Server& server) {
  server.RegisterService(vems::vipc::GetUserspaceLogInstance());
  static pw::NoDestructor<StreamSink> sink;  // registered for the life of the process
  server.RegisterService(*sink);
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
      std::vector<std::byte> buffer(kNodeBuffer);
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
  android::base::unique_fd fd_;
  std::thread reader_;
};

std::unique_ptr<norrel_modem::corvane_platform_core::IoHandlerBase> MakeHandler(
    bool device_node_handler) {
  if (device_node_handler) {
    return std::make_unique<norrel_modem::kesto::IoHandlerKesto>(kNode, sizeof(kNode) - 1);
  }
  return std::make_unique<PlainReader>(kPlainNode);
}

std::unique_ptr<norrel_modem::corvane_platform_core::IoHandlerBase> MakeMinimalModemHandler() {
  return std::make_unique<norrel_modem::kesto::IoHandlerKesto>(kMinimalNode,
                                                               sizeof(kMinimalNode) - 1);
}

// The daemon's RPC link on a node (over the device-node handler, or over a plain reader), and the
// simulator's endpoint on the accepted connection. With `minimal_modem` the modem side answers
// every request itself with an empty OK response, the least a pw_rpc peer can do (decode the
// header, encode the answer), so that a unary call measures the daemon rather than the
// simulator's decoding, copying and describing of each request.
class RpcLink {
 public:
  RpcLink(bool device_node_handler, bool minimal_modem)
      : minimal_modem_(minimal_modem),
        listen_fd_(Listen(corvane::RootPath(
            device_node_handler ? (minimal_modem ? kMinimalNode : kNode) : kPlainNode))),
        io_(minimal_modem ? MakeMinimalModemHandler() : MakeHandler(device_node_handler)),
        output_("Ossel", io_.get(), [](auto) { return false; }),
        channels_{pw::rpc::Channel(kOsselChannelId, &output_)},
        endpoint_(channels_),
        server_("Ossel", io_.get(), &endpoint_, kOsselChannelId, {}, &RegisterServices, &counter_,
                {.is_modem_online = [] { return true; }}) {
    io_->Start();
    sim_fd_.reset(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    peer_ = std::make_unique<corvane::modem_sim::RpcPeer>([this](std::string_view frame) {
      return send(sim_fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(frame.size());
    });
    peer_->SetRecording(false);
    sim_reader_ = std::thread([this] {
      std::vector<char> buffer(kNodeBuffer);
      std::array<std::byte, 64> answer;
      ssize_t n;
      while ((n = recv(sim_fd_, buffer.data(), buffer.size(), 0)) > 0) {
        if (minimal_modem_) {
          const pw::Result<Packet> packet =
              Packet::FromBuffer(pw::as_bytes(pw::span(buffer.data(), static_cast<size_t>(n))));
          if (packet.ok() && packet->type() == PacketType::REQUEST) {
            const pw::Result<pw::ConstByteSpan> encoded =
                Packet(PacketType::RESPONSE, packet->channel_id(), packet->service_id(),
                       packet->method_id(), packet->call_id(), {})
                    .Encode(answer);
            if (encoded.ok()) send(sim_fd_, encoded->data(), encoded->size(), MSG_NOSIGNAL);
            continue;
          }
        }
        peer_->HandleFrame(std::string_view(buffer.data(), static_cast<size_t>(n)));
      }
    });
  }
  ~RpcLink() {
    shutdown(sim_fd_, SHUT_RDWR);
    sim_reader_.join();
    peer_.reset();
    sim_fd_.reset();
    listen_fd_.reset();
    // The device-node handler and its reader live on: the process ends after the benchmarks.
  }

  pw::rpc::Client& client() { return endpoint_.client(); }
  corvane::modem_sim::RpcPeer& peer() { return *peer_; }
  PacketCounter& counter() { return counter_; }

 private:
  const bool minimal_modem_;
  android::base::unique_fd listen_fd_;
  android::base::unique_fd sim_fd_;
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
    static pw::NoDestructor<corvane::testing::TempRoot> made;
    made->MakeDirs("/dev");
    return made.get();
  }();
  (void)root;
}

// One link of each kind for the whole run: the handlers' reader threads are never stopped.
RpcLink& Link(bool device_node_handler = true) {
  MakeRoot();
  if (device_node_handler) {
    static pw::NoDestructor<RpcLink> link(true, false);
    return *link;
  }
  static pw::NoDestructor<RpcLink> plain(false, false);
  return *plain;
}

// The device-node handler's link to a modem that answers every request at once.
RpcLink& MinimalModemLink() {
  MakeRoot();
  static pw::NoDestructor<RpcLink> link(true, true);
  return *link;
}

// A raw pair of node sockets: `near` is the daemon's end, `far` the simulator's.
struct RawPair {
  RawPair() {
    MakeRoot();
    const std::string path = corvane::RootPath("/dev/raw_node");
    const android::base::unique_fd listener = Listen(path);
    near = Connect(path);
    far.reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }

  android::base::unique_fd near;
  android::base::unique_fd far;
};

// Raw, same-layout and RPC are measured in alternating rounds inside one benchmark, so that a
// change in the machine's load touches all alike; the counters give each and their ratios.
constexpr int kRoundCalls = 200;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Ratios are taken round by round and the median kept: a round that another process's burst of
// work disturbed then counts as one outlier, not as a share of the total.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

// The name size whose Enable request packet is `packet` bytes at most.
size_t NameSizeForPacket(size_t packet) {
  size_t name = packet;
  while (name > 0 &&
         PacketSize(PacketType::REQUEST, vems::vipc::kUserspaceLogServiceId,
                    vems::vipc::kUserspaceLogEnableMethodId, EnableRequest(name).size()) > packet) {
    --name;
  }
  return name;
}

// A unary call from the daemon to a modem that answers at once (`rpc_us`) against two raw
// ping-pongs of the same packets: the plain one, where the caller reads its own answer, and the one
// laid out as the daemon must be, where a reader thread polls, receives the answer and wakes the
// caller waiting with a deadline. `sim_rpc_us`: the same call answered by the simulator's endpoint.
// The argument is the name size of the request; 65536 stands for a request packet of 64 KiB.
void BM_UnaryRoundTrip(benchmark::State& state) {
  RpcLink& link = MinimalModemLink();
  RpcLink& sim_link = Link();
  const size_t name_size =
      state.range(0) >= 65536 ? NameSizeForPacket(65536) : static_cast<size_t>(state.range(0));
  const std::string request = EnableRequest(name_size);
  const auto bytes = pw::as_bytes(pw::span(request.data(), request.size()));
  const size_t request_size = PacketSize(PacketType::REQUEST, vems::vipc::kUserspaceLogServiceId,
                                         vems::vipc::kUserspaceLogEnableMethodId, request.size());
  const size_t response_size = PacketSize(PacketType::RESPONSE, vems::vipc::kUserspaceLogServiceId,
                                          vems::vipc::kUserspaceLogEnableMethodId, 0);
  auto echo = [response_size](int fd) {
    std::vector<char> buffer(kNodeBuffer);
    const std::vector<char> reply(response_size, 'r');
    while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  };
  RawPair plain;
  RawPair same_layout;
  std::thread plain_echo(echo, plain.far.get());
  std::thread layout_echo(echo, same_layout.far.get());
  // Same layout: the answer is read on a reader thread, which waits for the node to be readable
  // before each read, as the device-node reader must, and wakes the caller.
  std::binary_semaphore answered{0};
  std::thread reader([&] {
    std::vector<char> buffer(kNodeBuffer);
    pollfd readable{same_layout.near, POLLIN, 0};
    while (poll(&readable, 1, -1) == 1 &&
           recv(same_layout.near, buffer.data(), buffer.size(), 0) > 0) {
      answered.release();
    }
  });
  const std::vector<char> message(request_size, 'q');
  std::vector<char> reply(kNodeBuffer);

  Clock::duration raw{}, layout{}, rpc{}, sim_rpc{};
  std::vector<double> per_layout, per_raw;
  int64_t calls = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      send(plain.near, message.data(), message.size(), MSG_NOSIGNAL);
      benchmark::DoNotOptimize(recv(plain.near, reply.data(), reply.size(), 0));
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      send(same_layout.near, message.data(), message.size(), MSG_NOSIGNAL);
      if (!answered.try_acquire_for(std::chrono::seconds(1))) state.SkipWithError("no answer");
    }
    const Clock::time_point t2 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      const pw::Status status = norrel_modem::vipc::SynchronousUnaryCall(
          link.client(), kOsselChannelId, vems::vipc::kUserspaceLogServiceId,
          vems::vipc::kUserspaceLogEnableMethodId, bytes);
      if (!status.ok()) state.SkipWithError("call failed");
    }
    const Clock::time_point t3 = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      const pw::Status status = norrel_modem::vipc::SynchronousUnaryCall(
          sim_link.client(), kOsselChannelId, vems::vipc::kUserspaceLogServiceId,
          vems::vipc::kUserspaceLogEnableMethodId, bytes);
      if (!status.ok()) state.SkipWithError("call to the simulator failed");
    }
    const Clock::time_point t4 = Clock::now();
    raw += t1 - t0;
    layout += t2 - t1;
    rpc += t3 - t2;
    sim_rpc += t4 - t3;
    per_layout.push_back(Seconds(t3 - t2) / Seconds(t2 - t1));
    per_raw.push_back(Seconds(t3 - t2) / Seconds(t1 - t0));
    calls += kRoundCalls;
  }
  for (RawPair* pair : {&plain, &same_layout}) {
    shutdown(pair->near, SHUT_RDWR);
    shutdown(pair->far, SHUT_RDWR);
  }
  plain_echo.join();
  layout_echo.join();
  reader.join();
  const double n = static_cast<double>(calls);
  state.counters["raw_us"] = 1e6 * Seconds(raw) / n;
  state.counters["layout_us"] = 1e6 * Seconds(layout) / n;
  state.counters["rpc_us"] = 1e6 * Seconds(rpc) / n;
  state.counters["rpc_per_layout"] = Median(per_layout);
  state.counters["rpc_per_raw"] = Median(per_raw);
  state.counters["sim_rpc_us"] = 1e6 * Seconds(sim_rpc) / n;
}
BENCHMARK(BM_UnaryRoundTrip)
    ->ArgName("payload")
    ->Arg(16)
    ->Arg(1024)
    ->Arg(4000)
    ->Arg(65536)
    ->Iterations(60);

// Receives raw packets on `fd` until it is shut down, counting them; with `poll_first` it polls
// before each read, as the device-node reader must.
class RawReceiver {
 public:
  RawReceiver(int fd, bool poll_first) : fd_(fd), poll_first_(poll_first) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawReceiver() { thread_.join(); }
  void WaitFor(uint64_t count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    wanted_ = count;
    changed_.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return received_ >= count; });
  }

 private:
  void Loop() {
    std::vector<char> buffer(kNodeBuffer);
    for (;;) {
      if (poll_first_) {
        pollfd fds{fd_, POLLIN, 0};
        if (poll(&fds, 1, -1) < 1) return;
      }
      if (recv(fd_, buffer.data(), buffer.size(), 0) <= 0) return;
      std::lock_guard lock(mutex_);
      if (++received_ >= wanted_) changed_.notify_all();
    }
  }

  const int fd_;
  const bool poll_first_;
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  uint64_t received_ PW_GUARDED_BY(mutex_) = 0;
  uint64_t wanted_ PW_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

// Runs `write(stream, count)` for each of `streams` streams on a thread of its own, `per_stream`
// messages each, and returns when all are written.
template <typename Write>
void WriteConcurrently(int streams, int per_stream, Write write) {
  if (streams == 1) {
    write(0, per_stream);
    return;
  }
  std::vector<std::thread> writers;
  for (int s = 0; s < streams; ++s) writers.emplace_back([&, s] { write(s, per_stream); });
  for (std::thread& w : writers) w.join();
}

// Client streams from the simulator to the daemon against a raw stream of the same packets, read
// plainly and read with a poll before each read (the device-node reader's layout); each round ends
// when the receiving side has handled every message. Arguments: the message size, the number of
// streams written at once (one modem thread each), and whether the device-node handler reads (1)
// or a plain blocking reader takes its place (0), which tells the link's own cost from the
// handler's.
void BM_ClientStream(benchmark::State& state) {
  RpcLink& link = Link(state.range(2) != 0);
  const int streams = static_cast<int>(state.range(1));
  const int per_stream = kStreamBatch / streams;
  const std::string message = LogLine(static_cast<size_t>(state.range(0)));
  const auto bytes = pw::as_bytes(pw::span(message.data(), message.size()));
  const size_t packet = PacketSize(PacketType::CLIENT_STREAM, kStreamSinkServiceId,
                                   kStreamSinkMethodId, message.size());
  // The simulator's endpoint opens the streams outside the timing; the writer threads then write
  // each message as the modem would.
  std::vector<pw::rpc::RawClientWriter> writers;
  for (int s = 0; s < streams; ++s) {
    const uint64_t opened = link.counter().count();
    writers.push_back(pw::rpc::StartRawClientStreamingCall(
        link.peer().client(), kOsselChannelId, kStreamSinkServiceId, kStreamSinkMethodId));
    link.counter().WaitFor(opened + 1);
  }
  const std::vector<char> raw_message(packet, 's');
  auto raw_write = [&](int far) {
    return [&, far](int, int count) {
      for (int i = 0; i < count; ++i) {
        send(far, raw_message.data(), raw_message.size(), MSG_NOSIGNAL);
      }
    };
  };

  Clock::duration raw{}, polled{}, rpc{};
  std::vector<double> pct_of_layout, pct_of_raw;
  uint64_t messages = 0;
  for (auto _ : state) {
    Clock::time_point t0, t1, t2, t3;
    {
      RawPair pair;
      RawReceiver reader(pair.near, /*poll_first=*/false);
      t0 = Clock::now();
      WriteConcurrently(streams, per_stream, raw_write(pair.far));
      reader.WaitFor(kStreamBatch);
      t1 = Clock::now();
      shutdown(pair.near, SHUT_RDWR);
    }
    {
      RawPair pair;
      RawReceiver reader(pair.near, /*poll_first=*/true);
      t2 = Clock::now();
      WriteConcurrently(streams, per_stream, raw_write(pair.far));
      reader.WaitFor(kStreamBatch);
      t3 = Clock::now();
      shutdown(pair.near, SHUT_RDWR);
    }
    const uint64_t start = link.counter().count();
    const Clock::time_point t4 = Clock::now();
    WriteConcurrently(streams, per_stream, [&](int s, int count) {
      for (int i = 0; i < count; ++i) {
        if (!writers[static_cast<size_t>(s)].Write(bytes).ok()) state.SkipWithError("write failed");
      }
    });
    link.counter().WaitFor(start + kStreamBatch);
    const Clock::time_point t5 = Clock::now();
    raw += t1 - t0;
    polled += t3 - t2;
    rpc += t5 - t4;
    pct_of_layout.push_back(100.0 * Seconds(t3 - t2) / Seconds(t5 - t4));
    pct_of_raw.push_back(100.0 * Seconds(t1 - t0) / Seconds(t5 - t4));
    messages += kStreamBatch;
  }
  for (pw::rpc::RawClientWriter& writer : writers) writer.Abandon();
  const double total_bytes = static_cast<double>(messages) * static_cast<double>(packet);
  state.counters["raw_MBps"] = total_bytes / Seconds(raw) / 1e6;
  state.counters["layout_MBps"] = total_bytes / Seconds(polled) / 1e6;
  state.counters["rpc_MBps"] = total_bytes / Seconds(rpc) / 1e6;
  state.counters["rpc_pct_of_layout"] = Median(pct_of_layout);
  state.counters["rpc_pct_of_raw"] = Median(pct_of_raw);
}
BENCHMARK(BM_ClientStream)
    ->ArgNames({"payload", "streams", "node_handler"})
    ->ArgsProduct({{16, 1024, 4000}, {1, 4, 16}, {1}})
    ->ArgsProduct({{16, 1024, 4000}, {1}, {0}})
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  android::base::SetMinimumLogSeverity(android::base::WARNING);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
