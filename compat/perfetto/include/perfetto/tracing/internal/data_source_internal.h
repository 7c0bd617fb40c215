#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "perfetto/protozero/message_handle.h"
#include "protos/perfetto/trace/trace_packet.pbzero.h"

namespace perfetto {

class DataSourceBase;
class DataSourceDescriptor;
struct DataSourceParams;

using TracePacketHandle = ::protozero::MessageHandle<protos::pbzero::TracePacket>;

namespace internal {

constexpr uint32_t kMaxDataSourceInstances = 8;

struct DataSourceType;
class TraceWriterImpl;

// Per data source type, constant-initialised and never destroyed: the bit set of valid instances
// that the trace points test, and the registration.
struct DataSourceStaticState {
  std::atomic<uint32_t> valid_instances{0};
  std::atomic<DataSourceType*> type{nullptr};
};

// What one thread keeps for one instance: its packet writer and the data source's custom state,
// both made at the thread's first write to that instance.
class DataSourceInstanceThreadLocalState {
 public:
  DataSourceInstanceThreadLocalState();
  ~DataSourceInstanceThreadLocalState();
  DataSourceInstanceThreadLocalState(const DataSourceInstanceThreadLocalState&) = delete;
  DataSourceInstanceThreadLocalState& operator=(const DataSourceInstanceThreadLocalState&) = delete;

  TracePacketHandle NewTracePacket();
  void Clear();

  uint64_t generation = 0;
  std::unique_ptr<TraceWriterImpl> writer;
  std::unique_ptr<void, void (*)(void*)> custom_tls;
};

struct DataSourceThreadLocalState {
  DataSourceInstanceThreadLocalState instances[kMaxDataSourceInstances];
};

using DataSourceFactory = std::unique_ptr<DataSourceBase> (*)();

bool RegisterDataSource(DataSourceStaticState* state, const DataSourceDescriptor& descriptor,
                        const DataSourceParams& params, DataSourceFactory factory);

// Brings the thread's state for instance |index| up to date (a new writer when the instance was
// restarted). False when the instance is gone.
bool PrepareThreadLocalState(DataSourceStaticState* state, uint32_t index,
                             DataSourceInstanceThreadLocalState* tls);

// The instance the thread's state was made for, under its lock; null when it is gone.
DataSourceBase* LockDataSourceInstance(DataSourceStaticState* state, uint32_t index,
                                       uint64_t generation,
                                       std::unique_lock<std::recursive_mutex>* lock);

}  // namespace internal
}  // namespace perfetto
