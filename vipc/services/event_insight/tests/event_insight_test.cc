/*
 * Tests the dating of modem events by ModemEventClock, EventInsight's conversion of
 * PushEventsRequest batches and its hand-off to the trace and log writers, and
 * SendTeaFlushEventsRequest. The clock tests pass fixed receipt times; the service tests use an
 * RPC link fixture whose modem side pushes serialized batches into recording writers, with a
 * detokenizer over a one-entry database. The flush tests script the modem's answers to
 * TriggerPushEvents and check the returned status and log lines.
 */
#include "corvane_platform/vipc/services/event_insight/event_insight.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvane/event_insight_peer.h"
#include "corvane_platform/vipc/services/event_insight/proto/event_insight.pb.h"
#include "pw_sync/mutex.h"
#include "token_db_builder.h"
#include "vipc_test_support.h"

namespace vems::event_insight {
namespace {

using mint::ModemEventClock;
using mint::TraceWithApTime;
using norrel_modem::vipc::kOsselChannelId;
using norrel_modem::vipc::testing::AsBytes;
using norrel_modem::vipc::testing::LogCapture;
using norrel_modem::vipc::testing::RpcLinkTest;
using norrel_modem::vipc::testing::ScriptedService;
using testing::Database;
using testing::Message;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kBootNow = 100000000000;         // 100 s
constexpr int64_t kRealNow = 1700000000000000000;  // 2023-11-14

// ---- dating events --------------------------------------------------------------------------

struct Step {
  std::optional<int64_t> timestamp_ms;  // absent: no time, or a time since the last entry
};
struct ClockCase {
  const char* name;
  int64_t request_ms;
  std::vector<Step> steps;
  std::vector<ModemEventClock::Stamp> expected;  // boot, real, modem
};

// The age R - T in ms is scaled to ns and subtracted from both receipt times: R 5000 and T 4200
// give 800 ms, so boot 100 s - 0.8 s = 99.2 s. R 1000 and T 2000 give -1000 ms, putting the event
// 1 s after the receipt. For R kMax and T kMin the age clamps to kMax; for R kMin and T kMax it
// clamps to kMin, and boot minus it clamps to kMax. 9223372036855 ms times 10^6 is
// 9223372036855000000, just above kMax, so it clamps too.
TEST(ModemEventClockTest, DatesEveryTimeCaseAndSaturatesAtTheLimits) {
  const std::vector<ClockCase> cases = {
      {"an event 800 ms before the send",
       5000,
       {{4200}},
       {{99200000000, kRealNow - 800000000, 4200000000}}},
      {"an event at the send time gets the receive times",
       5000,
       {{5000}},
       {{kBootNow, kRealNow, 5000000000}}},
      {"an event after the send time lies after the receipt",
       1000,
       {{2000}},
       {{kBootNow + 1000000000, kRealNow + 1000000000, 2000000000}}},
      {"negative modem times", 0, {{-5}}, {{kBootNow - 5000000, kRealNow - 5000000, -5000000}}},
      {"largest age saturates", kMax, {{kMin}}, {{kBootNow - kMax, kRealNow - kMax, kMin}}},
      {"most negative age saturates", kMin, {{kMax}}, {{kMax, kMax, kMax}}},
      {"largest R and T: age 0, modem time saturated",
       kMax,
       {{kMax}},
       {{kBootNow, kRealNow, kMax}}},
      {"age just past the nanosecond range",
       9223372036855,
       {{0}},
       {{kBootNow - kMax, kRealNow - kMax, 0}}},
      {"without a timestamp: modem time 0, age R",
       5000,
       {{std::nullopt}},
       {{kBootNow - 5000000000, kRealNow - 5000000000, 0}}},
      {"without a timestamp after an absolute one: still age R",
       5000,
       {{4000}, {std::nullopt}},
       {{kBootNow - 1000000000, kRealNow - 1000000000, 4000000000},
        {kBootNow - 5000000000, kRealNow - 5000000000, 0}}},
      {"without a timestamp, R beyond the nanosecond range saturates",
       kMax,
       {{std::nullopt}},
       {{kBootNow - kMax, kRealNow - kMax, 0}}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One clock per case, shared by its steps, so a timestamp-less step is shown to ignore the
    // absolute one before it.
    const ModemEventClock clock(c.request_ms, kBootNow, kRealNow);
    ASSERT_EQ(c.steps.size(), c.expected.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const ModemEventClock::Stamp stamp =
          step.timestamp_ms ? clock.AtTimestamp(*step.timestamp_ms) : clock.WithoutTimestamp();
      EXPECT_EQ(stamp.ap_boot_time_ns, c.expected[i].ap_boot_time_ns) << i;
      EXPECT_EQ(stamp.ap_real_time_ns, c.expected[i].ap_real_time_ns) << i;
      EXPECT_EQ(stamp.modem_time_ns, c.expected[i].modem_time_ns) << i;
    }
  }
}

// ---- the service --------------------------------------------------------------------------------

// Records every batch a writer gets.
class RecordingWriter : public mint::TraceWriter {
 public:
  // Called on the service's reader thread while the test reads from its own, hence the mutex;
  // batches() returns a copy, so no caller keeps the lock.
  void WriteEntries(const std::vector<TraceWithApTime>& traces) override PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    batches_.push_back(traces);
  }
  std::vector<std::vector<TraceWithApTime>> batches() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  mutable pw::sync::Mutex mutex_;
  std::vector<std::vector<TraceWithApTime>> batches_ PW_GUARDED_BY(mutex_);
};

// Builds a serialized PushEventsRequest; a negative time leaves timestamp_in_ms unset, which the
// service dates as an event without a time.
std::string Batch(int64_t request_ms, const std::vector<std::pair<std::string, int>>& events) {
  event_insight_rpc_proto::PushEventsRequest request;
  request.set_request_timestamp_in_ms(request_ms);
  request.set_first_event_sequence_no(7);
  for (const auto& [message, time] : events) {
    auto* event = request.add_events();
    event->set_encoded_message(message);
    if (time >= 0) event->set_timestamp_in_ms(time);
  }
  return request.SerializeAsString();
}

class EventInsightTest : public RpcLinkTest {
 protected:
  // insight_ is registered only after every member is built; its detokenizer and writers are
  // declared before it, so they outlive it.
  EventInsightTest() { client_server_.server().RegisterService(insight_); }
  ~EventInsightTest() override {
    // Both readers end before the service they call goes away.
    modem_.Shutdown();
    node_.Shutdown();
    client_server_.server().UnregisterService(insight_);
  }

  // Static because it runs in detokenizer_'s initializer; root_ belongs to the base fixture,
  // already built by then. A loaded database is what lets ProcessTraces reach the writers, as the
  // missing-database test shows.
  static std::string WriteDatabase(const corvane::testing::TempRoot& root) {
    root.WriteFile("/db", Database({{0x11223344, 0xFFFFFFFFu, "hello"}}));
    return root.Path("/db");
  }

  // Opens the client stream only when none is active, so successive pushes travel as messages of
  // one PushEvents call; WaitForDaemon lets the service handle the write before the test reads the
  // writers.
  void Push(const std::string& payload) {
    if (!stream_.active()) stream_ = modem_.OpenStream(kEventInsightServiceId, kPushEventsMethodId);
    ASSERT_TRUE(stream_.Write(AsBytes(payload)).ok());
    WaitForDaemon();
  }

  Detokenizer detokenizer_{WriteDatabase(root_)};
  RecordingWriter trace_writer_;
  RecordingWriter log_writer_;
  // The lambda is asked at each batch and returns the fixture's detokenizer_ instead of
  // GetTraceDetokenizer().
  EventInsight insight_{[this]() -> const Detokenizer& { return detokenizer_; }, &trace_writer_,
                        &log_writer_};
  pw::rpc::RawClientWriter stream_;
};

// R is 5000. Event a at 4200 is 800 ms old. b carries no time, and c only a time since the last
// entry, set after parsing because Batch cannot write it, so both get modem time 0 and age 5000
// ms. The fourth has an empty message and time 5000, age 0, so it keeps the receipt time, and an
// empty message is still converted.
TEST_F(EventInsightTest, ConvertsABatchInOrderWithItsTimes) {
  const std::string a = Message(0x11223344);
  const std::string b = Message(0x55667788, "\x02");
  const std::string c = Message(0x99);
  event_insight_rpc_proto::PushEventsRequest request;
  request.ParseFromString(Batch(5000, {{a, 4200}, {b, -1}, {c, -1}, {"", 5000}}));
  request.mutable_events(2)->set_time_in_ms_since_last_entry(100);
  const std::string payload = request.SerializeAsString();
  const auto traces =
      insight_.ConvertTracePayloadToTraceWithApTime(AsBytes(payload), kBootNow, kRealNow);
  ASSERT_EQ(traces.size(), 4u);
  EXPECT_EQ(traces[0].encoded_message, a);
  EXPECT_EQ(traces[0].ap_boot_time_ns, 99200000000);
  EXPECT_EQ(traces[0].ap_real_time_ns, kRealNow - 800000000);
  EXPECT_EQ(traces[0].modem_time_ns, 4200000000);
  // No time, and a time since the last entry: modem time 0 and age R, not the predecessor's.
  for (size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(traces[i].ap_boot_time_ns, kBootNow - 5000000000);
    EXPECT_EQ(traces[i].ap_real_time_ns, kRealNow - 5000000000);
    EXPECT_EQ(traces[i].modem_time_ns, 0);
  }
  EXPECT_EQ(traces[1].encoded_message, b);
  EXPECT_EQ(traces[2].encoded_message, c);
  EXPECT_EQ(traces[3].ap_boot_time_ns, kBootNow);
}

// The cut bytes follow a whole first event. Conversion returns what it decoded before the parse
// failed, and either outcome for the partial second event passes. Two bytes that form no batch
// give an empty result.
TEST_F(EventInsightTest, ABatchThatDoesNotParseYieldsWhatWasDecoded) {
  // A second event whose bytes end early.
  const std::string cut = Batch(5000, {{Message(1), 4000}}) + std::string(
                                                                  "\x0a\x09\x0a\x07"
                                                                  "ab",
                                                                  6);
  const auto traces =
      insight_.ConvertTracePayloadToTraceWithApTime(AsBytes(cut), kBootNow, kRealNow);
  // The whole first event survives, dated by its own timestamp.
  ASSERT_GE(traces.size(), 1u);
  ASSERT_LE(traces.size(), 2u);
  EXPECT_EQ(traces[0].encoded_message, Message(1));
  EXPECT_EQ(traces[0].modem_time_ns, 4000000000);
  EXPECT_EQ(traces[0].ap_boot_time_ns, kBootNow - 1000000000);
  EXPECT_TRUE(insight_.ConvertTracePayloadToTraceWithApTime(AsBytes("\xff\xff"), 0, 0).empty());
}

// Both batches travel on one stream. The first event has T equal to R, age 0, so its boot time is
// the receipt time, read before this test's clock below. In the second batch the ages are 100 and
// 50 ms, so the two boot times differ by 50 ms, 50000000 ns.
TEST_F(EventInsightTest, PushedBatchesReachBothWritersInOrder) {
  LogCapture logs;
  Push(Batch(1000, {{Message(0x11223344), 1000}}));
  Push(Batch(1000, {{Message(0x11223344), 900}, {Message(0x99), 950}}));
  const auto trace_batches = trace_writer_.batches();
  ASSERT_EQ(trace_batches.size(), 2u);
  EXPECT_EQ(trace_batches[1].size(), 2u);
  EXPECT_EQ(log_writer_.batches().size(), 2u);
  // Received now: the boot time of an event of age 0 is close to this test's clock.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const int64_t boot_now = now.tv_sec * 1000000000LL + now.tv_nsec;
  EXPECT_LE(trace_batches[0][0].ap_boot_time_ns, boot_now);
  EXPECT_GT(trace_batches[0][0].ap_boot_time_ns, boot_now - 10000000000LL);
  EXPECT_EQ(trace_batches[1][1].ap_boot_time_ns - trace_batches[1][0].ap_boot_time_ns, 50000000);
}

// Notes, in one list shared by both writers, which writer ran.
class OrderWriter : public mint::TraceWriter {
 public:
  OrderWriter(std::string name, std::vector<std::string>& order) : name_(name), order_(order) {}
  void WriteEntries(const std::vector<TraceWithApTime>& /*traces*/) override {
    order_.push_back(name_);
  }

 private:
  std::string name_;
  std::vector<std::string>& order_;
};

// Both writers run for every batch, the trace writer first, and the empty second batch still
// reaches both.
TEST_F(EventInsightTest, TheTraceWriterRunsBeforeTheLogWriter) {
  std::vector<std::string> order;
  OrderWriter trace_writer("trace", order);
  OrderWriter log_writer("log", order);
  EventInsight insight([this]() -> const Detokenizer& { return detokenizer_; }, &trace_writer,
                       &log_writer);
  insight.ProcessTraces({TraceWithApTime{1, 2, 3, Message(1)}});
  insight.ProcessTraces({});
  EXPECT_EQ(order, (std::vector<std::string>{"trace", "log", "trace", "log"}));
}

// Reassigning stream_ opens a second PushEvents call, and the batch sent on it still reaches the
// writers, so the service takes the newest call as its reader.
TEST_F(EventInsightTest, ANewStreamReplacesTheOldOne) {
  Push(Batch(1, {{Message(1), 1}}));
  stream_ = modem_.OpenStream(kEventInsightServiceId, kPushEventsMethodId);
  Push(Batch(1, {{Message(2), 1}}));
  ASSERT_EQ(trace_writer_.batches().size(), 2u);
  EXPECT_EQ(trace_writer_.batches()[1][0].encoded_message, Message(2));
}

// A Detokenizer over a missing file is not loaded. Each ProcessTraces logs the error again, two
// lines for two batches, and neither writer is called.
TEST_F(EventInsightTest, WithoutADatabaseEveryBatchIsDroppedWithAnError) {
  Detokenizer missing(root_.Path("/no_db"));
  RecordingWriter trace_writer;
  RecordingWriter log_writer;
  EventInsight insight([&]() -> const Detokenizer& { return missing; }, &trace_writer, &log_writer);
  LogCapture logs;
  for (int i = 0; i < 2; ++i) insight.ProcessTraces({TraceWithApTime{1, 2, 3, Message(1)}});
  EXPECT_EQ(logs.Count("Unable to get detokenizer for modem traces most likely due to token "
                       "database not available in radio.img"),
            2);
  EXPECT_TRUE(trace_writer.batches().empty());
  EXPECT_TRUE(log_writer.batches().empty());
}

// ---- the flush request ----------------------------------------------------------------------

// The modem's control service is the simulator's; its answers are scripted on the modem's peer.
class TeaFlushTest : public RpcLinkTest {
 protected:
  TeaFlushTest() { events_.emplace(modem_.peer().endpoint(), nullptr, &modem_.peer()); }
  // Both sides shut down before events_ is reset, so no call is still in flight toward a service
  // being removed.
  ~TeaFlushTest() override {
    modem_.Shutdown();
    node_.Shutdown();
    events_.reset();
  }
  // The params string does not travel: the test below finds the request payload empty.
  pw::Status Flush() { return SendTeaFlushEventsRequest(client(), kOsselChannelId, "ignored"); }

  std::optional<corvane::modem_sim::EventInsightPeer> events_;
  ScriptedService control_{modem_.peer(), {{kTriggerPushEventsMethodId, "TriggerPushEvents"}}};
};

// Any answer counts: an INTERNAL status from the modem still returns OK and logs OK, because the
// result reflects only whether an answer came. Two rounds record two payloads.
TEST_F(TeaFlushTest, AnAnswerIsOkWhateverItsStatus) {
  for (const pw::Status status : {pw::OkStatus(), pw::Status::Internal()}) {
    LogCapture logs;
    control_.SetAnswer(kTriggerPushEventsMethodId, {status, "", false});
    EXPECT_EQ(Flush(), pw::OkStatus());
    EXPECT_TRUE(logs.Has(android::base::INFO, "Sending RPC request to trigger TEA flush events"));
    EXPECT_TRUE(logs.Has(android::base::INFO, "TEA events flush response: OK"));
  }
  // The request is empty.
  const auto payloads = control_.payloads(kTriggerPushEventsMethodId);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_TRUE(payloads[0].empty());
}

// The scripted answer's last field, set true, keeps the modem silent, so the call waits out its
// deadline.
TEST_F(TeaFlushTest, ASilentModemGivesDeadlineExceeded) {
  LogCapture logs;
  control_.SetAnswer(kTriggerPushEventsMethodId, {pw::OkStatus(), "", true});
  ExpectTimeOuts();
  EXPECT_EQ(Flush(), pw::Status::DeadlineExceeded());
  EXPECT_TRUE(logs.Has(android::base::INFO, "TEA events flush response: DEADLINE_EXCEEDED"));
}

// With no control service on the modem, the call's own NOT_FOUND is returned and logged as it is.
TEST_F(TeaFlushTest, AModemWithoutTheServiceGivesItsError) {
  events_.reset();  // unregisters the control service
  LogCapture logs;
  EXPECT_EQ(Flush(), pw::Status::NotFound());
  EXPECT_TRUE(logs.Has(android::base::INFO, "TEA events flush response: NOT_FOUND"));
}

}  // namespace
}  // namespace vems::event_insight
