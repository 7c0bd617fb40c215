// The legacy trace data source: event dating, filtering by the trace's allow and deny lists, and
// the packets read back with a schema of their own.
#include "corvane_platform/legacy_handler/ossel_data_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_sessions.h"
#include "trace_reader.h"

namespace norrel_modem::kesto {
namespace {

using ossel_message::PushEventsRequest;

// Two distinct token values for the allow and deny lists; nothing depends on them beyond their
// being different.
constexpr uint32_t kA = 0x11223344, kB = 0x55667788;
constexpr int64_t kNow = 100'000'000'000;  // 100 s of boot time
// The int64 limits drive the saturation cases below.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An encoded event: the token's four bytes in the host's byte order, followed by any argument
// bytes.
std::string Token(uint32_t token, const std::string& args = "") {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &token, 4);
  return bytes + args;
}

// An event's time: absolute ('T'), since the last entry ('D') or none.
struct EventTime {
  // 'T' for an absolute time, 'D' for a time since the last entry, 0 for neither.
  char kind = 0;
  int64_t ms = 0;
};

// Builds a batch in which each event gets at most the one time field its kind names.
PushEventsRequest Batch(int64_t request_ms,
                        const std::vector<std::pair<std::string, EventTime>>& events) {
  PushEventsRequest batch;
  batch.set_request_timestamp_in_ms(request_ms);
  for (const auto& [bytes, time] : events) {
    auto* e = batch.add_events();
    e->set_encoded_message(bytes);
    if (time.kind == 'T') e->set_timestamp_in_ms(time.ms);
    if (time.kind == 'D') e->set_time_in_ms_since_last_entry(time.ms);
  }
  return batch;
}

// DateEvents gives each event a boot time in nanoseconds: kNow minus the event's age, which is the
// request time less its absolute time. For request 5000 and event 4200 the age is 800 ms, so 100 s
// - 0.8 s = 99.2 s. An event without an absolute time counts as modem time 0 and is aged by the
// full request time, and results stop at the int64 limits.
TEST(OsselEventDatingTest, OneRuleForEveryTimeCase) {
  struct Case {
    const char* what;
    int64_t request_ms;
    std::vector<EventTime> times;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"absolute", 5000, {{'T', 4200}}, {99'200'000'000}},
      {"absolute at the request time is now", 5000, {{'T', 5000}}, {kNow}},
      {"absolute after the request time", 5000, {{'T', 5500}}, {100'500'000'000}},
      {"no time is modem time 0", 5000, {{}}, {95'000'000'000}},
      {"since the last entry is modem time 0", 5000, {{'D', -300}}, {95'000'000'000}},
      {"no time and since the last entry ignore the events before them",
       5000,
       {{'T', 4000}, {'D', 250}, {}, {'D', 250}},
       {99'000'000'000, 95'000'000'000, 95'000'000'000, 95'000'000'000}},
      {"extreme request time saturates", kMax, {{'T', kMin}}, {kNow - kMax}},
      {"extreme event time saturates", kMin, {{'T', kMax}}, {kMax}},
      {"an age R beyond the range saturates", kMax, {{'D', kMax}, {}}, {kNow - kMax, kNow - kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, EventTime>> events;
    // Every event uses the same token; only the times differ.
    for (const EventTime& t : c.times) events.emplace_back(Token(kA), t);
    EXPECT_EQ(DateEvents(Batch(c.request_ms, events), kNow), c.expected);
  }
}

// Builds the data source's config with the given hashes and turns it into a perfetto config.
perfetto::DataSourceConfig Config(const std::vector<int64_t>& allow,
                                  const std::vector<int64_t>& deny) {
  trace_check::DataSourceConfig config;
  config.set_name(kOsselDataSourceName);
  auto* modem = config.mutable_modem_config();
  for (int64_t a : allow) modem->add_allow_hashes(a);
  for (int64_t d : deny) modem->add_deny_hashes(d);
  return perfetto_test::ConfigFrom(config);
}

// Each case runs its own session over the same batch of five events.
TEST(OsselDataSourceTest, EventsAreFilteredByTheTracesLists) {
  RegisterPerfettoDataSource();
  RegisterPerfettoDataSource();  // every start of the server registers again
  // Events 100 ms apart, the last two at the same time.
  const PushEventsRequest batch = Batch(1000, {{Token(kA, "\x01"), {'T', 700}},
                                               {Token(kB), {'T', 800}},
                                               {"\x01\x02\x03", {'T', 850}},
                                               {Token(kA), {'T', 900}},
                                               {Token(kB, "x"), {'T', 900}}});
  struct Case {
    const char* what;
    std::vector<int64_t> allow, deny;
    std::vector<std::pair<std::string, uint64_t>> expected;  // event, time field
  };
  // Within a packet the first kept event carries its boot time and each later one the gap to the
  // kept event before it: allowing A keeps 700 and 900, so the second gets 200 ms. The three-byte
  // event is not written in any case, and a list that allows no event's hash writes no packet.
  const Case cases[] = {
      {"allow A", {kA}, {}, {{Token(kA, "\x01"), 99'700'000'000}, {Token(kA), 200'000'000}}},
      {"deny A", {}, {kA}, {{Token(kB), 99'800'000'000}, {Token(kB, "x"), 100'000'000}}},
      {"no lists",
       {},
       {},
       {{Token(kA, "\x01"), 99'700'000'000},
        {Token(kB), 100'000'000},
        {Token(kA), 100'000'000},
        {Token(kB, "x"), 0}}},
      {"nothing allowed passes", {0x7FFFFFFF}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = perfetto_test::StartSession({Config(c.allow, c.deny)});
    RecordPerfettoTraceEvents(batch, kNow);
    session->StopBlocking();
    const auto packets = perfetto_test::PacketsWithModemEvents(
        perfetto_test::DecodeTrace(session->ReadTraceBlocking()));
    if (c.expected.empty()) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_EQ(packets.size(), 1u);
    // The packet is stamped with the recording time, not with an event's time.
    EXPECT_EQ(packets[0].timestamp(), static_cast<uint64_t>(kNow));
    const auto& events = packets[0].modem_events();
    ASSERT_EQ(events.events_size(), static_cast<int>(c.expected.size()));
    ASSERT_EQ(events.event_time_nanos_size(), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(events.events(static_cast<int>(i)), c.expected[i].first) << i;
      EXPECT_EQ(events.event_time_nanos(static_cast<int>(i)), c.expected[i].second) << i;
    }
  }
}

// Records are dropped while no session enables the data source, and a time before the boot is
// written as the boot itself.
TEST(OsselDataSourceTest, NothingIsWrittenWithoutATraceOrBeforeTheBoot) {
  RegisterPerfettoDataSource();
  // No trace enables the data source: the call is a no-op.
  RecordPerfettoTraceEvents(Batch(10, {{Token(kA), {'T', 10}}}), kNow);

  auto session = perfetto_test::StartSession({Config({}, {})});
  // Dated before the boot: the trace time is the boot.
  RecordPerfettoTraceEvents(Batch(kMax, {{Token(kA), {'T', 0}}}), kNow);
  // An empty batch adds no packet, so the one packet found is the dated event's.
  RecordPerfettoTraceEvents(PushEventsRequest(), kNow);
  session->StopBlocking();
  const auto packets = perfetto_test::PacketsWithModemEvents(
      perfetto_test::DecodeTrace(session->ReadTraceBlocking()));
  ASSERT_EQ(packets.size(), 1u);
  // Request time kMax puts the event far before the boot; its time field is held at 0.
  EXPECT_EQ(packets[0].modem_events().event_time_nanos(0), 0u);
}

}  // namespace
}  // namespace norrel_modem::kesto
