#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "test_sessions.h"
#include "trace_reader.h"

namespace perfetto_test {
namespace {

constexpr uint32_t kModemEventsField = 110;

// A data source shaped like the modem event sources: allow and deny lists from config field 129,
// copied into per-thread state, one packet of events per batch.
template <int kVariant>
class FilterDataSource;

template <int kVariant>
struct FilterThreadState {
  static inline std::atomic<int> constructions{0};

  template <typename TraceContext>
  explicit FilterThreadState(const TraceContext& context) {
    ++constructions;
    auto source = context.GetDataSourceLocked();
    if (source.valid()) {
      allow = source->allow;
      deny = source->deny;
    }
  }
  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

template <int kVariant>
struct FilterTraits : public perfetto::DefaultDataSourceTraits {
  using TlsStateType = FilterThreadState<kVariant>;
};

template <int kVariant>
class FilterDataSource
    : public perfetto::DataSource<FilterDataSource<kVariant>, FilterTraits<kVariant>> {
 public:
  using Base = perfetto::DataSource<FilterDataSource<kVariant>, FilterTraits<kVariant>>;
  static inline std::atomic<int> setups{0};
  static inline std::atomic<uint64_t> last_session_id{0};

  void OnSetup(const perfetto::DataSourceBase::SetupArgs& args) override {
    ++setups;
    last_session_id = args.config->tracing_session_id();
    const std::string& raw = args.config->modem_config_raw();
    protozero::ProtoDecoder decoder(raw);
    for (auto field = decoder.ReadField(); field.valid(); field = decoder.ReadField()) {
      if (field.id() == 2) allow.insert(field.as_int64());
      if (field.id() == 3) deny.insert(field.as_int64());
    }
  }

  static bool Register(const std::string& name) {
    perfetto::DataSourceDescriptor descriptor;
    descriptor.set_name(name);
    return Base::Register(descriptor);
  }

  struct Event {
    std::string bytes;
    uint64_t time;
  };

  static void WriteBatch(const std::vector<Event>& events) {
    Base::Trace([&](typename Base::TraceContext ctx) {
      auto* state = ctx.GetCustomTlsState();
      perfetto::TracePacketHandle packet;
      protozero::Message* message = nullptr;
      uint64_t previous = 0;
      for (const Event& e : events) {
        if (e.bytes.size() < 4) continue;
        uint32_t id;
        std::memcpy(&id, e.bytes.data(), 4);
        if (!state->deny.empty() && state->deny.count(id)) continue;
        if (!state->allow.empty() && !state->allow.count(id)) continue;
        if (!message) {
          packet = ctx.NewTracePacket();
          packet->set_timestamp(events.front().time);
          message = packet->template BeginNestedMessage<protozero::Message>(kModemEventsField);
        }
        message->AppendBytes(1, e.bytes.data(), e.bytes.size());
        message->AppendVarInt(2, e.time - previous);
        previous = e.time;
      }
      if (message) packet->Finalize();
    });
  }

  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

std::string Token(uint32_t token, const std::string& args = "") {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &token, 4);
  return bytes + args;
}

perfetto::DataSourceConfig SourceConfig(const std::string& name, std::vector<int64_t> allow,
                                        std::vector<int64_t> deny) {
  trace_check::DataSourceConfig config;
  config.set_name(name);
  auto* modem = config.mutable_modem_config();
  modem->set_event_group(2);
  for (int64_t a : allow) modem->add_allow_hashes(a);
  for (int64_t d : deny) modem->add_deny_hashes(d);
  return ConfigFrom(config);
}

constexpr uint32_t kA = 0x11223344, kB = 0x55667788, kC = 0x0A0B0C0D;

TEST(DataSourceTest, InstanceFiltersByTheAllowAndDenyListsOfItsConfig) {
  using Source = FilterDataSource<0>;
  ASSERT_TRUE(Source::Register("test.filter"));
  const std::vector<Source::Event> batch = {{Token(kA, "\x01"), 10},
                                            {Token(kB), 20},
                                            {"\x01\x02\x03", 25},
                                            {Token(kA), 30},
                                            {Token(kC), 45}};

  struct Case {
    const char* what;
    std::vector<int64_t> allow, deny;
    std::vector<std::pair<std::string, uint64_t>> expected;  // event, time field
  };
  const Case cases[] = {
      {"allow A", {kA}, {}, {{Token(kA, "\x01"), 10}, {Token(kA), 20}}},
      {"deny B", {}, {kB}, {{Token(kA, "\x01"), 10}, {Token(kA), 20}, {Token(kC), 15}}},
      {"deny wins over allow", {kA, kB}, {kA}, {{Token(kB), 20}}},
      {"no lists",
       {},
       {},
       {{Token(kA, "\x01"), 10}, {Token(kB), 10}, {Token(kA), 10}, {Token(kC), 15}}},
      {"nothing allowed passes", {0x7FFFFFFF}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = StartSession({SourceConfig("test.filter", c.allow, c.deny)});
    Source::WriteBatch(batch);
    session->StopBlocking();

    const auto packets = PacketsWithModemEvents(DecodeTrace(session->ReadTraceBlocking()));
    if (c.expected.empty()) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].timestamp(), 10u);  // The batch's first event, filtered or not.
    EXPECT_NE(packets[0].trusted_packet_sequence_id(), 0u);
    const auto& events = packets[0].modem_events();
    ASSERT_EQ(events.events_size(), static_cast<int>(c.expected.size()));
    ASSERT_EQ(events.event_time_nanos_size(), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(events.events(static_cast<int>(i)), c.expected[i].first) << i;
      EXPECT_EQ(events.event_time_nanos(static_cast<int>(i)), c.expected[i].second) << i;
    }
  }
  EXPECT_NE(Source::last_session_id.load(), 0u);
}

TEST(DataSourceTest, TwoTypesUnderOneNameEachGetAnInstance) {
  using First = FilterDataSource<1>;
  using Second = FilterDataSource<2>;
  First::setups = Second::setups = 0;
  ASSERT_TRUE(First::Register("test.shared"));
  ASSERT_TRUE(Second::Register("test.shared"));

  auto other = StartSession({SourceConfig("test.unrelated", {}, {})});
  EXPECT_EQ(First::setups + Second::setups, 0);
  auto session = StartSession({SourceConfig("test.shared", {}, {kB})});
  EXPECT_EQ(First::setups, 1);
  EXPECT_EQ(Second::setups, 1);
  First::WriteBatch({{Token(kA, "first"), 5}, {Token(kB), 6}});
  Second::WriteBatch({{Token(kA, "second"), 7}, {Token(kB), 8}});
  session->StopBlocking();
  other->StopBlocking();

  const auto packets = PacketsWithModemEvents(DecodeTrace(session->ReadTraceBlocking()));
  ASSERT_EQ(packets.size(), 2u);
  // Both instances saw the same config (B denied) and write on sequences of their own.
  ASSERT_EQ(packets[0].modem_events().events_size(), 1);
  ASSERT_EQ(packets[1].modem_events().events_size(), 1);
  EXPECT_EQ(packets[0].modem_events().events(0), Token(kA, "first"));
  EXPECT_EQ(packets[1].modem_events().events(0), Token(kA, "second"));
  EXPECT_NE(packets[0].trusted_packet_sequence_id(), packets[1].trusted_packet_sequence_id());
  EXPECT_TRUE(PacketsWithModemEvents(DecodeTrace(other->ReadTraceBlocking())).empty());
}

TEST(DataSourceTest, SessionStartedBeforeRegistrationStartsTheInstanceOnRegister) {
  using Late = FilterDataSource<3>;
  static bool ran_before = false;
  if (std::exchange(ran_before, true)) GTEST_SKIP() << "needs a process where it is not registered";
  auto session = StartSession({SourceConfig("test.late", {}, {})});
  Late::WriteBatch({{Token(kA, "unregistered"), 1}});
  ASSERT_TRUE(Late::Register("test.late"));
  EXPECT_EQ(Late::setups, 1);
  Late::WriteBatch({{Token(kA, "registered"), 2}});
  // A repeated registration neither fails nor starts a second instance.
  EXPECT_TRUE(Late::Register("test.late"));
  EXPECT_EQ(Late::setups, 1);
  session->StopBlocking();

  const auto packets = PacketsWithModemEvents(DecodeTrace(session->ReadTraceBlocking()));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].modem_events().events(0), Token(kA, "registered"));
}

TEST(DataSourceTest, PerThreadStateIsBuiltAtEachThreadsFirstWriteToAnInstance) {
  using Source = FilterDataSource<4>;
  using State = FilterThreadState<4>;
  State::constructions = 0;
  ASSERT_TRUE(Source::Register("test.tls"));
  Source::WriteBatch({{Token(kA), 1}});
  EXPECT_EQ(State::constructions, 0);  // No instance, no state, lambda not called.

  auto session = StartSession({SourceConfig("test.tls", {}, {kB})});
  Source::WriteBatch({{Token(kA), 1}});
  Source::WriteBatch({{Token(kB), 2}, {Token(kA), 3}});
  EXPECT_EQ(State::constructions, 1);
  std::thread([] { Source::WriteBatch({{Token(kB), 4}, {Token(kC), 5}}); }).join();
  EXPECT_EQ(State::constructions, 2);
  session->StopBlocking();

  const auto trace = DecodeTrace(session->ReadTraceBlocking());
  const auto packets = PacketsWithModemEvents(trace);
  ASSERT_EQ(packets.size(), 3u);
  // The worker's copy of the deny list came from the instance.
  EXPECT_EQ(packets[2].modem_events().events(0), Token(kC));
  EXPECT_EQ(packets[0].trusted_packet_sequence_id(), packets[1].trusted_packet_sequence_id());
  EXPECT_NE(packets[0].trusted_packet_sequence_id(), packets[2].trusted_packet_sequence_id());
  EXPECT_TRUE(trace.packet(0).first_packet_on_sequence());
  EXPECT_FALSE(packets[1].first_packet_on_sequence());

  // A new instance (next session) gets fresh state on the same thread, from its own config.
  auto next = StartSession({SourceConfig("test.tls", {kB}, {})});
  Source::WriteBatch({{Token(kA), 6}, {Token(kB), 7}});
  EXPECT_EQ(State::constructions, 3);
  next->StopBlocking();
  const auto next_packets = PacketsWithModemEvents(DecodeTrace(next->ReadTraceBlocking()));
  ASSERT_EQ(next_packets.size(), 1u);
  ASSERT_EQ(next_packets[0].modem_events().events_size(), 1);
  EXPECT_EQ(next_packets[0].modem_events().events(0), Token(kB));
}

TEST(DataSourceTest, AtMostEightInstancesOfATypeAtATime) {
  using Source = FilterDataSource<5>;
  Source::setups = 0;
  ASSERT_TRUE(Source::Register("test.many"));
  std::vector<std::unique_ptr<perfetto::TracingSession>> sessions;
  for (int i = 0; i < 9; ++i) sessions.push_back(StartSession({SourceConfig("test.many", {}, {})}));
  EXPECT_EQ(Source::setups, 8);
  Source::WriteBatch({{Token(kA), 1}});
  for (auto& s : sessions) s->StopBlocking();
  for (int i = 0; i < 9; ++i) {
    const auto packets = PacketsWithModemEvents(DecodeTrace(sessions[i]->ReadTraceBlocking()));
    EXPECT_EQ(packets.size(), i < 8 ? 1u : 0u) << i;
  }
}

// Code that holds the locked instance may lock it again, as a helper handed the same context does.
TEST(DataSourceTest, TheLockedInstanceCanBeLockedAgainWhileHeld) {
  using Source = FilterDataSource<7>;
  ASSERT_TRUE(Source::Register("test.nested"));
  auto session = StartSession({SourceConfig("test.nested", {kA}, {})});
  int locked_twice = 0;
  Source::Trace([&](Source::TraceContext ctx) {
    auto outer = ctx.GetDataSourceLocked();
    auto inner = ctx.GetDataSourceLocked();
    if (outer.valid() && inner.valid() && &*outer == &*inner && inner->allow.count(kA) == 1) {
      ++locked_twice;
    }
  });
  session->StopBlocking();
  EXPECT_EQ(locked_twice, 1);
}

TEST(DataSourceTest, WritersOnManyThreadsWhileSessionsComeAndGo) {
  using Source = FilterDataSource<6>;
  ASSERT_TRUE(Source::Register("test.stress"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&stop, t] {
      uint64_t time = 1;
      while (!stop.load()) Source::WriteBatch({{Token(kA + t), time++}, {Token(kB), time++}});
    });
  }
  for (int round = 0; round < 20; ++round) {
    auto session = StartSession({SourceConfig("test.stress", {}, {kB})});
    std::this_thread::yield();
    session->StopBlocking();
    for (const auto& packet : PacketsWithModemEvents(DecodeTrace(session->ReadTraceBlocking()))) {
      for (const auto& event : packet.modem_events().events()) EXPECT_NE(event, Token(kB));
    }
  }
  stop = true;
  for (auto& w : writers) w.join();
}

}  // namespace
}  // namespace perfetto_test
