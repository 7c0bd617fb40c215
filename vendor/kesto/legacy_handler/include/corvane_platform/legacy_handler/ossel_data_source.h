#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "legacy_handler/proto/ossel_message.pb.h"
#include "perfetto.h"

namespace norrel_modem::kesto {

// The data source name the legacy link registers; the RPC link registers its own type under the
// same name, with the same configuration and packet layout.
inline constexpr char kOsselDataSourceName[] = "android.norrel.modem_insight";

// The modem's tokenized trace events from the legacy link, raw, in the system trace (trace packet
// field 110). A trace's data source config field 129 lists event ids (tokens) to allow (field 2)
// and to deny (field 3).
class OsselDataSource : public perfetto::DataSource<OsselDataSource, EventFilterDataSourceTraits> {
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

// The AP boot time (ns) of each event of a batch received at `boot_now_ns`, in batch order, by the
// dating rule of the RPC link's events (vems::mint::ModemEventClock): an absolute time T dates the
// event R - T ms before the receipt; every other event (no time, or a time since the last entry)
// gets modem time 0, so R ms before the receipt.
std::vector<int64_t> DateEvents(const ossel_message::PushEventsRequest& batch, int64_t boot_now_ns);

}  // namespace norrel_modem::kesto
