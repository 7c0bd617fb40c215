#include <errno.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "perfetto/tracing/core/data_source_descriptor.h"
#include "perfetto/tracing/internal/track_event_internal.h"
#include "protos/perfetto/config/track_event/track_event_config.gen.h"
#include "tracing_muxer.h"

namespace perfetto::internal {

void CategoryNotDefinedWithPerfettoDefineCategories() {}

namespace {

DataSourceStaticState g_track_event_state;
// Set once, on the service thread, before any track event instance exists.
const TrackEventCategoryRegistry* g_registry = nullptr;

thread_local DataSourceThreadLocalState g_thread_state;
// Events written from inside an event's lambda would cut the open packet short; they are dropped.
thread_local bool g_in_event = false;

// One instance per session that enables "track_event": it turns the session's categories on.
class TrackEventInstance : public DataSourceBase {
 public:
  void OnSetup(const SetupArgs& args) override {
    index_ = args.internal_instance_index;
    protos::gen::TrackEventConfig config;
    if (!config.ParseFromString(args.config->track_event_config_raw())) {
      std::fprintf(stderr, "perfetto: malformed track event config; recording every category\n");
    }
    for (size_t i = 0; i < g_registry->category_count(); ++i) {
      if (config.IsCategoryEnabled(g_registry->GetCategory(i).name)) enabled_.push_back(i);
    }
  }
  void OnStart(const StartArgs&) override {
    for (size_t i : enabled_) g_registry->GetCategoryState(i)->fetch_or(Bit());
  }
  void OnStop(const StopArgs&) override {
    for (size_t i : enabled_) g_registry->GetCategoryState(i)->fetch_and(~Bit());
  }

 private:
  uint8_t Bit() const { return static_cast<uint8_t>(1u << index_); }

  uint32_t index_ = 0;
  std::vector<size_t> enabled_;
};

uint64_t ProcessTrackUuid() {
  static const uint64_t uuid = [] {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
      value = BootTimeNs() * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid());
    }
    return value ? value : 1;
  }();
  return uuid;
}

pid_t CurrentTid() {
  thread_local const pid_t tid = gettid();
  return tid;
}

uint64_t ThreadTrackUuid() {
  return ProcessTrackUuid() ^ (static_cast<uint64_t>(CurrentTid()) * 0xC2B2AE3D27D4EB4Full);
}

// The process and thread tracks, ahead of the first event of a sequence.
void WriteTrackDescriptors(TraceWriterImpl* writer, uint64_t now) {
  {
    TracePacketHandle packet = writer->NewTracePacket();
    packet->set_timestamp(now);
    packet->set_sequence_flags(protos::pbzero::TracePacket::SEQ_INCREMENTAL_STATE_CLEARED);
    auto* track = packet->set_track_descriptor();
    track->set_uuid(ProcessTrackUuid());
    auto* process = track->set_process();
    process->set_pid(getpid());
    process->set_process_name(program_invocation_short_name);
  }
  char thread_name[16] = {};
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  TracePacketHandle packet = writer->NewTracePacket();
  packet->set_timestamp(now);
  auto* track = packet->set_track_descriptor();
  track->set_uuid(ThreadTrackUuid());
  track->set_parent_uuid(ProcessTrackUuid());
  auto* thread = track->set_thread();
  thread->set_pid(getpid());
  thread->set_tid(CurrentTid());
  thread->set_thread_name(thread_name);
}

}  // namespace

bool TrackEventInternal::Register(const TrackEventCategoryRegistry& registry) {
  TracingMuxer* muxer = TracingMuxer::Get();
  bool ok = false;
  muxer->RunSync([&] {
    if (g_registry && g_registry != &registry) {
      std::fprintf(stderr, "perfetto: a second set of track event categories is ignored\n");
      return;
    }
    g_registry = &registry;
    DataSourceDescriptor descriptor;
    descriptor.set_name("track_event");
    ok = muxer->RegisterDataSource(
        &g_track_event_state, descriptor, DataSourceParams(),
        []() -> std::unique_ptr<DataSourceBase> { return std::make_unique<TrackEventInstance>(); });
  });
  return ok;
}

void TrackEventInternal::WriteEvent(const TrackEventCategoryRegistry& registry,
                                    size_t category_index, const char* name,
                                    protos::pbzero::TrackEvent::Type type, EventFunction fn,
                                    void* arg) {
  const uint8_t instances =
      registry.GetCategoryState(category_index)->load(std::memory_order_acquire);
  if (instances == 0 || g_in_event) return;
  g_in_event = true;
  const char* category = registry.GetCategory(category_index).name;
  for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
    if (!(instances & (1u << i))) continue;
    DataSourceInstanceThreadLocalState* tls = &g_thread_state.instances[i];
    if (!PrepareThreadLocalState(&g_track_event_state, i, tls)) continue;
    TraceWriterImpl* writer = tls->writer.get();
    const uint64_t now = BootTimeNs();
    if (!writer->track_descriptors_written) {
      WriteTrackDescriptors(writer, now);
      writer->track_descriptors_written = true;
    }
    TracePacketHandle packet = writer->NewTracePacket();
    packet->set_timestamp(now);
    auto* event = packet->set_track_event();
    event->set_type(type);
    event->set_track_uuid(ThreadTrackUuid());
    event->add_categories(category);
    if (name) event->set_name(name);
    if (fn) fn(arg, EventContext(event));
    packet->Finalize();
  }
  g_in_event = false;
}

}  // namespace perfetto::internal
