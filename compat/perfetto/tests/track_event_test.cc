#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_categories.h"
#include "test_sessions.h"
#include "trace_reader.h"

namespace perfetto_test {
namespace {

class TrackEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(perfetto::TrackEvent::Register()); }
};

TEST_F(TrackEventTest, SliceCarriesNestedAnnotationTree) {
  auto session = StartSession({TrackEventSource({"tea_insight"})});
  ASSERT_TRUE(TRACE_EVENT_CATEGORY_ENABLED("tea_insight"));

  TRACE_EVENT_BEGIN("tea_insight", "ModemKernelMetrics", [&](perfetto::EventContext ctx) {
    auto* root = ctx.event()->add_debug_annotations();
    root->set_name("kernel_metrics");
    auto* boot = root->add_dict_entries();
    boot->set_name("modem_boot_duration");
    auto* cold = boot->add_dict_entries();
    cold->set_name("cold boot");
    auto* entry = cold->add_dict_entries();
    entry->set_name("boot_type");
    entry->set_string_value(std::string("cold boot"));
    entry = cold->add_dict_entries();
    entry->set_name("success_count");
    entry->set_uint_value(3);
    // A new section on the root closes the open one and everything inside it.
    auto* wakeup = root->add_dict_entries();
    wakeup->set_name("modem_wakeup_ap_info");
    for (int i = 0; i < 2; ++i) {
      auto* item = wakeup->add_array_values();
      entry = item->add_dict_entries();
      entry->set_name("id_name");
      entry->set_string_value("wake" + std::to_string(i));
      entry = item->add_dict_entries();
      entry->set_name("id_index");
      entry->set_int_value(i - 1);
      entry = item->add_dict_entries();
      entry->set_name("count");
      entry->set_uint_value(18446744073709551615ull);
    }
    root->add_dict_entries()->set_name("pcie_link_state_info");
  });
  TRACE_EVENT_END("tea_insight");
  session->StopBlocking();

  const trace_check::Trace trace = DecodeTrace(session->ReadTraceBlocking());
  const auto events = PacketsWithTrackEvent(trace);
  ASSERT_EQ(events.size(), 2u);
  const auto& begin = events[0];
  const auto& end = events[1];
  EXPECT_EQ(begin.track_event().type(), trace_check::TrackEvent::TYPE_SLICE_BEGIN);
  EXPECT_EQ(begin.track_event().name(), "ModemKernelMetrics");
  ASSERT_EQ(begin.track_event().categories_size(), 1);
  EXPECT_EQ(begin.track_event().categories(0), "tea_insight");
  ASSERT_EQ(begin.track_event().debug_annotations_size(), 1);
  EXPECT_EQ(RenderAnnotation(begin.track_event().debug_annotations(0)),
            "kernel_metrics{modem_boot_duration{cold boot{boot_type=\"cold boot\","
            "success_count=3u}},modem_wakeup_ap_info[{id_name=\"wake0\",id_index=-1,"
            "count=18446744073709551615u},{id_name=\"wake1\",id_index=0,"
            "count=18446744073709551615u}],pcie_link_state_info{}}");

  EXPECT_EQ(end.track_event().type(), trace_check::TrackEvent::TYPE_SLICE_END);
  EXPECT_FALSE(end.track_event().has_name());
  EXPECT_EQ(end.track_event().track_uuid(), begin.track_event().track_uuid());
  EXPECT_EQ(end.trusted_packet_sequence_id(), begin.trusted_packet_sequence_id());
  EXPECT_NE(begin.trusted_packet_sequence_id(), 0u);
  EXPECT_LE(begin.timestamp(), end.timestamp());

  // The slice sits on this thread's track, described (no later than the slice) under the process.
  const auto* thread_track = FindTrack(trace, begin.track_event().track_uuid());
  ASSERT_NE(thread_track, nullptr);
  ASSERT_TRUE(thread_track->has_thread());
  EXPECT_EQ(thread_track->thread().pid(), getpid());
  EXPECT_EQ(thread_track->thread().tid(), gettid());
  const auto* process_track = FindTrack(trace, thread_track->parent_uuid());
  ASSERT_NE(process_track, nullptr);
  EXPECT_EQ(process_track->process().pid(), getpid());
  EXPECT_FALSE(process_track->process().process_name().empty());
  EXPECT_LE(trace.packet(0).timestamp(), begin.timestamp());
  EXPECT_EQ(trace.packet(0).sequence_flags(), 1u);
}

TEST_F(TrackEventTest, OnlyEnabledCategoriesAreRecordedWhileTheSessionRuns) {
  EXPECT_FALSE(TRACE_EVENT_CATEGORY_ENABLED("tea_insight"));
  TRACE_EVENT_BEGIN("tea_insight", "before");

  auto session = StartSession({TrackEventSource({"other*"})});
  EXPECT_FALSE(TRACE_EVENT_CATEGORY_ENABLED("tea_insight"));
  EXPECT_TRUE(TRACE_EVENT_CATEGORY_ENABLED("other"));
  EXPECT_TRUE(TRACE_EVENT_CATEGORY_ENABLED("other.detail"));
  TRACE_EVENT_BEGIN("tea_insight", "not recorded");
  TRACE_EVENT_BEGIN("other.detail", "recorded");
  session->StopBlocking();

  EXPECT_FALSE(TRACE_EVENT_CATEGORY_ENABLED("other"));
  TRACE_EVENT_BEGIN("other", "after");

  const auto events = PacketsWithTrackEvent(DecodeTrace(session->ReadTraceBlocking()));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].track_event().name(), "recorded");
}

TEST(TrackEventConfigTest, CategoryRules) {
  struct Case {
    std::vector<std::string> enabled, disabled;
    const char* category;
    bool expected;
  };
  const Case cases[] = {
      {{}, {}, "tea_insight", true},                          // empty config: all
      {{"tea_insight"}, {"*"}, "tea_insight", true},          // exact enable beats "*"
      {{"tea_insight"}, {"*"}, "other", false},               // "*" disables the rest
      {{"other*"}, {"other.detail"}, "other.detail", false},  // exact disable beats pattern
      {{"other*"}, {"*"}, "other.detail", true},              // enabled pattern beats "*"
      {{}, {"other"}, "other.detail", true},                  // exact names only match exactly
  };
  for (const Case& c : cases) {
    perfetto::protos::gen::TrackEventConfig config;
    for (const auto& e : c.enabled) config.add_enabled_categories(e);
    for (const auto& d : c.disabled) config.add_disabled_categories(d);
    // Through the wire form, as a session hands it over.
    perfetto::protos::gen::TrackEventConfig parsed;
    ASSERT_TRUE(parsed.ParseFromString(config.SerializeAsString()));
    EXPECT_EQ(parsed.IsCategoryEnabled(c.category), c.expected) << c.category;
  }
}

TEST_F(TrackEventTest, EachThreadWritesOnItsOwnTrack) {
  auto session = StartSession({TrackEventSource({"other"})});
  TRACE_EVENT_BEGIN("other", "main work");
  pid_t worker_tid = 0;
  std::thread worker([&] {
    pthread_setname_np(pthread_self(), "test_worker");
    worker_tid = gettid();
    TRACE_EVENT_BEGIN("other", "worker work");
    TRACE_EVENT_END("other");
  });
  worker.join();
  TRACE_EVENT_END("other");
  session->StopBlocking();

  const auto trace = DecodeTrace(session->ReadTraceBlocking());
  const auto events = PacketsWithTrackEvent(trace);
  ASSERT_EQ(events.size(), 4u);
  for (const auto& packet : events) {
    const auto* track = FindTrack(trace, packet.track_event().track_uuid());
    ASSERT_NE(track, nullptr);
    const bool on_worker = track->thread().tid() == worker_tid;
    if (packet.track_event().has_name()) {
      EXPECT_EQ(packet.track_event().name(), on_worker ? "worker work" : "main work");
    }
    if (on_worker) {
      EXPECT_EQ(track->thread().thread_name(), "test_worker");
    } else {
      EXPECT_EQ(track->thread().tid(), gettid());
    }
  }
  EXPECT_NE(events[0].trusted_packet_sequence_id(), events[1].trusted_packet_sequence_id());
}

TEST_F(TrackEventTest, EverySessionRecordingTheCategoryGetsTheEvent) {
  auto first = StartSession({TrackEventSource({"other"})});
  auto second = StartSession({TrackEventSource({}, {})});
  TRACE_EVENT_BEGIN("other", "shared");
  first->StopBlocking();
  TRACE_EVENT_BEGIN("other", "second only");
  second->StopBlocking();

  const auto first_events = PacketsWithTrackEvent(DecodeTrace(first->ReadTraceBlocking()));
  const auto second_events = PacketsWithTrackEvent(DecodeTrace(second->ReadTraceBlocking()));
  ASSERT_EQ(first_events.size(), 1u);
  EXPECT_EQ(first_events[0].track_event().name(), "shared");
  ASSERT_EQ(second_events.size(), 2u);
  EXPECT_EQ(second_events[1].track_event().name(), "second only");
}

TEST_F(TrackEventTest, EventWrittenFromInsideAnEventIsDropped) {
  auto session = StartSession({TrackEventSource({"other"})});
  TRACE_EVENT_BEGIN("other", "outer", [&](perfetto::EventContext ctx) {
    TRACE_EVENT_BEGIN("other", "inner");
    auto* a = ctx.event()->add_debug_annotations();
    a->set_name("after_inner");
    a->set_bool_value(true);
  });
  session->StopBlocking();

  const auto events = PacketsWithTrackEvent(DecodeTrace(session->ReadTraceBlocking()));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].track_event().name(), "outer");
  ASSERT_EQ(events[0].track_event().debug_annotations_size(), 1);
  EXPECT_TRUE(events[0].track_event().debug_annotations(0).bool_value());
}

}  // namespace
}  // namespace perfetto_test
