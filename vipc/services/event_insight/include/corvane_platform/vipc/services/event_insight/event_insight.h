#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"
#include "perfetto.h"
#include "pw_bytes/span.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

// The modem's tokenized trace events: the modem pushes batches of them on PushEvents; each event
// is dated on the phone's clocks, written raw into the system trace and detokenized into the log.
namespace vems::mint {

// One event ready for the writers.
struct TraceWithApTime {
  int64_t ap_boot_time_ns = 0;  // CLOCK_BOOTTIME of the event on the phone
  int64_t ap_real_time_ns = 0;  // CLOCK_REALTIME of the event on the phone
  int64_t modem_time_ns = 0;    // the modem's own time of the event, 0 when it sent none
  std::string encoded_message;  // token (little-endian) and encoded arguments
};

// Dates the events of one batch on the phone's clocks. The batch was sent at modem time R
// (request_timestamp_in_ms) and received at the given phone times; an event of modem time t
// happened R - t ms before the receipt.
//
// Only an absolute timestamp T dates an event by the modem's clock: modem time T, age R - T. Every
// other event (no time, or a time since the last entry) is dated as if its modem time were 0:
// modem time 0 and age R, whatever came before it in the batch. Relative times are not resolved
// against the previous event, so such an event lands R ms before the receipt. All arithmetic
// saturates at the int64 limits, so no value the modem sends can overflow.
class ModemEventClock {
 public:
  struct Stamp {
    int64_t ap_boot_time_ns;
    int64_t ap_real_time_ns;
    int64_t modem_time_ns;
  };

  ModemEventClock(int64_t request_timestamp_ms, int64_t boot_now_ns, int64_t real_now_ns);

  Stamp AtTimestamp(int64_t timestamp_ms) const;
  // No time, or a time since the last entry.
  Stamp WithoutTimestamp() const;

 private:
  Stamp At(int64_t modem_ms, int64_t reported_modem_time_ns) const;

  int64_t request_ms_;
  int64_t boot_now_ns_;
  int64_t real_now_ns_;
};

// Processes serialized PushEventsRequest batches.
class MintCommonTraceProcessor {
 public:
  virtual std::vector<TraceWithApTime> ConvertTracePayloadToTraceWithApTime(
      pw::ConstByteSpan payload, int64_t boot_now_ns, int64_t real_now_ns) = 0;
  virtual void ProcessTraces(std::vector<TraceWithApTime> traces) = 0;

  // Dates one batch with the phone's clocks now and hands it on.
  void HandleTraces(pw::ConstByteSpan payload);

 protected:
  ~MintCommonTraceProcessor() = default;
};

// A sink for batches of events.
class TraceWriter {
 public:
  virtual void WriteEntries(const std::vector<TraceWithApTime>& traces) = 0;
  virtual ~TraceWriter() = default;
};

// The log writer, built on first use over GetTraceDetokenizer().
TraceWriter& GetLogcatTraceWriter();

}  // namespace vems::mint

// Per thread and data source instance: copies of the instance's event filters, taken at the
// thread's first write to the instance. Serves both links' data sources of the modem's events.
struct EventFilterThreadLocalConfig {
  template <typename TraceContext>
  explicit EventFilterThreadLocalConfig(const TraceContext& context) {
    auto source = context.GetDataSourceLocked();
    if (source.valid()) {
      allow = source->allow;
      deny = source->deny;
    }
  }

  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

struct EventFilterDataSourceTraits : public perfetto::DefaultDataSourceTraits {
  using TlsStateType = EventFilterThreadLocalConfig;
};

// The raw modem events in the system trace (trace packet field 110). A trace's data source config
// field 129 lists event ids (tokens) to allow (field 2) and to deny (field 3).
class ModemPerfettoDataSource
    : public perfetto::DataSource<ModemPerfettoDataSource, EventFilterDataSourceTraits> {
 public:
  void OnSetup(const SetupArgs& args) override;

  // Fixed at setup, read under the instance's lock.
  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

// Registers ModemPerfettoDataSource under `name`; a repeated registration is ignored.
void RegisterModemPerfettoDataSource(std::string_view name);

namespace vems::event_insight {

inline constexpr uint32_t kEventInsightServiceId = 0xd6717151;
inline constexpr uint32_t kPushEventsMethodId = 0xe742c79d;
static_assert(kPushEventsMethodId == pw::rpc::internal::Hash("PushEvents"));
inline constexpr uint32_t kEventInsightControlServiceId = 0x9acce8ab;
inline constexpr uint32_t kTriggerPushEventsMethodId = 0x3b1bbde6;
static_assert(kTriggerPushEventsMethodId == pw::rpc::internal::Hash("TriggerPushEvents"));

// The data source name the RPC link registers when its server starts.
inline constexpr char kModemInsightDataSourceName[] = "android.norrel.modem_insight";

// Writes each batch as one packet per active trace that enables the data source.
class PerfettoTraceWriter : public mint::TraceWriter {
 public:
  void WriteEntries(const std::vector<mint::TraceWithApTime>& traces) override;
  static void WritePerfettoEntries(const std::vector<mint::TraceWithApTime>& traces,
                                   ModemPerfettoDataSource::TraceContext& context);
};

PerfettoTraceWriter& GetPerfettoTraceWriter();

// Prints every event it can detokenize as one "[MINT] ..." line.
class LogcatTraceWriter : public mint::TraceWriter {
 public:
  explicit LogcatTraceWriter(const Detokenizer* detokenizer) : detokenizer_(detokenizer) {}
  void WriteEntries(const std::vector<mint::TraceWithApTime>& traces) override;

 private:
  const Detokenizer* detokenizer_;  // not owned
};

// The modem's PushEvents stream.
class EventInsight : public pw::rpc::Service, public mint::MintCommonTraceProcessor {
 public:
  // The RPC path: GetTraceDetokenizer(), the trace writer and GetLogcatTraceWriter().
  EventInsight();
  // Tests give their own detokenizer (asked for at each batch) and writers (null: the RPC
  // path's).
  EventInsight(std::function<const Detokenizer&()> detokenizer, mint::TraceWriter* trace_writer,
               mint::TraceWriter* log_writer);

  void PushEvents(pw::rpc::RawServerReader& reader);

  std::vector<mint::TraceWithApTime> ConvertTracePayloadToTraceWithApTime(
      pw::ConstByteSpan payload, int64_t boot_now_ns, int64_t real_now_ns) override;
  void ProcessTraces(std::vector<mint::TraceWithApTime> traces) override;

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::ClientStreaming<&EventInsight::PushEvents>(kPushEventsMethodId),
  };

  std::function<const Detokenizer&()> detokenizer_;
  mint::TraceWriter* trace_writer_;
  mint::TraceWriter* log_writer_;
  pw::rpc::RawServerReader reader_;  // the newest PushEvents call; used on the reader thread only
};

EventInsight& GetEventInsightInstance();

// "TeaFlushEvents": asks the modem to push its buffered events now (one TriggerPushEvents call).
// OK when the modem answered, else the call's error or DEADLINE_EXCEEDED.
pw::Status SendTeaFlushEventsRequest(pw::rpc::Client& client, uint32_t channel_id,
                                     const std::string& params);

}  // namespace vems::event_insight
