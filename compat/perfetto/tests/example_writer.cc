// Records a little of what the daemon records, through the session that CORVANE_TRACE_CONFIG
// describes, then dies by SIGKILL as the daemon does: the trace file must be whole anyway. With
// the argument "hold" it first waits for the end of its standard input, keeping its session.
#include <perfetto.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

PERFETTO_DEFINE_CATEGORIES(
    perfetto::Category("tea_insight").SetDescription("Log messages from event insight"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace {

class ExampleModemDataSource;

struct ExampleThreadState {
  template <typename TraceContext>
  explicit ExampleThreadState(const TraceContext& context);
  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

struct ExampleTraits : public perfetto::DefaultDataSourceTraits {
  using TlsStateType = ExampleThreadState;
};

class ExampleModemDataSource : public perfetto::DataSource<ExampleModemDataSource, ExampleTraits> {
 public:
  void OnSetup(const SetupArgs& args) override {
    protozero::ProtoDecoder decoder(args.config->modem_config_raw());
    for (auto field = decoder.ReadField(); field.valid(); field = decoder.ReadField()) {
      if (field.id() == 2) allow.insert(field.as_int64());
      if (field.id() == 3) deny.insert(field.as_int64());
    }
  }
  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

template <typename TraceContext>
ExampleThreadState::ExampleThreadState(const TraceContext& context) {
  auto source = context.GetDataSourceLocked();
  if (source.valid()) {
    allow = source->allow;
    deny = source->deny;
  }
}

void WriteModemEvents(const std::vector<std::string>& events, uint64_t now) {
  ExampleModemDataSource::Trace([&](ExampleModemDataSource::TraceContext ctx) {
    auto* state = ctx.GetCustomTlsState();
    perfetto::TracePacketHandle packet;
    protozero::Message* message = nullptr;
    uint64_t previous = 0;
    for (const std::string& event : events) {
      uint32_t id;
      std::memcpy(&id, event.data(), 4);
      if (!state->deny.empty() && state->deny.count(id)) continue;
      if (!state->allow.empty() && !state->allow.count(id)) continue;
      if (!message) {
        packet = ctx.NewTracePacket();
        packet->set_timestamp(now);
        message = packet->BeginNestedMessage<protozero::Message>(110);
      }
      message->AppendBytes(1, event.data(), event.size());
      message->AppendVarInt(2, now - previous);  // All events of this batch share one time.
      previous = now;
    }
    if (message) packet->Finalize();
  });
}

}  // namespace

int main(int argc, char** argv) {
  perfetto::TracingInitArgs args;
  args.backends = perfetto::kSystemBackend;
  perfetto::Tracing::Initialize(args);
  perfetto::TrackEvent::Register();
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name("android.norrel.modem_insight");
  ExampleModemDataSource::Register(descriptor);

  TRACE_EVENT_BEGIN("tea_insight", "ModemKernelMetrics", [](perfetto::EventContext ctx) {
    auto* root = ctx.event()->add_debug_annotations();
    root->set_name("kernel_metrics");
    auto* section = root->add_dict_entries();
    section->set_name("pcie_link_state_info");
    auto* entry = section->add_dict_entries();
    entry->set_name("link_state_name");
    entry->set_string_value("L0");
    entry = section->add_dict_entries();
    entry->set_name("link_state_index");
    entry->set_int_value(0);
  });
  TRACE_EVENT_END("tea_insight");

  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  WriteModemEvents({std::string("\x44\x33\x22\x11", 4), std::string("\x88\x77\x66\x55", 4),
                    std::string("\x44\x33\x22\x11\x05", 5)},
                   static_cast<uint64_t>(now.tv_sec) * 1000000000ull + now.tv_nsec);

  if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
    std::fprintf(stderr, "holding\n");
    char byte;
    ssize_t n;
    while ((n = read(STDIN_FILENO, &byte, 1)) > 0 || (n < 0 && errno == EINTR)) {
    }
  }
  kill(getpid(), SIGKILL);
  return 0;
}
