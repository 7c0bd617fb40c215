// The throughput tests against the simulator's test node, and the legacy test over a fake legacy
// node whose modem answers at once.
#include "corvane_platform/kesto/tput_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "corvane/modem_sim.h"
#include "corvane/test_root.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"

namespace norrel_modem::kesto {
namespace {

using namespace std::chrono_literals;
using corvane::modem_sim::kTestNode;
using corvane_platform_core::testing::LogCapture;
using ossel_message::OsselMessage;
using testing::Deliver;
using testing::FakeIoHandler;
using testing::OnSend;
using testing::ResponseTo;
using testing::Sent;

// Each case runs ComputeTputFigures at 100 ms, with expected as {average, max, total,
// transmissions}. One sample keeps max at 0.4, but dropping the partial last sample leaves total
// and average at zero.
TEST(TputFiguresTest, LastSampleIsLeftOutAndFewSamplesGiveZero) {
  struct Case {
    const char* name;
    TputSamples samples;
    TputFigures expected;
  };
  const Case cases[] = {
      {"NoSample", {}, {0, 0, 0, 0}},
      {"OneSample",
       {.total = 5'000'000, .max = 5'000'000, .last = 5'000'000, .transmissions = 1},
       {0, 0.4, 0, 0}},
      {"TwoSamples",
       {.total = 8'000'000, .max = 5'000'000, .last = 3'000'000, .transmissions = 2},
       {0.4, 0.4, 5'000'000, 1}},
      {"ThreeSamples",
       {.total = 9'000'000, .max = 5'000'000, .last = 1'000'000, .transmissions = 3},
       {0.32, 0.4, 8'000'000, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TputFigures figures = ComputeTputFigures(c.samples, 100ms);
    // Zero transmissions must not produce NaN from the average's division.
    EXPECT_TRUE(std::isfinite(figures.average_gbps));
    EXPECT_DOUBLE_EQ(figures.average_gbps, c.expected.average_gbps);
    EXPECT_DOUBLE_EQ(figures.max_gbps, c.expected.max_gbps);
    EXPECT_EQ(figures.total, c.expected.total);
    EXPECT_EQ(figures.transmissions, c.expected.transmissions);
  }
}

TEST(TputSamplingTest, EndsAfterTenEmptySamplesOrTheDuration) {
  TputTestOptions options;
  std::atomic<uint64_t> counter{0};
  // Samples 1, 3 and 5 carry data; the tenth empty one ends it.
  int sleeps = 0;
  std::vector<uint64_t> logged;
  const TputSamples samples = SampleDownlink(
      counter, options, [&](double, uint64_t bytes) { logged.push_back(bytes); },
      [&](std::chrono::milliseconds interval) {
        EXPECT_EQ(interval, 100ms);
        ++sleeps;
        // Sleep n adds 1000 * n bytes for n = 1, 3, 5, and the empty samples fall at 2, 4 and 6
        // through 13, ten in all, so sampling stops after sleep 13.
        if (sleeps % 2 == 1 && sleeps <= 5) counter += 1000u * sleeps;
      });
  EXPECT_EQ(sleeps, 13);
  EXPECT_EQ(samples.empty, 10u);
  EXPECT_EQ(samples.transmissions, 3u);
  EXPECT_EQ(samples.total, 9000u);
  EXPECT_EQ(samples.max, 5000u);
  EXPECT_EQ(samples.last, 5000u);
  EXPECT_EQ(logged, (std::vector<uint64_t>{1000, 3000, 5000}));

  // Continuous traffic: the (monotonic) duration ends it, however long a loaded machine makes
  // each sample; every sample counts.
  options.max_duration = std::chrono::microseconds(30'000);
  int busy_sleeps = 0;
  const auto start = std::chrono::steady_clock::now();
  // Each sleep adds bytes, so no sample is empty and only the 30 ms duration can end the loop.
  const TputSamples busy = SampleDownlink(counter, options, nullptr, [&](auto) {
    counter += 10;
    ++busy_sleeps;
    std::this_thread::sleep_for(10ms);
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, options.max_duration);
  EXPECT_EQ(busy.empty, 0u);
  EXPECT_GE(busy_sleeps, 1);
  // Every sleep added bytes, so each one became a transmission.
  EXPECT_EQ(busy.transmissions, static_cast<decltype(busy.transmissions)>(busy_sleeps));
}

// A simulated modem serving the test node in the test's own root.
class TputNodeTest : public ::testing::Test {
 protected:
  // Samples every 20 ms and ends after ten empty ones; readers poll up to 1 s, and uplink makes 25
  // writes.
  TputNodeTest() {
    EXPECT_TRUE(sim_.Start());
    options_.sample_interval = 20ms;
    options_.max_empty_samples = 10;
    options_.reader_wait = 1000ms;
    options_.uplink_writes = 25;
    options_.uplink_end_pause = 1ms;
    options_.request_timeout = 500ms;
  }

  // Declared before sim_, so the root exists while the simulator starts and is destroyed after it.
  corvane::testing::TempRoot root_;
  corvane::modem_sim::ModemSim sim_;
  TputTestOptions options_;
  LogCapture logs_;
};

TEST_F(TputNodeTest, RpcDownlinkReportsWhatItCountedLessTheLastSample) {
  // 40 frames of 4000 bytes, as the modem thread below sends.
  constexpr uint64_t kSent = 40u * 4000u;
  const std::regex sample(R"(Throughput_test\[IPC-DL\]: Throughput : [0-9.]+ \(GBps\) \| )"
                          R"(byte_counter: (\d+) )");
  uint64_t sum = 0, last = 0, count = 0;
  // Re-parses every captured sample line into the sum, the last value and the number of samples.
  auto read_samples = [&] {
    sum = last = count = 0;
    for (const std::string& line : logs_.messages()) {
      std::smatch m;
      if (std::regex_match(line, m, sample)) {
        last = std::stoull(m[1]);
        sum += last;
        ++count;
      }
    }
  };
  // Each sample waits for bytes to count until everything sent is counted, so the empty samples
  // that end the test come after the last byte however slowly the reader runs.
  options_.sample_wait = [&](std::chrono::milliseconds, const std::atomic<uint64_t>& counter) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits while nothing has been counted since the last swap and the logged samples are short of
    // kSent. Once all is logged, later waits return at once with an empty counter, giving the ten
    // empty samples.
    for (read_samples(); counter.load() == 0 && sum < kSent; read_samples()) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(1ms);
    }
  };
  ThroughputTestIpcDownlink test(options_);
  // Sends only once the reader has connected, so no frame goes to an unopened node.
  std::thread modem([this] {
    ASSERT_TRUE(sim_.WaitForConnections(kTestNode, 1, 30s));
    for (int i = 0; i < 40; ++i) {
      sim_.SendFrame(kTestNode, std::string(4000, 'd'));
      std::this_thread::sleep_for(2ms);
    }
  });
  const pw::Result<corvane_platform_vipc::ThroughputTestResult> result = test.RunTest();
  modem.join();
  ASSERT_TRUE(result.ok());
  // The logged samples add up to everything sent; the last one is not reported.
  read_samples();
  EXPECT_EQ(sum, kSent);
  // The last sample is dropped from the total and the count, so duration is (count - 1) samples of
  // 20 ms.
  EXPECT_EQ(result->data_transferred, sum - last);
  EXPECT_EQ(result->test_duration_msec, (count - 1) * 20);
  EXPECT_TRUE(logs_.AnyContains("Throughput_test[IPC-DL]: Results: Average Throughput: "));
  EXPECT_TRUE(
      logs_.Has(android::base::INFO, "Throughput_test[IPC-DL]: Stop throughput monitoring"));
}

// With no traffic every sample is empty, so ten empty samples end it and every figure prints as
// zero.
TEST_F(TputNodeTest, RpcDownlinkWithoutTrafficReportsNothing) {
  ThroughputTestIpcDownlink test(options_);
  const auto result = test.RunTest();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->data_transferred, 0u);
  EXPECT_EQ(result->test_duration_msec, 0u);
  EXPECT_TRUE(logs_.Has(android::base::INFO,
                        "Throughput_test[IPC-DL]: Results: Average Throughput: 0.00 Gbps, Max "
                        "Throughput: 0.00 Gbps, Total byte cnt: 0, Transmission cnt:0"));
}

// Two runs on one test object, with the frame count cumulative, hence 25 * run; the first frame's
// size shows each write arrives as one 10000-byte frame.
TEST_F(TputNodeTest, RpcUplinkRunsTwiceInARow) {
  ThroughputTestIpcUplink test(options_);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const auto result = test.RunTest();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->data_transferred, 0u);
    ASSERT_TRUE(sim_.WaitForFrames(kTestNode, 25u * run, 5s));
  }
  EXPECT_EQ(sim_.Frames(kTestNode).front().size(), 10000u);
  EXPECT_FALSE(logs_.messages().empty());
  int done = 0;
  for (const std::string& line : logs_.messages()) {
    // The done line must appear once per run with counts of 25, since each run builds a new
    // writer.
    done += line == "Throughput_test: IPC UL test done, good write: 25 || bad write: 0";
  }
  EXPECT_EQ(done, 2);
}

// A zero time limit is reached before the first write, so none is attempted despite the large
// write count.
TEST_F(TputNodeTest, RpcUplinkStopsAtItsTimeLimit) {
  options_.uplink_writes = 100000;
  options_.uplink_time_limit = 0ms;
  ThroughputTestIpcUplink test(options_);
  ASSERT_TRUE(test.RunTest().ok());
  EXPECT_TRUE(logs_.Has(android::base::INFO,
                        "Throughput_test: IPC UL test done, good write: 0 || bad write: 0"));
}

// Each test's own reader: when nothing comes within the wait it reopens the node, and then reads
// what comes on the new connection; its stop line is in its test's words.
TEST_F(TputNodeTest, DownlinkReadersReopenTheNodeAfterATimeOut) {
  // A 30 ms wait makes a silent reader time out and reopen quickly.
  options_.reader_wait = 30ms;
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TputDownlinkReader>(std::atomic<uint64_t>*)> make;
    const char* stopped;
  };
  const Case cases[] = {
      {"legacy",
       [this](std::atomic<uint64_t>* counter) {
         return std::make_unique<ModemTputMonitor>(options_, counter);
       },
       "Throughput_test: Stop tput monitoring"},
      {"rpc",
       [this](std::atomic<uint64_t>* counter) {
         return std::make_unique<IpcDownlinkTestThread>(options_, counter);
       },
       "Throughput_test[IPC-DL]: Stop throughput monitoring"},
  };
  // Connections seen by earlier cases; each case expects two more, its first and its reopened one.
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint64_t> counter{0};
    std::unique_ptr<TputDownlinkReader> reader = c.make(&counter);
    ASSERT_EQ(reader->Start(), 0);
    // The first connection, then a fresh one after a silent wait.
    ASSERT_TRUE(sim_.WaitForConnections(kTestNode, connections + 2, 30s));
    // Sent again should the reader have moved on to a newer connection meanwhile (or be closing
    // the one the frame went to, which fails the send).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (counter.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      // A failed send means the connection was closing, so retry after a short pause.
      if (!sim_.SendFrame(kTestNode, std::string(300, 'r'))) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const auto sent = std::chrono::steady_clock::now();
      // Each sent frame gets up to 200 ms to be counted before another is sent.
      while (counter.load() == 0 && std::chrono::steady_clock::now() - sent < 200ms) {
        std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_GE(counter.load(), 300u);
    // Counts arrive only in whole 300-byte frames.
    EXPECT_EQ(counter.load() % 300, 0u);
    reader->Stop();
    EXPECT_TRUE(logs_.Has(android::base::INFO, c.stopped));
    // Records the connections so far, so the next case counts from here.
    connections = sim_.ConnectionCount(kTestNode);
  }
}

// The legacy test: a modem that answers every test request at once over a fake legacy node.
class LegacyTputTest : public TputNodeTest {
 protected:
  LegacyTputTest() {
    // Every request sent is answered at once through ResponseTo unless silent_ is set.
    OnSend(io_, [this](const OsselMessage& sent) {
      if (!silent_) Deliver(io_, ResponseTo(sent, 0)).IgnoreError();
    });
    // The handler's online check reads online_, which tests set before Run.
    options_.is_modem_online = [this] { return online_.load(); };
  }
  // Server and handler live for a single run over the same fake IO.
  int Run() {
    MessageServerLegacy server("KestoLegacy", &io_);
    OsselTestHandler handler(&server, options_);
    return handler.TputTestStart();
  }
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& line : logs_.messages()) n += line == text;
    return n;
  }

  FakeIoHandler io_;
  std::atomic<bool> online_{true};
  bool silent_ = false;
};

TEST_F(LegacyTputTest, UplinkThenDownlink) {
  std::thread modem([this] {
    // The reader connects once the uplink writer has closed its connection.
    ASSERT_TRUE(sim_.WaitForConnections(kTestNode, 2, 5s));
    for (int i = 0; i < 10; ++i) sim_.SendFrame(kTestNode, std::string(1000, 'x'));
  });
  EXPECT_EQ(Run(), 0);
  modem.join();
  const auto sent = Sent(io_);
  // Four requests in order: uplink start and end, then downlink start and end.
  ASSERT_EQ(sent.size(), 4u);
  const bool expected[4][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& tput = sent[i].modem_test_message().modem_test_tput_request();
    EXPECT_EQ(tput.downlink(), expected[i][0]) << i;
    EXPECT_EQ(tput.end(), expected[i][1]) << i;
  }
  // RunDownlink passes 60000 as the downlink start request's first parameter.
  EXPECT_EQ(sent[2].modem_test_message().modem_test_tput_request().param1(), 60000);
  // The legacy writer has no time limit, so all 25 writes arrive.
  EXPECT_TRUE(sim_.WaitForFrames(kTestNode, 25, 1s));
  EXPECT_EQ(Count("Got modem test response successful"), 4);
  EXPECT_EQ(Count("Throughput_test: IPC UL test done, good write: 25 || bad write: 0"), 1);
  EXPECT_EQ(Count("Done run UL tput"), 1);
  EXPECT_EQ(Count("Throughput_test: Stop tput monitoring"), 1);
  EXPECT_TRUE(logs_.AnyContains("Throughput_test: IPC DL:Tput : "));
  EXPECT_TRUE(logs_.AnyContains("Throughput_test: IPC DL Results: Average Tput: "));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Done run DL tput"));
  EXPECT_EQ(Count("Failed to run DL tput test"), 0);
}

// Both start requests fail without sending. The uplink part logs and returns, and RunDownlink
// turns the offline code into kLegacyTestRequestFailed, 7.
TEST_F(LegacyTputTest, ModemOfflineGivesSeven) {
  online_ = false;
  EXPECT_EQ(Run(), 7);
  EXPECT_EQ(Count("Modem is not online"), 2);
  EXPECT_EQ(Count("Modem Failed to initiate UL(AP2CP) Tput transmission"), 1);
  EXPECT_EQ(Count("Modem Failed to initiate DL(CP2AP) Tput transmission"), 1);
  EXPECT_EQ(Count("Failed to run DL tput test"), 1);
  EXPECT_TRUE(Sent(io_).empty());
}

// With no responses each start request fails with the server's status, so neither end request is
// sent and the downlink again returns 7.
TEST_F(LegacyTputTest, SilentModemTimesOutEveryStart) {
  silent_ = true;
  EXPECT_EQ(Run(), 7);
  EXPECT_EQ(Count("Failed to send request, status:5"), 2);
  EXPECT_EQ(Count("Failed to run UL tput test"), 1);
}

}  // namespace
}  // namespace norrel_modem::kesto
