/*
 * Checks the two trace writers that event insight feeds. The Perfetto tests start in-process
 * tracing sessions with allow and deny hash lists, pass a batch to the shared writer from
 * GetPerfettoTraceWriter, then stop and decode each session's trace and compare its modem-event
 * packets with the expected events and times. The log tests write a one-entry binary token
 * database into a temporary root, load it into a Detokenizer, give that to a LogcatTraceWriter and
 * read the lines LogCapture collected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "corvane_testing/log_capture.h"
#include "test_sessions.h"
#include "token_db_builder.h"
#include "trace_reader.h"

namespace vems::event_insight {
namespace {

using mint::TraceWithApTime;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using testing::Database;
using testing::DbEntry;
using testing::Message;
using testing::StringArg;

// The tests expect the filters to match these values against an event's first four bytes, where
// Message writes them little-endian.
constexpr uint32_t kA = 0x11223344;
constexpr uint32_t kB = 0x55667788;

// ---- the trace data source ----------------------------------------------------------------------

perfetto::DataSourceConfig ModemSource(const std::vector<int64_t>& allow,
                                       const std::vector<int64_t>& deny) {
  // Built as a trace_check config with event group 1 and both hash lists, then turned by
  // ConfigFrom into the form StartSession takes.
  trace_check::DataSourceConfig config;
  config.set_name(kModemInsightDataSourceName);
  config.mutable_modem_config()->set_event_group(1);
  for (int64_t id : allow) config.mutable_modem_config()->add_allow_hashes(id);
  for (int64_t id : deny) config.mutable_modem_config()->add_deny_hashes(id);
  return perfetto_test::ConfigFrom(config);
}

// Only the first field, the boot time the Perfetto writer records, is set; the log tests fill the
// second field instead, the time their lines print.
TraceWithApTime Event(int64_t boot_ns, const std::string& message) {
  return TraceWithApTime{boot_ns, 0, 0, message};
}

struct PacketCase {
  const char* name;
  std::vector<int64_t> allow;
  std::vector<int64_t> deny;
  std::vector<TraceWithApTime> batch;
  // Nothing when no packet is written.
  std::optional<uint64_t> timestamp;
  std::vector<std::pair<std::string, uint64_t>> events;  // field 1, field 2
};

class PerfettoTraceWriterTest : public ::testing::Test {
 protected:
  // Runs once for the suite: every session below needs the in-process backend and the modem data
  // source registered first.
  static void SetUpTestSuite() {
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kInProcessBackend;
    perfetto::Tracing::Initialize(args);
    RegisterModemPerfettoDataSource(kModemInsightDataSourceName);
  }
};

TEST_F(PerfettoTraceWriterTest, WritesOnePacketOfTheEventsTheFiltersLetThrough) {
  const std::string a1 = Message(kA, "1");
  const std::string a3 = Message(kA, "3");
  const std::string b = Message(kB);
  // The packet's timestamp is the first batch event's boot time even when that event is dropped.
  // The first kept event carries its own boot time and each later kept one the difference from the
  // previous kept one: 10, then 30 - 10 = 20. Negative times count as 0, and going back wraps as
  // uint64, 40 - 100 giving 2^64 - 60. "abc" is dropped for being shorter than four bytes.
  const std::vector<PacketCase> cases = {
      {"allow one token",
       {kA},
       {},
       {Event(10, a1), Event(20, b), Event(30, a3)},
       10,
       {{a1, 10}, {a3, 20}}},
      {"deny the first event's token: its time is still the packet's",
       {},
       {kA},
       {Event(10, a1), Event(25, b), Event(30, a3)},
       10,
       {{b, 25}}},
      {"both empty: everything of 4 bytes or more",
       {},
       {},
       {Event(5, "abc"), Event(7, b)},
       5,
       {{b, 7}}},
      {"allow and deny: deny wins", {kA, kB}, {kB}, {Event(1, b), Event(2, a1)}, 1, {{a1, 2}}},
      {"everything filtered: no packet", {kB}, {}, {Event(1, a1)}, std::nullopt, {}},
      {"empty batch: no packet", {}, {}, {}, std::nullopt, {}},
      {"times before the boot are the boot",
       {},
       {},
       {Event(-5, a1), Event(7, a3)},
       0,
       {{a1, 0}, {a3, 7}}},
      {"times going back wrap as unsigned deltas",
       {},
       {},
       {Event(100, a1), Event(40, a3)},
       100,
       {{a1, 100}, {a3, static_cast<uint64_t>(-60)}}},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case, stopped before reading, so each trace holds only what that case's
    // WriteEntries call wrote.
    auto session = perfetto_test::StartSession({ModemSource(c.allow, c.deny)});
    GetPerfettoTraceWriter().WriteEntries(c.batch);
    session->StopBlocking();
    const auto packets = perfetto_test::PacketsWithModemEvents(
        perfetto_test::DecodeTrace(session->ReadTraceBlocking()));
    // No expected timestamp means no modem-event packet at all, whether everything was filtered or
    // the batch was empty.
    if (!c.timestamp) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].timestamp(), *c.timestamp);
    const auto& events = packets[0].modem_events();
    ASSERT_EQ(static_cast<size_t>(events.events_size()), c.events.size());
    ASSERT_EQ(static_cast<size_t>(events.event_time_nanos_size()), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(events.events(static_cast<int>(i)), c.events[i].first) << i;
      EXPECT_EQ(events.event_time_nanos(static_cast<int>(i)), c.events[i].second) << i;
    }
  }
}

TEST_F(PerfettoTraceWriterTest, EachTraceGetsItsOwnFiltersAndNoTraceGetsNothing) {
  GetPerfettoTraceWriter().WriteEntries({Event(1, Message(kA))});  // no session: nothing happens
  auto allow_a = perfetto_test::StartSession({ModemSource({kA}, {})});
  auto deny_a = perfetto_test::StartSession({ModemSource({}, {kA})});
  // One write reaches both open sessions, and each applies its own lists: the first trace's packet
  // starts with kA's event, the second's with kB's.
  GetPerfettoTraceWriter().WriteEntries({Event(1, Message(kA)), Event(2, Message(kB))});
  allow_a->StopBlocking();
  deny_a->StopBlocking();
  const auto first = perfetto_test::PacketsWithModemEvents(
      perfetto_test::DecodeTrace(allow_a->ReadTraceBlocking()));
  const auto second = perfetto_test::PacketsWithModemEvents(
      perfetto_test::DecodeTrace(deny_a->ReadTraceBlocking()));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].modem_events().events(0), Message(kA));
  EXPECT_EQ(second[0].modem_events().events(0), Message(kB));
}

// The legacy link registers a type of its own under the same name: a trace that enables the name
// gets an instance of each.
class SecondModemSource : public perfetto::DataSource<SecondModemSource> {
 public:
  // Called once for each instance a starting trace creates; it counts them and keeps the raw modem
  // config bytes that instance was given.
  void OnSetup(const SetupArgs& args) override {
    ++setups;
    config = args.config->modem_config_raw();
  }
  static inline std::atomic<int> setups{0};
  static inline std::string config;
};

TEST_F(PerfettoTraceWriterTest, ASecondTypeUnderTheSameNameGetsAnInstanceToo) {
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name(kModemInsightDataSourceName);
  ASSERT_TRUE(SecondModemSource::Register(descriptor));
  // Cleared after registration so that only setups caused by the session below are counted.
  SecondModemSource::setups = 0;
  auto session = perfetto_test::StartSession({ModemSource({kA}, {})});
  // One setup with a non-empty config shows the second type got its own instance, while the
  // writer's single packet is still written.
  EXPECT_EQ(SecondModemSource::setups, 1);
  EXPECT_FALSE(SecondModemSource::config.empty());
  GetPerfettoTraceWriter().WriteEntries({Event(1, Message(kA))});
  session->StopBlocking();
  EXPECT_EQ(perfetto_test::PacketsWithModemEvents(
                perfetto_test::DecodeTrace(session->ReadTraceBlocking()))
                .size(),
            1u);
}

// ---- the log writer -----------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string text;  // the database string of the event's token (no arguments)
  std::optional<std::string> line;
};

// The single token 0x10 prints as "10", in hex, and 1700000000123456789 ns prints as 1700000000123
// ms. Text before the first marker is ignored, domain wins over mod and fmt over format, and text
// with no marker, an empty key or no separator is logged whole after "Unable to parse trace: ".
// The cut cases count the 7-byte "[MINT] " prefix within the 1023 bytes, hence 1023 - 7.
TEST(LogcatTraceWriterTest, PrintsOneLinePerDetokenizedEvent) {
  const std::string long_text(2000, 'm');
  const std::vector<LineCase> cases = {
      {"domain and fmt", "X\u25A0domain\u2666LTE\u25A0fmt\u2666attach done",
       "[Domain: LTE] [Token: 10] [Timestamp: 1700000000123]: attach done"},
      {"mod and format", "\u25A0mod\u2666NR\u25A0format\u2666x",
       "[Domain: NR] [Token: 10] [Timestamp: 1700000000123]: x"},
      {"domain before mod, fmt before format",
       "\u25A0mod\u2666NR\u25A0domain\u2666LTE\u25A0format\u2666y\u25A0fmt\u2666z",
       "[Domain: LTE] [Token: 10] [Timestamp: 1700000000123]: z"},
      {"a later key replaces the earlier", "\u25A0fmt\u2666a\u25A0fmt\u2666b",
       "[Domain: ] [Token: 10] [Timestamp: 1700000000123]: b"},
      {"pairs without domain or message", "\u25A0other\u2666v",
       "[Domain: ] [Token: 10] [Timestamp: 1700000000123]: "},
      {"a separator before the marker: the key runs to the end", "a\u2666b\u25A0fmt",
       "[Domain: ] [Token: 10] [Timestamp: 1700000000123]: b"},
      {"plain text", "attach done", "Unable to parse trace: attach done"},
      {"empty keys only", "\u25A0\u2666x", "Unable to parse trace: \u25A0\u2666x"},
      {"a marker without a separator", "\u25A0fmt x", "Unable to parse trace: \u25A0fmt x"},
      {"empty text", "", "Unable to parse trace: "},
      {"a literal percent", "\u25A0fmt\u2666100%% done",
       "[Domain: ] [Token: 10] [Timestamp: 1700000000123]: 100% done"},
      {"long plain text is cut at 1023 bytes", long_text,
       ("Unable to parse trace: " + long_text).substr(0, 1023 - 7)},
      {"a long message is cut at 1023 bytes", "\u25A0fmt\u2666" + long_text,
       ("[Domain: ] [Token: 10] [Timestamp: 1700000000123]: " + long_text).substr(0, 1023 - 7)},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempRoot root;
    // A new temporary root per case, so no case's database carries into the next.
    root.WriteFile("/db", Database({{0x10, 0xFFFFFFFFu, c.text}}));
    Detokenizer detokenizer(root.Path("/db"));
    ASSERT_TRUE(detokenizer.loaded());
    LogcatTraceWriter writer(&detokenizer);
    LogCapture logs;
    writer.WriteEntries({TraceWithApTime{0, 1700000000123456789, 0, Message(0x10)}});
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].severity, android::base::DEBUG);
    EXPECT_EQ(entries[0].message, "[MINT] " + *c.line);
  }
}

// A newline inside a modem %s argument prints as the two characters "\n" and "%n" stays literal
// text, so an argument cannot start a second line. An unknown token logs nothing, and -5000000 ns
// prints as 0 ms, not a negative time.
TEST(LogcatTraceWriterTest, ModemArgumentsCannotForgeLinesAndUnknownEventsAreSkipped) {
  corvane::testing::TempRoot root;
  root.WriteFile("/db", Database({{0x20, 0xFFFFFFFFu, "\u25A0domain\u2666%s\u25A0fmt\u2666%s"}}));
  Detokenizer detokenizer(root.Path("/db"));
  LogcatTraceWriter writer(&detokenizer);
  LogCapture logs;
  writer.WriteEntries({
      TraceWithApTime{0, 5000000, 0, Message(0x99)},  // unknown token: no line
      TraceWithApTime{0, 5000000, 0,
                      Message(0x20, StringArg("NR") + StringArg("x\nE forged line %n"))},
      TraceWithApTime{0, -5000000, 0, Message(0x20, StringArg("A") + StringArg("before 1970"))},
  });
  const auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            "[MINT] [Domain: NR] [Token: 20] [Timestamp: 5]: x\\nE forged line %n");
  EXPECT_EQ(entries[1].message, "[MINT] [Domain: A] [Token: 20] [Timestamp: 0]: before 1970");
}

}  // namespace
}  // namespace vems::event_insight
