// What trace points cost: without a session they must cost about as much as an empty function
// call; with one, the price of writing a packet.
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <perfetto.h>
#include <unistd.h>

#include <memory>

// Declares the "bench" category that the TRACE_EVENT_BEGIN calls below name; an event can only use
// a category declared here.
PERFETTO_DEFINE_CATEGORIES(perfetto::Category("bench").SetDescription("Benchmark events"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace {

class BenchDataSource : public perfetto::DataSource<BenchDataSource> {};

// noinline plus ClobberMemory keep the call from being inlined or dropped, so BM_EmptyFunctionCall
// times a real call as the baseline.
__attribute__((noinline)) void EmptyFunction() { benchmark::ClobberMemory(); }

void Setup() {
  // The static lambda runs registration once per process, though every tracing benchmark calls
  // Setup and the library may call a benchmark function several times.
  static const bool registered = [] {
    perfetto::TrackEvent::Register();
    perfetto::DataSourceDescriptor descriptor;
    descriptor.set_name("bench.source");
    return BenchDataSource::Register(descriptor);
  }();
  (void)registered;
}

// A session recording everything into /dev/null.
std::unique_ptr<perfetto::TracingSession> StartSession() {
  perfetto::TraceConfig config;
  // These names must match the registered sources, "track_event" from TrackEvent::Register and
  // "bench.source" from the descriptor in Setup.
  config.add_data_sources()->mutable_config()->set_name("track_event");
  config.add_data_sources()->mutable_config()->set_name("bench.source");
  const android::base::unique_fd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto session = perfetto::Tracing::NewTrace();
  session->Setup(config, null_fd.get());  // the session keeps its own descriptor
  session->StartBlocking();
  return session;
}

void BM_EmptyFunctionCall(benchmark::State& state) {
  for (auto _ : state) EmptyFunction();
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_DisabledTrackEvent(benchmark::State& state) {
  Setup();
  int value = 0;
  for (auto _ : state) {
    // No session is running here, so the category is disabled and the lambda is not run; only the
    // enabled check is timed.
    TRACE_EVENT_BEGIN("bench", "event", [&](perfetto::EventContext ctx) {
      auto* a = ctx.event()->add_debug_annotations();
      a->set_name("value");
      a->set_int_value(value);
    });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledTrackEvent);

void BM_TraceWithoutInstance(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    // No session has started "bench.source", so Trace finds no instance and skips the lambda.
    BenchDataSource::Trace([](BenchDataSource::TraceContext ctx) {
      auto packet = ctx.NewTracePacket();
      packet->set_timestamp(1);
    });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceWithoutInstance);

void BM_EnabledTrackEventWithAnnotation(benchmark::State& state) {
  Setup();
  auto session = StartSession();
  int value = 0;
  for (auto _ : state) {
    TRACE_EVENT_BEGIN("bench", "event", [&](perfetto::EventContext ctx) {
      auto* a = ctx.event()->add_debug_annotations();
      a->set_name("value");
      // Incrementing makes each packet's annotation differ.
      a->set_int_value(value++);
    });
  }
  // The session is stopped before returning, so each enabled benchmark starts from no active
  // session.
  session->StopBlocking();
}
BENCHMARK(BM_EnabledTrackEventWithAnnotation);

void BM_TraceWithInstance(benchmark::State& state) {
  Setup();
  auto session = StartSession();
  for (auto _ : state) {
    BenchDataSource::Trace([](BenchDataSource::TraceContext ctx) {
      auto packet = ctx.NewTracePacket();
      packet->set_timestamp(1);
    });
  }
  session->StopBlocking();
}
BENCHMARK(BM_TraceWithInstance);

}  // namespace

BENCHMARK_MAIN();
