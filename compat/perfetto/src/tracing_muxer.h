#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "perfetto/protozero/message.h"
#include "perfetto/tracing/backend_type.h"
#include "perfetto/tracing/core/trace_config.h"
#include "perfetto/tracing/data_source.h"
#include "perfetto/tracing/internal/data_source_internal.h"
#include "protos/perfetto/trace/trace_packet.pbzero.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "trace_sink.h"

namespace perfetto::internal {

struct SessionState;

struct DataSourceInstanceSlot {
  // Recursive, as LockedHandle's lock is in the API it stands in for: code that holds
  // GetDataSourceLocked() may take it again (a helper handed the same context) and must not hang.
  std::recursive_mutex lock;
  DataSourceBase* data_source = nullptr;  // Guarded by |lock|.
  std::shared_ptr<TraceSink> sink;        // Guarded by |lock|.
  // Unique per started instance; 0 while the slot is free. Written under |lock|.
  std::atomic<uint64_t> generation{0};
  SessionState* session = nullptr;  // Service thread only.
};

// A registered data source type; never destroyed.
struct DataSourceType {
  std::string name;
  DataSourceParams params;
  DataSourceFactory factory = nullptr;
  DataSourceStaticState* static_state = nullptr;
  DataSourceInstanceSlot slots[kMaxDataSourceInstances];
};

// One thread's packet sequence for one instance.
class TraceWriterImpl {
 public:
  // Packets are kept only while |slot_generation| still reads |generation|: once the instance
  // stops, what its writers finish is dropped rather than recorded with stale state.
  TraceWriterImpl(std::shared_ptr<TraceSink> sink, const std::atomic<uint64_t>* slot_generation,
                  uint64_t generation);
  ~TraceWriterImpl();
  TraceWriterImpl(const TraceWriterImpl&) = delete;
  TraceWriterImpl& operator=(const TraceWriterImpl&) = delete;

  TracePacketHandle NewTracePacket();
  uint32_t sequence_id() const { return sequence_id_; }

  // Set once the thread's track descriptors went out on this sequence.
  bool track_descriptors_written = false;

 private:
  static void OnPacketFinalized(void* self, const uint8_t* data, size_t size);

  std::shared_ptr<TraceSink> sink_;
  const std::atomic<uint64_t>* const slot_generation_;
  const uint64_t generation_;
  const uint32_t sequence_id_;
  bool first_packet_ = true;
  bool packet_open_ = false;
  protozero::internal::MessageBuffer buffer_;
  protos::pbzero::TracePacket packet_;
};

struct SessionState {
  uint64_t id = 0;
  TraceConfig config;
  std::shared_ptr<TraceSink> sink;
  BackendType backend = kInProcessBackend;
  bool started = false;
  bool stopped = false;
  struct Instance {
    DataSourceType* type;
    uint32_t index;
  };
  std::vector<Instance> instances;
};

// The in-process tracing service: owns registrations and sessions. Everything that changes them
// runs on its one service thread, which lives until the process ends.
class TracingMuxer {
 public:
  static TracingMuxer* Get();

  // Runs |task| on the service thread and waits for it (runs it at once when already there).
  void RunSync(const std::function<void()>& task) PW_LOCKS_EXCLUDED(task_mu_);
  void PostTask(std::function<void()> task) PW_LOCKS_EXCLUDED(task_mu_);
  void EnsureServiceThread() PW_LOCKS_EXCLUDED(task_mu_);

  // Service thread only.
  bool RegisterDataSource(DataSourceStaticState* state, const DataSourceDescriptor& descriptor,
                          const DataSourceParams& params, DataSourceFactory factory);
  void StartSession(const std::shared_ptr<SessionState>& session);
  void StopSession(const std::shared_ptr<SessionState>& session);

  uint64_t NextSessionId() { return next_session_id_.fetch_add(1) + 1; }

 private:
  friend class pw::NoDestructor<TracingMuxer>;
  TracingMuxer() = default;
  void ServiceThreadMain();
  void StartInstances(SessionState* session, DataSourceType* type);
  void StartInstance(SessionState* session, DataSourceType* type, const DataSourceConfig& config);
  void StopInstance(DataSourceType* type, uint32_t index);

  pw::sync::Mutex task_mu_;
  pw::sync::ConditionVariable task_cv_;
  std::deque<std::function<void()>> tasks_ PW_GUARDED_BY(task_mu_);
  bool thread_started_ PW_GUARDED_BY(task_mu_) = false;
  // No service thread could be made: tasks run on the caller.
  bool inline_tasks_ PW_GUARDED_BY(task_mu_) = false;
  // Recursive: a task run inline may itself run or post tasks (a data source's OnStart that
  // registers another), which on the service thread RunSync runs at once.
  std::recursive_mutex inline_mu_;
  std::thread::id service_thread_id_;

  std::atomic<uint64_t> next_session_id_{0};
  // Service thread only.
  std::vector<DataSourceType*> types_;
  std::vector<std::shared_ptr<SessionState>> sessions_;
};

uint64_t BootTimeNs();

}  // namespace perfetto::internal
