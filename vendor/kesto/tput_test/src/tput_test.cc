/*
 * Runs modem throughput tests over an IO channel node. A reader thread adds each downlink read's
 * byte count to a shared atomic counter. Meanwhile the calling thread swaps that counter to zero
 * once per interval in SampleDownlink and turns the samples into figures with ComputeTputFigures.
 * Uplink writers push one zero-filled buffer a set number of times on their own thread. The legacy
 * flavour brackets each direction with start and end requests sent through a MessageServerLegacy,
 * while the RPC flavour runs the same reader and writer without requests and returns a
 * ThroughputTestResult.
 */
#include "corvane_platform/kesto/tput_test.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "corvane/root.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::kesto {
namespace {

using android::base::StringPrintf;
using corvane_platform_core::Thread;
using corvane_platform_vipc::ThroughputTestResult;
using Clock = std::chrono::steady_clock;

// Legacy result codes. The offline code comes only from SendOsselTestRequest, and RunDownlink
// turns any failed request into kLegacyTestRequestFailed.
constexpr int kLegacyTestModemOffline = 3;
constexpr int kLegacyTestRequestFailed = 7;
constexpr int kLegacyTestThreadFailed = 8;

constexpr TputTexts kLegacyTexts{
    "Throughput_test: Failed to open IO channel",
    "Throughput_test: Read channel error, size:%d, errno:%d",
    "Throughput_test: Stop tput monitoring",
    "Throughput_test: IPC DL:Tput : %f (GBps) | byte_counter: %llu ",
    "Throughput_test: IPC DL Results: Average Tput: %.2f Gbps, Max Tput: %.2f Gbps, Total byte "
    "cnt: %llu, Transmission cnt:%u",
};
// The same five texts in the RPC flavour's words; each format must keep the argument types its
// StringPrintf call passes (int and errno for read_error, double and unsigned long long for
// sample, and so on).
constexpr TputTexts kRpcTexts{
    "Throughput_test[IPC-DL]: Failed to open IO channel",
    "Throughput_test[IPC-DL]: Read channel error, size:%d, errno:%d",
    "Throughput_test[IPC-DL]: Stop throughput monitoring",
    "Throughput_test[IPC-DL]: Throughput : %f (GBps) | byte_counter: %llu ",
    "Throughput_test[IPC-DL]: Results: Average Throughput: %.2f Gbps, Max Throughput: %.2f "
    "Gbps, Total byte cnt: %llu, Transmission cnt:%u",
};

// Cut short by the worker stop signal, unlike std::this_thread::sleep_for.
void InterruptibleSleep(std::chrono::milliseconds duration) {
  // Zero or negative durations return at once. For example, 1500 ms splits into 1 s and 500000000
  // ns, and because the remainder pointer is null an interrupted sleep is not resumed.
  if (duration.count() <= 0) return;
  timespec ts{static_cast<time_t>(duration.count() / 1000),
              static_cast<long>((duration.count() % 1000) * 1000000)};
  nanosleep(&ts, nullptr);
}

// Uninterruptible counterpart, used between samples and before the legacy uplink end request.
void PlainSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Samples the downlink counter, logging each sample in the flavour's words.
TputSamples SampleAndLog(std::atomic<uint64_t>& counter, const TputTestOptions& options,
                         const TputTexts& texts) {
  // The sleep step defers to options.sample_wait when one is set, handing it the counter so it can
  // wait on it; otherwise it sleeps the full interval.
  return SampleDownlink(
      counter, options,
      [&texts](double gbps, uint64_t bytes) {
        LOG(INFO) << StringPrintf(texts.sample, gbps, static_cast<unsigned long long>(bytes));
      },
      [&options, &counter](std::chrono::milliseconds interval) {
        if (options.sample_wait) {
          options.sample_wait(interval, counter);
        } else {
          PlainSleep(interval);
        }
      });
}

void LogResults(const TputTexts& texts, const TputFigures& figures) {
  LOG(INFO) << StringPrintf(texts.results, figures.average_gbps, figures.max_gbps,
                            static_cast<unsigned long long>(figures.total), figures.transmissions);
}

// Converts a count of sample intervals to milliseconds, clamping at the uint32 maximum instead of
// wrapping, and a negative interval counts as 0. For example, 5 samples at 20 ms give 100, while
// 300000000 samples at 20 ms exceed 4294967295 / 20 and give the maximum.
uint32_t SaturatedMs(uint64_t count, std::chrono::milliseconds interval) {
  const uint64_t per = static_cast<uint64_t>(std::max<int64_t>(interval.count(), 0));
  if (per != 0 && count > std::numeric_limits<uint32_t>::max() / per) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(count * per);
}

}  // namespace

double SampleGbps(uint64_t bytes, std::chrono::milliseconds interval) {
  if (interval.count() <= 0) return 0;
  return static_cast<double>(bytes) * 8 / 1e9 * (1000.0 / static_cast<double>(interval.count()));
}

// max_gbps uses the largest sample, the last included, while the average divides the reduced total
// by the reduced count, so fewer than two transmissions leave it 0. For example, total 9000000,
// last 1000000 and 3 transmissions at 100 ms give 8000000 bytes, 0.64 Gbps over 2, so 0.32.
TputFigures ComputeTputFigures(const TputSamples& samples, std::chrono::milliseconds interval) {
  TputFigures figures;
  figures.max_gbps = SampleGbps(samples.max, interval);
  // The last sample is partial: it is left out of the total and the count.
  if (samples.transmissions > 0) {
    // min keeps the unsigned subtraction from wrapping should last exceed total.
    figures.total = samples.total - std::min(samples.last, samples.total);
    figures.transmissions = samples.transmissions - 1;
  }
  if (figures.transmissions > 0) {
    figures.average_gbps = SampleGbps(figures.total, interval) / figures.transmissions;
  }
  return figures;
}

// Loops sleep, swap and record until the steady-clock time since start reaches max_duration or the
// empty samples reach max_empty_samples. The empty count is cumulative, not consecutive. The check
// follows each sample, so at least one sleep happens, and a max_empty_samples of zero or less ends
// the loop after the first sample.
TputSamples SampleDownlink(std::atomic<uint64_t>& counter, const TputTestOptions& options,
                           const std::function<void(double, uint64_t)>& on_sample,
                           const std::function<void(std::chrono::milliseconds)>& sleep) {
  TputSamples samples;
  // Monotonic: a wall-clock step can neither end the measurement early nor stretch it.
  const Clock::time_point start = Clock::now();
  for (;;) {
    sleep(options.sample_interval);
    // exchange reads and resets in one atomic step, so bytes the reader adds during the swap land
    // in the next sample instead of being lost.
    const uint64_t bytes = counter.exchange(0);
    if (bytes > 0) {
      samples.total += bytes;
      samples.max = std::max(samples.max, bytes);
      samples.last = bytes;
      ++samples.transmissions;
      if (on_sample) on_sample(SampleGbps(bytes, options.sample_interval), bytes);
    } else {
      ++samples.empty;
    }
    if (Clock::now() - start >= options.max_duration ||
        samples.empty >= static_cast<uint32_t>(std::max(options.max_empty_samples, 0))) {
      return samples;
    }
  }
}

// ---- Downlink reader ----------------------------------------------------------------------------

TputDownlinkReader::TputDownlinkReader(const TputTestOptions& options, const TputTexts& texts,
                                       std::atomic<uint64_t>* counter)
    : options_(options),
      texts_(texts),
      counter_(counter),
      channel_(options_.node.c_str(), options_.node.size(), options_.channel) {}

// The flags are set before the thread starts so that Run and ShouldStop see them; on a start
// failure the thread object is dropped and its error code returned.
int TputDownlinkReader::Start() {
  stop_ = false;
  running_ = true;
  thread_ = std::make_unique<Thread>(this);
  const int error = thread_->Start();
  if (error != 0) {
    running_ = false;
    thread_.reset();
  }
  return error;
}

// With no thread, only the flags are reset.
void TputDownlinkReader::Stop() {
  stop_ = true;
  // StopAndWait signals until the reader has left any blocking call.
  if (thread_) thread_->StopAndWait();
  thread_.reset();
  running_ = false;
}

// Either the reader's own flag or the thread's stop request ends the Run loop.
bool TputDownlinkReader::ShouldStop() const {
  return stop_.load() || (thread_ != nullptr && thread_->IsStopRequested());
}

// The buffer is allocated once and reused by later runs, and an open failure ends the thread
// without closing. Each pass takes a snapshot of descriptor and generation, and every reopen, read
// and wake check is tied to that generation, so work meant for a descriptor replaced meanwhile is
// dropped.
void TputDownlinkReader::Run() {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kTputDownlinkBufferSize);
  if (channel_.OpenChannel() != 0) {
    LOG(ERROR) << texts_.open_failed;
    running_ = false;
    return;
  }
  // reader_wait is clamped to poll's int range; a value of 0 makes poll return at once, which
  // counts as a timeout and reopens the node.
  const int wait_ms = static_cast<int>(
      std::clamp<int64_t>(options_.reader_wait.count(), 0, std::numeric_limits<int>::max()));
  while (!ShouldStop()) {
    const IoChannelKesto::Snapshot node = channel_.GetSnapshot();
    if (node.fd < 0) {
      // A reopen failed: never wait on a closed descriptor.
      InterruptibleSleep(options_.channel.reopen_pause);
      if (!ShouldStop()) channel_.OpenChannel();
      continue;
    }
    pollfd fds[2] = {{node.fd, POLLIN, 0}, {channel_.wake_fd(), POLLIN, 0}};
    // The wake descriptor is watched only when valid, so poll watches one or two descriptors.
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
    if (ShouldStop()) break;
    // EINTR retries on the same descriptor; any other poll error reopens it.
    if (ready < 0) {
      if (errno == EINTR) continue;
      channel_.ReopenChannel(node.generation);
      continue;
    }
    // Wake-ups are drained so they stop making poll return. If the generation changed meanwhile
    // the snapshot is stale and the pass restarts; otherwise the data check below still runs.
    if (ready > 0 && fds[1].revents != 0) {
      channel_.DrainWakeups();
      if (channel_.GetSnapshot().generation != node.generation) continue;
    }
    if (ready == 0 || (fds[0].revents & POLLIN) == 0) {
      // Nothing within the wait, or the node is no longer readable: start over on a fresh one.
      if (ready == 0 || fds[0].revents != 0) channel_.ReopenChannel(node.generation);
      continue;
    }
    memset(buffer_.get(), 0, kTputDownlinkBufferSize);
    const int size =
        channel_.ReadFromChannel(node.generation, buffer_.get(), kTputDownlinkBufferSize);
    // The descriptor was replaced during the read, so nothing is counted.
    if (size == IoChannelKesto::kDescriptorChanged) continue;
    if (size < 1) {
      // errno is saved before logging, which may overwrite it.
      const int error = errno;
      // The error is logged only when read_error_log_ yields a line end; otherwise it passes
      // silently.
      if (const std::optional<std::string> end = read_error_log_.DueLineEnd()) {
        LOG(ERROR) << StringPrintf(texts_.read_error, size, error) << *end;
      }
      // End of stream (0) or a hard error reopens; EINTR and EAGAIN retry the same descriptor.
      if (size == 0 || (error != EINTR && error != EAGAIN)) channel_.ReopenChannel(node.generation);
      continue;
    }
    // Only positive sizes reach the counter that the sampler swaps out.
    counter_->fetch_add(static_cast<uint64_t>(size));
  }
  // Reached only through a stop request, and the channel is closed before running_ is cleared.
  channel_.CloseChannel();
  running_ = false;
  LOG(INFO) << texts_.stopped;
}

// ---- Uplink writer ------------------------------------------------------------------------------

TputUplinkWriter::TputUplinkWriter(const TputTestOptions& options, bool time_limited)
    : options_(options),
      time_limited_(time_limited),
      channel_(options_.node.c_str(), options_.node.size(), options_.channel) {}

// Writes the same zero-filled buffer up to uplink_writes times. With time_limited the loop also
// checks uplink_time_limit before each write, so a zero limit makes no writes. A failed write is
// counted and followed by bad_write_pause, and good_ and bad_ are not reset here.
void TputUplinkWriter::Run() {
  if (!buffer_) {
    buffer_ = std::make_unique<char[]>(kTputUplinkBufferSize);
    memset(buffer_.get(), 0, kTputUplinkBufferSize);
  }
  if (channel_.OpenChannel() != 0) {
    LOG(ERROR) << "Throughput_test: Failed to open IO channel!";
    return;
  }
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < options_.uplink_writes; ++i) {
    if (time_limited_ && Clock::now() - start >= options_.uplink_time_limit) break;
    if (channel_.WriteToChannel(buffer_.get(), kTputUplinkBufferSize) < 0) {
      ++bad_;
      InterruptibleSleep(options_.bad_write_pause);
    } else {
      ++good_;
    }
  }
  LOG(INFO) << StringPrintf("Throughput_test: IPC UL test done, good write: %u || bad write: %u",
                            good_, bad_);
  channel_.CloseChannel();
}

ModemTputMonitor::ModemTputMonitor(const TputTestOptions& options, std::atomic<uint64_t>* counter)
    : TputDownlinkReader(options, kLegacyTexts, counter) {}

// Legacy uplink is bounded only by the write count.
ModemTputHandler::ModemTputHandler(const TputTestOptions& options)
    : TputUplinkWriter(options, /*time_limited=*/false) {}

IpcDownlinkTestThread::IpcDownlinkTestThread(const TputTestOptions& options,
                                             std::atomic<uint64_t>* counter)
    : TputDownlinkReader(options, kRpcTexts, counter) {}

// The RPC uplink also stops at uplink_time_limit.
IpcUplinkTestThread::IpcUplinkTestThread(const TputTestOptions& options)
    : TputUplinkWriter(options, /*time_limited=*/true) {}

// ---- Legacy test --------------------------------------------------------------------------------

OsselTestHandler::OsselTestHandler(MessageServerLegacy* server, TputTestOptions options)
    : server_(server), options_(std::move(options)) {}

// Returns kLegacyTestModemOffline without sending when an online check exists and reports offline;
// with no check the modem is taken as online. A send error code is passed through. After a
// successful send the response is only logged, so a missing or unsuccessful one still returns
// kLegacyOk, and the request record is removed in both cases.
int OsselTestHandler::SendOsselTestRequest(bool downlink, bool end, int c, int d, int e) {
  if (options_.is_modem_online && !options_.is_modem_online()) {
    LOG(ERROR) << "Modem is not online";
    return kLegacyTestModemOffline;
  }
  OsselTestMessage request(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
  request.FillTputTestRequest(downlink, end, c, d, e);
  LOG(INFO) << "Sending modem test request";
  const int code = server_->SendRequest(request.kesto_message(), options_.request_timeout);
  if (code != kLegacyOk) {
    LOG(ERROR) << StringPrintf("Failed to send request, status:%d", code);
    return code;
  }
  // The token identifies the record the server keeps for this request.
  const uint32_t token = request.kesto_message()->GetToken();
  const RequestRecord record = server_->request_list().GetRecord(token);
  if (record.response != nullptr &&
      record.response->GetResult() == ossel_message::OSSEL_RESULT_SUCCESS) {
    LOG(INFO) << "Got modem test response successful";
  } else {
    LOG(ERROR) << "Got modem test response failed";
  }
  server_->request_list().RemoveRecord(token);
  return kLegacyOk;
}

// Runs the start request, then the writer on its own thread, then a pause, then the end request. A
// failed start request or thread start returns before the end request is sent.
void OsselTestHandler::RunUplink() {
  if (SendOsselTestRequest(false, false, 0, 0, 0) != 0) {
    LOG(ERROR) << "Modem Failed to initiate UL(AP2CP) Tput transmission";
    LOG(ERROR) << "Failed to run UL tput test";
    return;
  }
  ModemTputHandler writer(options_);
  Thread thread(&writer);
  if (thread.Start() != 0) {
    LOG(ERROR) << "Throughput_test: Failed to start the test thread!";
    LOG(ERROR) << "Throughput_test: Failed to start Tput handler thread";
    LOG(ERROR) << "Failed to run UL tput test";
    return;
  }
  thread.WaitForFinish();
  LOG(INFO) << "Throughput_test: Test done!";
  PlainSleep(options_.uplink_end_pause);
  if (SendOsselTestRequest(false, true, 0, 0, 0) != 0) {
    LOG(ERROR) << "Modem Failed to end UL(AP2CP) Tput transmission";
    LOG(ERROR) << "Failed to run UL tput test";
    return;
  }
  LOG(ERROR) << "Done run UL tput";
}

// The reader starts before the start request, so bytes the modem sends right after it are counted.
// It is stopped before the end request, and if that request fails no results are logged.
int OsselTestHandler::RunDownlink() {
  std::atomic<uint64_t> counter{0};
  ModemTputMonitor reader(options_, &counter);
  if (reader.Start() != 0) {
    LOG(ERROR) << "Throughput_test: Failed to start modem tput monitor thread";
    return kLegacyTestThreadFailed;
  }
  if (SendOsselTestRequest(true, false, 60000, 3000, 200) != 0) {
    LOG(ERROR) << "Modem Failed to initiate DL(CP2AP) Tput transmission";
    reader.Stop();
    return kLegacyTestRequestFailed;
  }
  // Blocks this thread until sampling ends.
  const TputSamples samples = SampleAndLog(counter, options_, kLegacyTexts);
  reader.Stop();
  if (SendOsselTestRequest(true, true, 0, 0, 0) != 0) return kLegacyTestRequestFailed;
  LogResults(kLegacyTexts, ComputeTputFigures(samples, options_.sample_interval));
  return kLegacyOk;
}

int OsselTestHandler::TputTestStart() {
  LOG(ERROR) << "Running Legacy Tput test";
  // An uplink failure does not keep the downlink part from running.
  RunUplink();
  // The downlink result alone decides the return value.
  const int result = RunDownlink();
  if (result != kLegacyOk) LOG(ERROR) << "Failed to run DL tput test";
  LOG(ERROR) << "Done run DL tput";
  return result;
}

// ---- RPC tests ----------------------------------------------------------------------------------

ThroughputTestIpcDownlink::ThroughputTestIpcDownlink(TputTestOptions options)
    : options_(std::move(options)) {}

pw::Result<ThroughputTestResult> ThroughputTestIpcDownlink::RunTest() {
  // counter_ is a member, reset so each run starts from zero.
  counter_ = 0;
  IpcDownlinkTestThread reader(options_, &counter_);
  if (reader.Start() != 0) {
    LOG(ERROR) << "Throughput_test[IPC-DL]: Failed to start test thread!";
    LOG(ERROR) << "Throughput_test[IPC-DL]: Failed to start modem throughput monitor thread";
    return pw::Status::Internal();
  }
  const TputSamples samples = SampleAndLog(counter_, options_, kRpcTexts);
  reader.Stop();
  const TputFigures figures = ComputeTputFigures(samples, options_.sample_interval);
  LogResults(kRpcTexts, figures);
  // Duration is the counted transmissions times the interval. For example, 4 samples at 20 ms
  // report the first three samples' bytes and 60 ms.
  return ThroughputTestResult{figures.total,
                              SaturatedMs(figures.transmissions, options_.sample_interval)};
}

ThroughputTestIpcUplink::ThroughputTestIpcUplink(TputTestOptions options)
    : options_(std::move(options)) {}

pw::Result<ThroughputTestResult> ThroughputTestIpcUplink::RunTest() {
  // Each run has its own writer and thread; the registry never runs two tests at once.
  IpcUplinkTestThread writer(options_);
  Thread thread(&writer);
  if (thread.Start() != 0) {
    LOG(ERROR) << "Throughput_test[IPC-UL]: Failed to start test thread!";
    LOG(ERROR) << "Throughput_test[IPC-UL]: Failed to start modem throughput monitor thread";
    return pw::Status::Internal();
  }
  thread.WaitForFinish();
  // Uplink reports neither bytes nor duration; the writer's log line carries its counts.
  return ThroughputTestResult{0, 0};
}

void RegisterThroughputTest(corvane_platform_vipc::ThroughputTestImpl& registry,
                            const TputTestOptions& options) {
  // Function-local statics are built once from the first call's options and never destroyed; later
  // calls ignore their options and register the same objects again.
  static pw::NoDestructor<ThroughputTestIpcDownlink> downlink(options);
  static pw::NoDestructor<ThroughputTestIpcUplink> uplink(options);
  registry.RegisterTest("ipc", "downlink", downlink.get());
  registry.RegisterTest("ipc", "uplink", uplink.get());
}

}  // namespace norrel_modem::kesto
