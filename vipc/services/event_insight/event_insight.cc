#include "corvane_platform/vipc/services/event_insight/event_insight.h"

#include <android-base/logging.h>
#include <android/log.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/services/event_insight/proto/event_insight.pb.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::mint {
namespace {

constexpr int64_t kNanosPerMilli = 1000000;

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t MillisToNanos(int64_t ms) {
  int64_t out;
  if (!__builtin_mul_overflow(ms, kNanosPerMilli, &out)) return out;
  return ms > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t ClockNowNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

ModemEventClock::ModemEventClock(int64_t request_timestamp_ms, int64_t boot_now_ns,
                                 int64_t real_now_ns)
    : request_ms_(request_timestamp_ms), boot_now_ns_(boot_now_ns), real_now_ns_(real_now_ns) {}

ModemEventClock::Stamp ModemEventClock::At(int64_t modem_ms, int64_t reported_modem_time_ns) const {
  const int64_t age_ns = MillisToNanos(SaturatingSub(request_ms_, modem_ms));
  return {SaturatingSub(boot_now_ns_, age_ns), SaturatingSub(real_now_ns_, age_ns),
          reported_modem_time_ns};
}

ModemEventClock::Stamp ModemEventClock::AtTimestamp(int64_t timestamp_ms) const {
  return At(timestamp_ms, MillisToNanos(timestamp_ms));
}

ModemEventClock::Stamp ModemEventClock::WithoutTimestamp() const { return At(0, 0); }

void MintCommonTraceProcessor::HandleTraces(pw::ConstByteSpan payload) {
  const int64_t boot_now = ClockNowNs(CLOCK_BOOTTIME);
  const int64_t real_now = ClockNowNs(CLOCK_REALTIME);
  std::vector<TraceWithApTime> traces =
      ConvertTracePayloadToTraceWithApTime(payload, boot_now, real_now);
  ProcessTraces(std::move(traces));
}

}  // namespace vems::mint

// ---- The trace data source ----------------------------------------------------------------------

void ModemPerfettoDataSource::OnSetup(const SetupArgs& args) {
  constexpr uint32_t kAllowField = 2;
  constexpr uint32_t kDenyField = 3;
  protozero::ProtoDecoder decoder(args.config->modem_config_raw());
  for (auto field = decoder.ReadField(); field.valid(); field = decoder.ReadField()) {
    if (field.id() == kAllowField) allow.insert(field.as_int64());
    if (field.id() == kDenyField) deny.insert(field.as_int64());
  }
}

void RegisterModemPerfettoDataSource(std::string_view name) {
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name(std::string(name));
  ModemPerfettoDataSource::Register(descriptor);
}

namespace vems::event_insight {
namespace {

constexpr uint32_t kModemEventsField = 110;
constexpr uint32_t kEventField = 1;
constexpr uint32_t kEventTimeField = 2;

constexpr std::string_view kKeyMarker = "\xE2\x96\xA0";  // U+25A0
constexpr std::string_view kSeparator = "\xE2\x99\xA6";  // U+2666

// The token: the first four bytes, little-endian (zero-padded, as the detokenizer reads a short
// message).
uint32_t EventId(const std::string& message) {
  uint8_t b[4] = {};
  std::memcpy(b, message.data(), std::min(message.size(), sizeof(b)));
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Trace times are unsigned: a boot time the saturated dating put before the boot is the boot.
uint64_t TraceTime(int64_t boot_ns) { return boot_ns > 0 ? static_cast<uint64_t>(boot_ns) : 0; }

// The key/value pairs of detokenized text: each key follows a U+25A0, its value follows the next
// U+2666 and runs to the next U+25A0.
// The pairs point into `text`.
std::map<std::string_view, std::string_view> SplitPairs(std::string_view text) {
  std::map<std::string_view, std::string_view> pairs;
  size_t i = 0;
  while (i < text.size()) {
    const size_t marker = text.find(kKeyMarker, i);
    if (marker == std::string_view::npos) break;  // no later position finds one either
    const size_t separator = text.find(kSeparator, i);
    if (separator == std::string_view::npos) break;  // every later key would be empty
    const size_t key_begin = marker + kKeyMarker.size();
    const std::string_view key =
        separator > marker ? text.substr(key_begin, separator - key_begin) : text.substr(key_begin);
    if (key.empty()) {
      ++i;
      continue;
    }
    const size_t value_begin = separator + kSeparator.size();
    const size_t next = text.find(kKeyMarker, separator);
    const std::string_view value = next == std::string_view::npos
                                       ? text.substr(value_begin)
                                       : text.substr(value_begin, next - value_begin);
    pairs.insert_or_assign(key, value);
    if (next == std::string_view::npos) break;
    i = next;
  }
  return pairs;
}

std::string_view ValueOf(const std::map<std::string_view, std::string_view>& pairs,
                         std::string_view first, std::string_view second) {
  if (auto it = pairs.find(first); it != pairs.end()) return it->second;
  if (auto it = pairs.find(second); it != pairs.end()) return it->second;
  return {};
}

// Writes the pieces as one DEBUG line, cut at 1023 bytes as every formatted log message is. A
// line goes out per modem event, and printf would cost more than the rest of it.
void LogDebugLine(std::initializer_list<std::string_view> pieces) {
  if (!__android_log_is_loggable(ANDROID_LOG_DEBUG, nullptr, ANDROID_LOG_VERBOSE)) return;
  char line[1024];
  size_t used = 0;
  for (std::string_view piece : pieces) {
    const size_t size = std::min(piece.size(), sizeof(line) - 1 - used);
    std::memcpy(line + used, piece.data(), size);
    used += size;
  }
  line[used] = '\0';
  __android_log_write(ANDROID_LOG_DEBUG, nullptr, line);
}

// `value` as "%lx" (base 16) or "%lu" (base 10) print it, in `out`.
std::string_view NumberText(char (&out)[24], uint64_t value, int base) {
  return {out, static_cast<size_t>(std::to_chars(out, out + sizeof(out), value, base).ptr - out)};
}

}  // namespace

void PerfettoTraceWriter::WriteEntries(const std::vector<mint::TraceWithApTime>& traces) {
  ModemPerfettoDataSource::Trace([&](ModemPerfettoDataSource::TraceContext context) {
    WritePerfettoEntries(traces, context);
  });
}

void PerfettoTraceWriter::WritePerfettoEntries(const std::vector<mint::TraceWithApTime>& traces,
                                               ModemPerfettoDataSource::TraceContext& context) {
  const EventFilterThreadLocalConfig* filters = context.GetCustomTlsState();
  perfetto::TracePacketHandle packet;
  protozero::Message* events = nullptr;
  uint64_t previous_boot_ns = 0;
  for (const mint::TraceWithApTime& trace : traces) {
    if (trace.encoded_message.size() < 4) continue;
    const int64_t id = EventId(trace.encoded_message);
    if (filters != nullptr) {
      if (!filters->deny.empty() && filters->deny.count(id) != 0) continue;
      if (!filters->allow.empty() && filters->allow.count(id) == 0) continue;
    }
    const uint64_t boot_ns = TraceTime(trace.ap_boot_time_ns);
    if (events == nullptr) {
      packet = context.NewTracePacket();
      packet->set_timestamp(TraceTime(traces.front().ap_boot_time_ns));
      events = packet->BeginNestedMessage<protozero::Message>(kModemEventsField);
      previous_boot_ns = 0;  // the first written event carries its absolute time
    }
    events->AppendBytes(kEventField, trace.encoded_message.data(), trace.encoded_message.size());
    events->AppendVarInt(kEventTimeField, boot_ns - previous_boot_ns);
    previous_boot_ns = boot_ns;
  }
  if (events != nullptr) packet->Finalize();
}

PerfettoTraceWriter& GetPerfettoTraceWriter() {
  // Never destroyed, like the service that writes to it from the link's reader thread.
  static pw::NoDestructor<PerfettoTraceWriter> writer;
  return *writer;
}

void LogcatTraceWriter::WriteEntries(const std::vector<mint::TraceWithApTime>& traces) {
  for (const mint::TraceWithApTime& trace : traces) {
    const pw::Result<std::string> text = detokenizer_->Detokenize(
        pw::as_bytes(pw::span(trace.encoded_message.data(), trace.encoded_message.size())));
    if (!text.ok()) continue;
    // The text holds the modem's arguments: it is only ever a piece of the line, escaped so that
    // it cannot start a log line of its own.
    const auto pairs = SplitPairs(*text);
    if (pairs.empty()) {
      LogDebugLine({"[MINT] Unable to parse trace: ", corvane::EscapeForLog(*text)});
      continue;
    }
    // Milliseconds since the epoch; a time the saturated arithmetic put before it shows as 0.
    const int64_t real_ms = trace.ap_real_time_ns / 1000000;
    char token[24];
    char timestamp[24];
    LogDebugLine({"[MINT] [Domain: ", corvane::EscapeForLog(ValueOf(pairs, "domain", "mod")),
                  "] [Token: ", NumberText(token, EventId(trace.encoded_message), 16),
                  "] [Timestamp: ",
                  NumberText(timestamp, static_cast<uint64_t>(real_ms > 0 ? real_ms : 0), 10),
                  "]: ", corvane::EscapeForLog(ValueOf(pairs, "fmt", "format"))});
  }
}

}  // namespace vems::event_insight

namespace vems::mint {

TraceWriter& GetLogcatTraceWriter() {
  static pw::NoDestructor<event_insight::LogcatTraceWriter> writer(&GetTraceDetokenizer());
  return *writer;
}

}  // namespace vems::mint

namespace vems::event_insight {

// The writers are built at the first batch, with the database read then.
EventInsight::EventInsight() : EventInsight(&mint::GetTraceDetokenizer, nullptr, nullptr) {}

EventInsight::EventInsight(std::function<const Detokenizer&()> detokenizer,
                           mint::TraceWriter* trace_writer, mint::TraceWriter* log_writer)
    : pw::rpc::Service(kEventInsightServiceId, kMethods),
      detokenizer_(std::move(detokenizer)),
      trace_writer_(trace_writer),
      log_writer_(log_writer) {}

void EventInsight::PushEvents(pw::rpc::RawServerReader& reader) {
  LOG(VERBOSE) << "Got new modem event insight metrics";
  reader_ = std::move(reader);
  reader_.set_on_next([this](pw::ConstByteSpan payload) { HandleTraces(payload); });
}

std::vector<mint::TraceWithApTime> EventInsight::ConvertTracePayloadToTraceWithApTime(
    pw::ConstByteSpan payload, int64_t boot_now_ns, int64_t real_now_ns) {
  event_insight_rpc_proto::PushEventsRequest request;
  // A batch that does not parse still yields the events decoded before the fault.
  request.ParseFromArray(payload.data(), static_cast<int>(payload.size()));

  mint::ModemEventClock clock(request.request_timestamp_in_ms(), boot_now_ns, real_now_ns);
  std::vector<mint::TraceWithApTime> traces;
  traces.reserve(static_cast<size_t>(request.events_size()));
  for (event_insight_rpc_proto::EventEntry& event : *request.mutable_events()) {
    // Events without an absolute timestamp (no time, or a time since the last entry) get modem
    // time 0 and age R; see ModemEventClock.
    const mint::ModemEventClock::Stamp stamp =
        event.time_case() == event_insight_rpc_proto::EventEntry::kTimestampInMs
            ? clock.AtTimestamp(event.timestamp_in_ms())
            : clock.WithoutTimestamp();
    traces.push_back({stamp.ap_boot_time_ns, stamp.ap_real_time_ns, stamp.modem_time_ns,
                      std::move(*event.mutable_encoded_message())});
  }
  return traces;
}

void EventInsight::ProcessTraces(std::vector<mint::TraceWithApTime> traces) {
  if (!detokenizer_().loaded()) {
    LOG(ERROR) << "Unable to get detokenizer for modem traces most likely due to token database "
                  "not available in radio.img";
    return;
  }
  (trace_writer_ != nullptr ? *trace_writer_ : GetPerfettoTraceWriter()).WriteEntries(traces);
  (log_writer_ != nullptr ? *log_writer_ : mint::GetLogcatTraceWriter()).WriteEntries(traces);
}

EventInsight& GetEventInsightInstance() {
  // Never destroyed: the link's reader thread may deliver a batch while the process exits.
  static pw::NoDestructor<EventInsight> instance;
  return *instance;
}

pw::Status SendTeaFlushEventsRequest(pw::rpc::Client& client, uint32_t channel_id,
                                     const std::string& /*params*/) {
  LOG(INFO) << "Sending RPC request to trigger TEA flush events";
  const pw::Status result = norrel_modem::vipc::SynchronousUnaryCall(
      client, channel_id, kEventInsightControlServiceId, kTriggerPushEventsMethodId, {});
  LOG(INFO) << "TEA events flush response: " << result.str();
  return result;
}

}  // namespace vems::event_insight
