#include "corvane_platform/legacy_handler/ossel_data_source.h"

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane_platform/vipc/services/event_insight/event_insight.h"

namespace norrel_modem::kesto {
namespace {

constexpr uint32_t kAllowField = 2;
constexpr uint32_t kDenyField = 3;
// The config is outside input: a bounded look at it.
constexpr int kMaxConfigFields = 100;
constexpr uint32_t kModemEventsField = 110;
constexpr uint32_t kEventField = 1;
constexpr uint32_t kEventTimeField = 2;

int64_t BootTimeNowNs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Trace times are unsigned: a time the dating put before the boot is the boot.
uint64_t TraceTime(int64_t boot_ns) { return boot_ns > 0 ? static_cast<uint64_t>(boot_ns) : 0; }

uint32_t EventId(const std::string& message) {
  const auto* b = reinterpret_cast<const unsigned char*>(message.data());
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

void OsselDataSource::OnSetup(const SetupArgs& args) {
  protozero::ProtoDecoder decoder(args.config->modem_config_raw());
  int examined = 0;
  for (auto field = decoder.ReadField(); field.valid() && examined < kMaxConfigFields;
       field = decoder.ReadField(), ++examined) {
    if (field.id() == kAllowField) allow.insert(field.as_int64());
    if (field.id() == kDenyField) deny.insert(field.as_int64());
  }
}

void RegisterPerfettoDataSource() {
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name(kOsselDataSourceName);
  OsselDataSource::Register(descriptor);
}

std::vector<int64_t> DateEvents(const ossel_message::PushEventsRequest& batch,
                                int64_t boot_now_ns) {
  // The RPC link's clock: one dating rule for the modem's events whichever link they came over.
  vems::mint::ModemEventClock clock(batch.request_timestamp_in_ms(), boot_now_ns, 0);
  std::vector<int64_t> dates;
  dates.reserve(static_cast<size_t>(batch.events_size()));
  for (const ossel_message::EventEntry& event : batch.events()) {
    // Events without an absolute timestamp (no time, or a time since the last entry) get modem
    // time 0 and age R, as on the RPC link.
    dates.push_back((event.time_case() == ossel_message::EventEntry::kTimestampInMs
                         ? clock.AtTimestamp(event.timestamp_in_ms())
                         : clock.WithoutTimestamp())
                        .ap_boot_time_ns);
  }
  return dates;
}

void RecordPerfettoTraceEvents(const ossel_message::PushEventsRequest& batch) {
  RecordPerfettoTraceEvents(batch, BootTimeNowNs());
}

void RecordPerfettoTraceEvents(const ossel_message::PushEventsRequest& batch, int64_t boot_now_ns) {
  std::vector<int64_t> dates;  // made once, at the first active instance
  OsselDataSource::Trace([&](OsselDataSource::TraceContext context) {
    if (dates.empty()) dates = DateEvents(batch, boot_now_ns);
    const EventFilterThreadLocalConfig* filters = context.GetCustomTlsState();
    perfetto::TracePacketHandle packet;
    protozero::Message* events = nullptr;
    uint64_t previous = 0;
    for (int i = 0; i < batch.events_size(); ++i) {
      const std::string& message = batch.events(i).encoded_message();
      if (message.size() < 4) continue;
      const int64_t id = EventId(message);
      if (!filters->deny.empty() && filters->deny.count(id) != 0) continue;
      if (!filters->allow.empty() && filters->allow.count(id) == 0) continue;
      if (events == nullptr) {
        packet = context.NewTracePacket();
        packet->set_timestamp(TraceTime(boot_now_ns));
        events = packet->BeginNestedMessage<protozero::Message>(kModemEventsField);
      }
      const uint64_t time = TraceTime(dates[static_cast<size_t>(i)]);
      events->AppendBytes(kEventField, message.data(), message.size());
      // The first time is absolute, every later one the difference to the one before.
      events->AppendVarInt(kEventTimeField, time - previous);
      previous = time;
    }
    if (packet) packet->Finalize();
  });
}

}  // namespace norrel_modem::kesto
