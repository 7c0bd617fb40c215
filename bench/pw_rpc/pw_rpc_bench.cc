// pw_rpc costs: packets encoded and decoded per second, and a unary round trip between two
// endpoints over a SOCK_SEQPACKET socketpair against a raw ping-pong of the same payload over
// the same kind of socketpair. Prints the round-trip ratios at the end.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "benchmark/benchmark.h"
#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/synchronous_call.h"

namespace {

using pw::ConstByteSpan;
using pw::Status;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

constexpr uint32_t kChannel = 132;
constexpr uint32_t kServiceId = 0x52ad37c9;
constexpr uint32_t kEchoId = 0x8b470ee9;

void BM_PacketEncode(benchmark::State& state) {
  std::vector<std::byte> payload(static_cast<size_t>(state.range(0)), std::byte{0x5a});
  const Packet packet(PacketType::RESPONSE, kChannel, kServiceId, kEchoId, 77, payload);
  std::vector<std::byte> buffer(packet.EncodedSize());
  for (auto _ : state) {
    auto encoded = packet.Encode(buffer);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketEncode)->Arg(64)->Arg(4096);

void BM_PacketDecode(benchmark::State& state) {
  std::vector<std::byte> payload(static_cast<size_t>(state.range(0)), std::byte{0x5a});
  const Packet packet(PacketType::RESPONSE, kChannel, kServiceId, kEchoId, 77, payload);
  std::vector<std::byte> buffer(packet.EncodedSize());
  const ConstByteSpan encoded = packet.Encode(buffer).value();
  for (auto _ : state) {
    auto decoded = Packet::FromBuffer(encoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketDecode)->Arg(64)->Arg(4096);

std::array<android::base::unique_fd, 2> SocketPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
  }
  return {android::base::unique_fd(fds[0]), android::base::unique_fd(fds[1])};
}

// The reference: the payload goes over and comes back, one thread on each end.
void BM_RawPingPong(benchmark::State& state) {
  const auto fds = SocketPair();
  std::thread echo([fd = fds[1].get()] {
    std::vector<std::byte> buffer(1 << 16);
    ssize_t size;
    while ((size = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
      ::send(fd, buffer.data(), static_cast<size_t>(size), MSG_NOSIGNAL);
    }
  });
  std::vector<std::byte> payload(static_cast<size_t>(state.range(0)), std::byte{1});
  std::vector<std::byte> reply(1 << 16);
  for (auto _ : state) {
    ::send(fds[0], payload.data(), payload.size(), MSG_NOSIGNAL);
    benchmark::DoNotOptimize(::recv(fds[0], reply.data(), reply.size(), 0));
  }
  ::shutdown(fds[0], SHUT_RDWR);
  echo.join();
}
BENCHMARK(BM_RawPingPong)->Arg(64)->Arg(4096)->UseRealTime();

using corvane::testing::FakeChannelOutput;

class EchoService final : public pw::rpc::Service {
 public:
  EchoService() : Service(kServiceId, kMethods) {}
  void Echo(ConstByteSpan request, pw::rpc::RawUnaryResponder& responder) {
    responder.Finish(request).IgnoreError();
  }

 private:
  static constexpr std::array<pw::rpc::internal::Method, 1> kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&EchoService::Echo>(kEchoId)};
};

// One endpoint with a reader thread that processes every packet it receives.
struct ServingEnd {
  explicit ServingEnd(int socket)
      : fd(socket),
        output("bench", FakeChannelOutput::SendOn(socket), FakeChannelOutput::Keep::kNone),
        channels{pw::rpc::Channel(kChannel, &output)},
        endpoint(channels) {}
  void Start() {
    reader = std::thread([this] {
      std::vector<std::byte> buffer(1 << 16);
      ssize_t size;
      while ((size = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        endpoint.ProcessPacket(ConstByteSpan(buffer.data(), static_cast<size_t>(size)))
            .IgnoreError();
      }
    });
  }
  void Stop() {
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
  }

  int fd;
  FakeChannelOutput output;
  std::array<pw::rpc::Channel, 1> channels;
  pw::rpc::ClientServer endpoint;
  std::thread reader;
};

// Same threads as the ping-pong: the caller sends the request, then reads and processes the
// response itself, which completes the call.
void BM_RpcUnaryRoundTrip(benchmark::State& state) {
  const auto fds = SocketPair();
  ServingEnd server(fds[1]);
  EchoService service;
  server.endpoint.server().RegisterService(service);
  server.Start();
  FakeChannelOutput output("bench", FakeChannelOutput::SendOn(fds[0]),
                           FakeChannelOutput::Keep::kNone);
  std::array<pw::rpc::Channel, 1> channels{pw::rpc::Channel(kChannel, &output)};
  pw::rpc::ClientServer client(channels);

  std::vector<std::byte> payload(static_cast<size_t>(state.range(0)), std::byte{1});
  std::vector<std::byte> reply(1 << 16);
  size_t completed = 0;
  for (auto _ : state) {
    pw::rpc::RawUnaryReceiver call =
        pw::rpc::StartRawUnaryCall(client.client(), kChannel, kServiceId, kEchoId, payload,
                                   [&completed](ConstByteSpan, Status) { ++completed; });
    const ssize_t size = ::recv(fds[0], reply.data(), reply.size(), 0);
    client.ProcessPacket(ConstByteSpan(reply.data(), static_cast<size_t>(size))).IgnoreError();
  }
  if (completed != static_cast<size_t>(state.iterations())) {
    state.SkipWithError("calls did not complete");
  }
  server.Stop();
}
BENCHMARK(BM_RpcUnaryRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

// As the daemon calls the modem: both ends run a reader thread and the caller blocks in a
// synchronous call, so the answer also crosses from the reader thread to the caller.
void BM_RpcSynchronousCallRoundTrip(benchmark::State& state) {
  const auto fds = SocketPair();
  ServingEnd server(fds[1]);
  ServingEnd client(fds[0]);
  EchoService service;
  server.endpoint.server().RegisterService(service);
  server.Start();
  client.Start();
  std::vector<std::byte> payload(static_cast<size_t>(state.range(0)), std::byte{1});
  for (auto _ : state) {
    const Status status = pw::rpc::RawSynchronousCallFor(
        client.endpoint.client(), kChannel, kServiceId, kEchoId, payload, std::chrono::seconds(5));
    if (!status.ok()) {
      state.SkipWithError("call failed");
      break;
    }
  }
  server.Stop();
  client.Stop();
}
BENCHMARK(BM_RpcSynchronousCallRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

// Keeps the real time per iteration of every run, to print the ratios.
// A service that keeps every client stream the peer opens, as the remote file system does.
class StreamKeeper final : public pw::rpc::Service {
 public:
  static constexpr uint32_t kId = 0xe8c7c576;
  static constexpr uint32_t kOpenId = 0xd4630586;
  StreamKeeper() : Service(kId, kMethods) {}
  void Open(pw::rpc::RawServerReader& reader) { readers_.push_back(std::move(reader)); }
  void DropEnded() {
    std::erase_if(readers_, [](const pw::rpc::RawServerReader& r) { return !r.active(); });
  }

 private:
  static constexpr std::array<pw::rpc::internal::Method, 1> kMethods = {
      pw::rpc::internal::RawMethod::ClientStreaming<&StreamKeeper::Open>(kOpenId)};
  std::list<pw::rpc::RawServerReader> readers_;
};

std::vector<std::byte> StreamPacket(PacketType type, uint32_t call_id) {
  const Packet packet(type, kChannel, StreamKeeper::kId, StreamKeeper::kOpenId, call_id);
  std::vector<std::byte> buffer(packet.EncodedSize());
  (void)packet.Encode(buffer);
  return buffer;
}

// The cost of a stream the peer opens (and cancels) while `range(0)` of its streams are open
// already, on a channel bounded at 256 open calls: every request looks its ids up among the open
// calls, so the bound caps what a flood of never-ended streams can make each packet cost. With
// range(0) = 256 the request is refused at the bound.
void BM_StreamOpenWithStreamsOpen(benchmark::State& state) {
  FakeChannelOutput output("bench", nullptr, FakeChannelOutput::Keep::kNone);
  std::array<pw::rpc::Channel, 1> channels{pw::rpc::Channel(kChannel, &output)};
  pw::rpc::Server server(channels);
  StreamKeeper keeper;
  server.RegisterService(keeper);
  server.SetOpenCallLimit(kChannel, 256);
  const uint32_t open = static_cast<uint32_t>(state.range(0));
  for (uint32_t id = 1; id <= open; ++id) {
    (void)server.ProcessPacket(StreamPacket(PacketType::REQUEST, id));
  }
  uint32_t next = 100000;
  for (auto _ : state) {
    const uint32_t id = next++;
    benchmark::DoNotOptimize(server.ProcessPacket(StreamPacket(PacketType::REQUEST, id)));
    (void)server.ProcessPacket(StreamPacket(PacketType::CLIENT_ERROR, id));
    if ((id & 1023) == 0) {
      state.PauseTiming();
      keeper.DropEnded();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  server.UnregisterService(keeper);
}
BENCHMARK(BM_StreamOpenWithStreamsOpen)->Arg(0)->Arg(64)->Arg(255)->Arg(256);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* size : {"64", "4096"}) {
      const std::string suffix = std::string("/") + size + "/real_time";
      const auto raw = Find("BM_RawPingPong" + suffix);
      for (const char* rpc : {"BM_RpcUnaryRoundTrip", "BM_RpcSynchronousCallRoundTrip"}) {
        const auto it = Find(rpc + suffix);
        if (raw != times_.end() && it != times_.end() && raw->second > 0) {
          std::printf("ratio %s / BM_RawPingPong, %s-byte payload: %.2f\n", rpc, size,
                      it->second / raw->second);
        }
      }
    }
  }

 private:
  // With repetitions, the median stands for the run.
  std::map<std::string, double>::const_iterator Find(const std::string& name) const {
    const auto median = times_.find(name + "_median");
    return median != times_.end() ? median : times_.find(name);
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
