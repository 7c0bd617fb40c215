#pragma once

#include <cstdint>
#include <unordered_set>

#include "legacy_handler/proto/ossel_message.pb.h"
#include "perfetto.h"

namespace norrel_modem::kesto {

// The data source name the legacy link registers; the RPC link registers its own type under the
// same name, with the same configuration and packet layout.
inline constexpr char kOsselDataSourceName[] = "android.norrel.modem_insight";

// Per thread and instance: copies of the instance's event filters, taken at the thread's first
// write to the instance.
struct OsselDataSourceThreadLocalConfig {
  template <typename TraceContext>
  explicit OsselDataSourceThreadLocalConfig(const TraceContext& context) {
    auto source = context.GetDataSourceLocked();
    if (source.valid()) {
      allow = source->allow;
      deny = source->deny;
    }
  }

  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

struct OsselDataSourceTraits : public perfetto::DefaultDataSourceTraits {
  using TlsStateType = OsselDataSourceThreadLocalConfig;
};

// The modem's tokenized trace events from the legacy link, raw, in the system trace (trace packet
// field 110). A trace's data source config field 129 lists event ids (tokens) to allow (field 2)
// and to deny (field 3).
class OsselDataSource : public perfetto::DataSource<OsselDataSource, OsselDataSourceTraits> {
 public:
  void OnSetup(const SetupArgs& args) override;

  // Fixed at setup, read under the instance's lock.
  std::unordered_set<int64_t> allow;
  std::unordered_set<int64_t> deny;
};

// Registers OsselDataSource under kOsselDataSourceName; a repeated registration is ignored.
void RegisterPerfettoDataSource();

// Writes one batch as one packet per active instance, dated at CLOCK_BOOTTIME now; nothing when
// no trace enables the data source or every event is filtered out.
void RecordPerfettoTraceEvents(const ossel_message::PushEventsRequest& batch);
// As above, with the boot time of "now" given (tests).
void RecordPerfettoTraceEvents(const ossel_message::PushEventsRequest& batch, int64_t boot_now_ns);

// The AP boot time (ns) of each event of a batch received at `boot_now_ns`, in batch order.
//
// The modem dates a batch at R (its request time, ms) and each event either absolutely (T, ms on
// the same clock) or relative to the previous event (D, ms), or not at all. One rule covers every
// case: a running modem time starts at R; T sets it; D advances it from the previous event; an
// event without a time keeps the previous event's time (R for the first). The event's boot time is
// `boot_now_ns` minus (R - running time) ms. Dating by the predecessor keeps the batch in order,
// where taking 0 for a missing time would put the event at the modem's boot. Saturating: no value
// the modem sends can overflow.
std::vector<int64_t> DateEvents(const ossel_message::PushEventsRequest& batch, int64_t boot_now_ns);

}  // namespace norrel_modem::kesto
