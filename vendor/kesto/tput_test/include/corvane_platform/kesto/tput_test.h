#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "corvane_platform/core/thread.h"
#include "corvane_platform/kesto/io_channel_kesto.h"
#include "corvane_platform/vipc/services/throughput_test/throughput_test_impl.h"

namespace norrel_modem::kesto {

class MessageServerLegacy;

inline constexpr char kTputTestNode[] = "/dev/oem_test";
inline constexpr int kTputDownlinkBufferSize = 65568;
inline constexpr int kTputUplinkBufferSize = 10000;

// Every wait and bound of the throughput tests; tests shorten them.
struct TputTestOptions {
  std::string node = kTputTestNode;  // device path
  // Downlink sampling: one sample per interval, until the duration has passed or after this many
  // empty samples.
  std::chrono::milliseconds sample_interval{100};
  std::chrono::microseconds max_duration{20'000'000};
  int max_empty_samples = 10;
  // Waits one sample interval before each downlink sample, given the counter the sample reads;
  // empty: sleeps the interval. Tests wait on the counter instead of the clock.
  std::function<void(std::chrono::milliseconds interval, const std::atomic<uint64_t>& counter)>
      sample_wait;
  // How long the downlink reader waits for data before it reopens the node.
  std::chrono::milliseconds reader_wait{10000};
  // Uplink: writes of the 10000-byte buffer, the pause after a failed one, and (RPC test only) the
  // time limit.
  uint32_t uplink_writes = 100000;
  std::chrono::milliseconds bad_write_pause{10};
  std::chrono::milliseconds uplink_time_limit{10000};
  // Legacy test: the pause between the end of the uplink writes and the end request, and the
  // time-out of each request.
  std::chrono::milliseconds uplink_end_pause{2000};
  std::chrono::milliseconds request_timeout{3000};
  // Whether the modem is online; empty: always.
  std::function<bool()> is_modem_online;
  IoChannelTimings channel;
};

// The counters of one downlink measurement.
struct TputSamples {
  uint64_t total = 0;  // bytes of the non-empty samples
  uint64_t max = 0;    // the largest sample
  uint64_t last = 0;   // the latest non-empty sample
  uint32_t transmissions = 0;
  uint32_t empty = 0;
};

// The figures reported at the end: the last sample (partial) is left out.
struct TputFigures {
  double average_gbps = 0;
  double max_gbps = 0;
  uint64_t total = 0;
  uint32_t transmissions = 0;
};

// Gigabits per second of `bytes` moved in one sample interval.
double SampleGbps(uint64_t bytes, std::chrono::milliseconds interval);
// 0 and 1 samples give an average of 0 (never a division by zero).
TputFigures ComputeTputFigures(const TputSamples& samples, std::chrono::milliseconds interval);

// Takes a sample every interval from `counter` (read and reset in one exchange) until the
// duration has passed (monotonic time) or enough empty samples came. `on_sample` gets each
// non-empty sample's throughput and bytes. `sleep` waits one interval.
TputSamples SampleDownlink(std::atomic<uint64_t>& counter, const TputTestOptions& options,
                           const std::function<void(double gbps, uint64_t bytes)>& on_sample,
                           const std::function<void(std::chrono::milliseconds)>& sleep);

// Log texts of one flavour of the test (legacy or RPC).
struct TputTexts {
  const char* open_failed;
  const char* read_error;  // "%d" size, "%d" errno
  const char* stopped;
  const char* sample;   // "%f" Gbps, "%llu" bytes
  const char* results;  // "%.2f" average and "%.2f" max Gbps, "%llu" total, "%u" transmissions
};

// Reads the test node and adds what it reads to a counter, until stopped; the legacy and the RPC
// test each have their own (ModemTputMonitor, IpcDownlinkTestThread).
class TputDownlinkReader : public corvane_platform_core::Runnable {
 public:
  TputDownlinkReader(const TputTestOptions& options, const TputTexts& texts,
                     std::atomic<uint64_t>* counter);
  void Run() override;
  bool running() const { return running_.load(); }
  // Stops and joins the reader; safe to call when it never started.
  void Stop();
  // 0, or the thread library's error.
  int Start();

 private:
  bool ShouldStop() const;

  const TputTestOptions& options_;
  TputTexts texts_;
  std::atomic<uint64_t>* counter_;
  IoChannelKesto channel_;
  corvane::LogRateLimit read_error_log_{NodeLogLimit(options_.channel)};
  std::unique_ptr<char[]> buffer_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::unique_ptr<corvane_platform_core::Thread> thread_;
};

// Writes the 10000-byte buffer to the test node `uplink_writes` times (or until the time limit,
// when given), counting good and bad writes; the legacy and the RPC test each have their own
// (ModemTputHandler, IpcUplinkTestThread).
class TputUplinkWriter : public corvane_platform_core::Runnable {
 public:
  TputUplinkWriter(const TputTestOptions& options, bool time_limited);
  void Run() override;
  uint32_t good() const { return good_; }
  uint32_t bad() const { return bad_; }

 private:
  const TputTestOptions& options_;
  bool time_limited_;
  IoChannelKesto channel_;
  std::unique_ptr<char[]> buffer_;
  uint32_t good_ = 0;
  uint32_t bad_ = 0;
};

// The legacy test's downlink reader, in the legacy test's words.
class ModemTputMonitor : public TputDownlinkReader {
 public:
  ModemTputMonitor(const TputTestOptions& options, std::atomic<uint64_t>* counter);
};

// The legacy test's uplink writer: all `uplink_writes` writes.
class ModemTputHandler : public TputUplinkWriter {
 public:
  explicit ModemTputHandler(const TputTestOptions& options);
};

// The RPC downlink test's reader, in the RPC test's words.
class IpcDownlinkTestThread : public TputDownlinkReader {
 public:
  IpcDownlinkTestThread(const TputTestOptions& options, std::atomic<uint64_t>* counter);
};

// The RPC uplink test's writer: `uplink_writes` writes or until the time limit.
class IpcUplinkTestThread : public TputUplinkWriter {
 public:
  explicit IpcUplinkTestThread(const TputTestOptions& options);
};

// The legacy test, run when the daemon gets "TriggerIpcTputTest": the modem is told over the
// legacy link when each direction starts and ends.
class OsselTestHandler {
 public:
  OsselTestHandler(MessageServerLegacy* server, TputTestOptions options = {});

  // 3 modem not online; the send code; 0 once answered (whatever the modem's result).
  int SendOsselTestRequest(bool downlink, bool end, int c, int d, int e);
  // 0 downlink done; 7 a downlink request failed; 8 the reader could not start.
  int TputTestStart();

 private:
  void RunUplink();
  int RunDownlink();

  MessageServerLegacy* server_;
  TputTestOptions options_;
};

// The RPC downlink test: the modem sends, the daemon counts.
class ThroughputTestIpcDownlink : public corvane_platform_vipc::ThroughputTestBase {
 public:
  explicit ThroughputTestIpcDownlink(TputTestOptions options = {});
  pw::Result<corvane_platform_vipc::ThroughputTestResult> RunTest() override;

 private:
  TputTestOptions options_;
  std::atomic<uint64_t> counter_{0};
};

// The RPC uplink test: the daemon writes, the modem counts.
class ThroughputTestIpcUplink : public corvane_platform_vipc::ThroughputTestBase {
 public:
  explicit ThroughputTestIpcUplink(TputTestOptions options = {});
  pw::Result<corvane_platform_vipc::ThroughputTestResult> RunTest() override;

 private:
  TputTestOptions options_;
};

// Registers ("ipc", "downlink") and ("ipc", "uplink"), built on the first call with `options`
// and never destroyed.
void RegisterThroughputTest(corvane_platform_vipc::ThroughputTestImpl& registry,
                            const TputTestOptions& options = {});

}  // namespace norrel_modem::kesto
