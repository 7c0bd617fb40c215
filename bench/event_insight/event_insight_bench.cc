// A burst of 10000 modem trace events through the daemon's side of the link: pw_rpc packets of
// the PushEvents stream (100 events a batch) into the event-insight service, dated, written into
// a trace file of a running session and detokenized into the log (standard error, sent to a
// file). Against it: a raw write of the same output bytes to a file, with one write per trace
// packet and per log line as the daemon makes them, and with one write per batch.
//
// The modem's packets are made once, before the timing, by the simulator's event encoder and a
// modem-side pw_rpc endpoint; the process CPU time is that of every thread.
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "benchmark/benchmark.h"
#include "corvane/event_insight_peer.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "corvane_platform/vipc/services/event_insight/proto/event_insight.pb.h"
#include "corvane_testing/fake_channel_output.h"
#include "perfetto.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/raw/client_reader_writer.h"

namespace {

using vems::event_insight::Detokenizer;
using vems::event_insight::EventInsight;

constexpr int kEvents = 10000;
constexpr int kPerBatch = 100;
constexpr uint32_t kChannel = 132;

pw::ConstByteSpan Bytes(const std::string& s) { return pw::as_bytes(pw::span(s.data(), s.size())); }

// The daemon's side with a trace session and its log in files of a root of its own.
class Fixture {
 public:
  Fixture() {
    std::string error;
    corvane::modem_sim::WriteTokenDatabase(root_.Path("/db"), &error);
    detokenizer_ = std::make_unique<Detokenizer>(root_.Path("/db"));
    log_writer_ = std::make_unique<vems::event_insight::LogcatTraceWriter>(detokenizer_.get());
    insight_ = std::make_unique<EventInsight>(
        [this]() -> const Detokenizer& { return *detokenizer_; },
        &vems::event_insight::GetPerfettoTraceWriter(), log_writer_.get());
    daemon_.server().RegisterService(*insight_);

    // The modem's burst, as pw_rpc packets.
    auto writer = pw::rpc::StartRawClientStreamingCall(modem_.client(), kChannel,
                                                       vems::event_insight::kEventInsightServiceId,
                                                       vems::event_insight::kPushEventsMethodId);
    for (int batch = 0; batch < kEvents / kPerBatch; ++batch) {
      vems::event_insight_rpc_proto::PushEventsRequest request;
      request.set_request_timestamp_in_ms(100000 + batch);
      for (int i = 0; i < kPerBatch; ++i) {
        const int n = batch * kPerBatch + i;
        std::string message;
        if (n % 2 == 0) {
          corvane::modem_sim::EncodeTraceMessage(corvane::modem_sim::TraceFormats()[0].format,
                                                 {std::to_string(n), "-97"}, &message, &error);
        } else {
          corvane::modem_sim::EncodeTraceMessage("modem says %s", {"plain\\stext"}, &message,
                                                 &error);
        }
        auto* event = request.add_events();
        event->set_encoded_message(message);
        event->set_timestamp_in_ms(99000 + n / 10);
      }
      writer.Write(Bytes(request.SerializeAsString())).IgnoreError();
    }
    burst_ = modem_output_.packets();
    daemon_.ProcessPacket(burst_.front()).IgnoreError();  // opens the call

    perfetto::TracingInitArgs args;
    args.backends = perfetto::kInProcessBackend;
    perfetto::Tracing::Initialize(args);
    RegisterModemPerfettoDataSource(vems::event_insight::kModemInsightDataSourceName);
    trace_fd_.reset(
        open(root_.Path("/trace").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    perfetto::TraceConfig config;
    config.add_data_sources()->mutable_config()->set_name(
        vems::event_insight::kModemInsightDataSourceName);
    session_ = perfetto::Tracing::NewTrace();
    session_->Setup(config, trace_fd_);
    session_->StartBlocking();

    // The log goes where the daemon's goes, to standard error: here a file.
    saved_stderr_.reset(dup(STDERR_FILENO));
    log_fd_.reset(open(root_.Path("/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    dup2(log_fd_, STDERR_FILENO);
  }

  ~Fixture() {
    dup2(saved_stderr_, STDERR_FILENO);
    session_->StopBlocking();
    saved_stderr_.reset();
    log_fd_.reset();
    trace_fd_.reset();
    daemon_.server().UnregisterService(*insight_);
  }

  // One burst through the daemon.
  void Burst() {
    for (size_t i = 1; i < burst_.size(); ++i) {
      daemon_.ProcessPacket(burst_[i]).IgnoreError();
    }
  }

  // What one burst left: the trace packets and the log lines, as written.
  void OutputOfOneBurst(std::vector<std::string>& packets, std::vector<std::string>& lines) {
    const off_t trace_start = lseek(trace_fd_, 0, SEEK_END);
    const off_t log_start = lseek(log_fd_, 0, SEEK_END);
    Burst();
    const std::string trace = root_.ReadFile("/trace").substr(static_cast<size_t>(trace_start));
    const std::string log = root_.ReadFile("/log").substr(static_cast<size_t>(log_start));
    // A trace record: 0x0A, a varint length, the packet.
    for (size_t at = 0; at < trace.size();) {
      size_t length = 0;
      size_t p = at + 1;
      for (int shift = 0; p < trace.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(trace[p++]);
        length |= size_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) break;
      }
      packets.push_back(trace.substr(at, p - at + length));
      at = p + length;
    }
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at + 1));
      at = end + 1;
    }
  }

  const std::string& root_path() const { return root_path_; }

 private:
  corvane::testing::TempRoot root_;
  std::string root_path_ = root_.Path("/");
  std::unique_ptr<Detokenizer> detokenizer_;
  std::unique_ptr<vems::event_insight::LogcatTraceWriter> log_writer_;
  std::unique_ptr<EventInsight> insight_;
  corvane::testing::FakeChannelOutput daemon_output_{"capture"};
  corvane::testing::FakeChannelOutput modem_output_{"capture"};
  std::vector<std::vector<std::byte>> burst_;  // the modem's packets
  std::array<pw::rpc::Channel, 1> daemon_channels_{pw::rpc::Channel(kChannel, &daemon_output_)};
  std::array<pw::rpc::Channel, 1> modem_channels_{pw::rpc::Channel(kChannel, &modem_output_)};
  pw::rpc::ClientServer daemon_{daemon_channels_};
  pw::rpc::ClientServer modem_{modem_channels_};
  std::unique_ptr<perfetto::TracingSession> session_;
  android::base::unique_fd trace_fd_;
  android::base::unique_fd log_fd_;
  android::base::unique_fd saved_stderr_;
};

// Argument 1: the log lines are made but not written (their priority is below the minimum), to
// show what the log sink itself costs.
void BM_DaemonBurst(benchmark::State& state) {
  Fixture fixture;
  const int previous = __android_log_set_minimum_priority(state.range(0) == 1 ? ANDROID_LOG_INFO
                                                                              : ANDROID_LOG_DEBUG);
  for (auto _ : state) fixture.Burst();
  __android_log_set_minimum_priority(previous);
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["cpu_per_event"] = benchmark::Counter(
      static_cast<double>(kEvents),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DaemonBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The daemon's output bytes, written raw: `per_piece` writes each packet and each line with a
// call of its own (as the daemon does), else each batch's packet and lines with one call.
void RawWrite(benchmark::State& state, bool per_piece) {
  std::vector<std::string> packets;
  std::vector<std::string> lines;
  {
    Fixture fixture;
    fixture.OutputOfOneBurst(packets, lines);
  }
  corvane::testing::TempRoot root;
  android::base::unique_fd fd(
      open(root.Path("/raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const size_t lines_per_batch = lines.size() / std::max<size_t>(packets.size(), 1);
  std::vector<std::string> batches;
  for (size_t b = 0; b < packets.size(); ++b) {
    std::string batch = packets[b];
    for (size_t l = b * lines_per_batch; l < (b + 1) * lines_per_batch && l < lines.size(); ++l) {
      batch += lines[l];
    }
    batches.push_back(std::move(batch));
  }
  for (auto _ : state) {
    if (per_piece) {
      for (const auto& p : packets) benchmark::DoNotOptimize(write(fd, p.data(), p.size()));
      for (const auto& l : lines) benchmark::DoNotOptimize(write(fd, l.data(), l.size()));
    } else {
      for (const auto& b : batches) benchmark::DoNotOptimize(write(fd, b.data(), b.size()));
    }
  }
  fd.reset();
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["packets"] = static_cast<double>(packets.size());
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["cpu_per_event"] = benchmark::Counter(
      static_cast<double>(kEvents),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_RawWritePerPacketAndLine(benchmark::State& state) { RawWrite(state, true); }
void BM_RawWritePerBatch(benchmark::State& state) { RawWrite(state, false); }
BENCHMARK(BM_RawWritePerPacketAndLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RawWritePerBatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
