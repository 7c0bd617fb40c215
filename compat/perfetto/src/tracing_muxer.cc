#include "tracing_muxer.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <utility>

#include "corvane/thread_start.h"
#include "perfetto/tracing/core/data_source_descriptor.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace perfetto {

DataSourceBase::~DataSourceBase() = default;

namespace internal {
namespace {

std::atomic<uint64_t> g_next_generation{0};
std::atomic<uint32_t> g_next_sequence_id{0};

uint32_t NewSequenceId() {
  uint32_t id;
  do {
    id = g_next_sequence_id.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

void NoTlsDeleter(void*) {}

}  // namespace

uint64_t BootTimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// ---- Packet writers ----

TraceWriterImpl::TraceWriterImpl(std::shared_ptr<TraceSink> sink,
                                 const std::atomic<uint64_t>* slot_generation, uint64_t generation)
    : sink_(std::move(sink)),
      slot_generation_(slot_generation),
      generation_(generation),
      sequence_id_(NewSequenceId()) {
  buffer_.set_finalize_callback(&TraceWriterImpl::OnPacketFinalized, this);
}

TraceWriterImpl::~TraceWriterImpl() {
  if (packet_open_) packet_.Finalize();
}

TracePacketHandle TraceWriterImpl::NewTracePacket() {
  if (packet_open_) packet_.Finalize();
  buffer_.Reset();
  packet_.Reset(&buffer_);
  packet_open_ = true;
  packet_.set_trusted_packet_sequence_id(sequence_id_);
  if (first_packet_) {
    first_packet_ = false;
    packet_.set_first_packet_on_sequence(true);
  }
  return TracePacketHandle(&packet_);
}

void TraceWriterImpl::OnPacketFinalized(void* self, const uint8_t* data, size_t size) {
  auto* writer = static_cast<TraceWriterImpl*>(self);
  writer->packet_open_ = false;
  if (writer->slot_generation_->load(std::memory_order_acquire) != writer->generation_) return;
  if (writer->sink_) writer->sink_->WritePacket(data, size);
}

DataSourceInstanceThreadLocalState::DataSourceInstanceThreadLocalState()
    : custom_tls(nullptr, &NoTlsDeleter) {}

DataSourceInstanceThreadLocalState::~DataSourceInstanceThreadLocalState() { Clear(); }

void DataSourceInstanceThreadLocalState::Clear() {
  custom_tls.reset();
  writer.reset();
  generation = 0;
}

TracePacketHandle DataSourceInstanceThreadLocalState::NewTracePacket() {
  if (!writer) return TracePacketHandle();
  return writer->NewTracePacket();
}

bool PrepareThreadLocalState(DataSourceStaticState* state, uint32_t index,
                             DataSourceInstanceThreadLocalState* tls) {
  DataSourceType* type = state->type.load(std::memory_order_acquire);
  if (!type || index >= kMaxDataSourceInstances) return false;
  DataSourceInstanceSlot& slot = type->slots[index];
  const uint64_t generation = slot.generation.load(std::memory_order_acquire);
  if (generation == 0) return false;
  if (generation == tls->generation && tls->writer) return true;

  // First write of this thread to this instance.
  std::shared_ptr<TraceSink> sink;
  uint64_t current;
  {
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    current = slot.generation.load(std::memory_order_relaxed);
    sink = slot.sink;
  }
  if (current == 0) return false;
  tls->Clear();
  tls->writer = std::make_unique<TraceWriterImpl>(std::move(sink), &slot.generation, current);
  tls->generation = current;
  return true;
}

DataSourceBase* LockDataSourceInstance(DataSourceStaticState* state, uint32_t index,
                                       uint64_t generation,
                                       std::unique_lock<std::recursive_mutex>* lock) {
  DataSourceType* type = state->type.load(std::memory_order_acquire);
  if (!type || index >= kMaxDataSourceInstances || generation == 0) return nullptr;
  DataSourceInstanceSlot& slot = type->slots[index];
  std::unique_lock<std::recursive_mutex> slot_lock(slot.lock);
  if (slot.generation.load(std::memory_order_relaxed) != generation || !slot.data_source) {
    return nullptr;
  }
  *lock = std::move(slot_lock);
  return slot.data_source;
}

bool RegisterDataSource(DataSourceStaticState* state, const DataSourceDescriptor& descriptor,
                        const DataSourceParams& params, DataSourceFactory factory) {
  if (descriptor.name().empty()) {
    std::fprintf(stderr, "perfetto: a data source cannot register without a name\n");
    return false;
  }
  TracingMuxer* muxer = TracingMuxer::Get();
  bool ok = false;
  muxer->RunSync([&] { ok = muxer->RegisterDataSource(state, descriptor, params, factory); });
  return ok;
}

// ---- Service thread ----

TracingMuxer* TracingMuxer::Get() {
  // Never destroyed: the service thread and the trace points may run until the process ends.
  static pw::NoDestructor<TracingMuxer> muxer;
  return muxer.get();
}

void TracingMuxer::EnsureServiceThread() {
  std::lock_guard lock(task_mu_);
  if (thread_started_ || inline_tasks_) return;
  std::thread thread;
  if (!corvane::StartThread("perfetto service", thread, [this] { ServiceThreadMain(); })) {
    std::fprintf(stderr, "perfetto: cannot start the tracing service thread\n");
    inline_tasks_ = true;
    return;
  }
  service_thread_id_ = thread.get_id();
  thread.detach();  // the muxer is never destroyed; its service thread runs until exit
  thread_started_ = true;
}

void TracingMuxer::ServiceThreadMain() {
  pthread_setname_np(pthread_self(), "perfetto_muxer");
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(task_mu_);
      task_cv_.wait(lock,
                    [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(task_mu_) { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TracingMuxer::PostTask(std::function<void()> task) {
  EnsureServiceThread();
  {
    std::lock_guard lock(task_mu_);
    if (!inline_tasks_) {
      tasks_.push_back(std::move(task));
      task_cv_.notify_one();
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(inline_mu_);
  task();
}

void TracingMuxer::RunSync(const std::function<void()>& task) {
  EnsureServiceThread();
  {
    std::unique_lock lock(task_mu_);
    if (inline_tasks_) {
      lock.unlock();
      std::lock_guard<std::recursive_mutex> inline_lock(inline_mu_);
      task();
      return;
    }
    if (std::this_thread::get_id() == service_thread_id_) {
      lock.unlock();
      task();
      return;
    }
  }
  pw::sync::Mutex done_mu;
  pw::sync::ConditionVariable done_cv;
  bool done = false;
  PostTask([&] {
    task();
    std::lock_guard lock(done_mu);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock lock(done_mu);
  done_cv.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(done_mu) { return done; });
}

bool TracingMuxer::RegisterDataSource(DataSourceStaticState* state,
                                      const DataSourceDescriptor& descriptor,
                                      const DataSourceParams& params, DataSourceFactory factory) {
  if (state->type.load(std::memory_order_relaxed)) return true;
  auto* type = new DataSourceType();
  type->name = descriptor.name();
  type->params = params;
  type->factory = factory;
  type->static_state = state;
  types_.push_back(type);
  state->type.store(type, std::memory_order_release);
  for (const auto& session : sessions_) StartInstances(session.get(), type);
  return true;
}

void TracingMuxer::StartSession(const std::shared_ptr<SessionState>& session) {
  if (session->started) return;
  session->started = true;
  if (!session->sink) session->sink = std::make_shared<TraceSink>(-1, "memory");
  sessions_.push_back(session);
  for (DataSourceType* type : types_) StartInstances(session.get(), type);
}

void TracingMuxer::StopSession(const std::shared_ptr<SessionState>& session) {
  if (!session->started || session->stopped) return;
  session->stopped = true;
  for (const auto& instance : session->instances) StopInstance(instance.type, instance.index);
  session->instances.clear();
  session->sink->Close();
  std::erase(sessions_, session);
}

void TracingMuxer::StartInstances(SessionState* session, DataSourceType* type) {
  for (const auto& entry : session->config.data_sources()) {
    if (entry.config().name() == type->name) StartInstance(session, type, entry.config());
  }
}

void TracingMuxer::StartInstance(SessionState* session, DataSourceType* type,
                                 const DataSourceConfig& config) {
  uint32_t index = kMaxDataSourceInstances;
  bool any_in_use = false;
  for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
    if (type->slots[i].session) {
      any_in_use = true;
    } else if (index == kMaxDataSourceInstances) {
      index = i;
    }
  }
  if (any_in_use && !type->params.supports_multiple_instances) {
    std::fprintf(stderr,
                 "perfetto: data source \"%s\" takes one session at a time; not started for "
                 "session %llu\n",
                 type->name.c_str(), static_cast<unsigned long long>(session->id));
    return;
  }
  if (index == kMaxDataSourceInstances) {
    std::fprintf(stderr,
                 "perfetto: data source \"%s\" has %u instances already; not started for "
                 "session %llu\n",
                 type->name.c_str(), kMaxDataSourceInstances,
                 static_cast<unsigned long long>(session->id));
    return;
  }

  DataSourceInstanceSlot& slot = type->slots[index];
  std::unique_ptr<DataSourceBase> instance = type->factory();
  DataSourceBase* raw = instance.get();
  {
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    slot.data_source = instance.release();
    slot.sink = session->sink;
  }
  slot.session = session;
  session->instances.push_back({type, index});

  DataSourceConfig instance_config = config;
  instance_config.set_tracing_session_id(session->id);
  DataSourceBase::SetupArgs setup;
  setup.config = &instance_config;
  setup.backend_type = session->backend;
  setup.internal_instance_index = index;
  raw->OnSetup(setup);
  DataSourceBase::StartArgs start;
  start.internal_instance_index = index;
  raw->OnStart(start);
  // Writers reach the instance only once it is set up: a thread that read an older bit set must
  // not copy the state of a half-made instance.
  {
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    slot.generation.store(g_next_generation.fetch_add(1) + 1, std::memory_order_release);
  }
  type->static_state->valid_instances.fetch_or(1u << index, std::memory_order_release);
}

void TracingMuxer::StopInstance(DataSourceType* type, uint32_t index) {
  DataSourceInstanceSlot& slot = type->slots[index];
  type->static_state->valid_instances.fetch_and(~(1u << index), std::memory_order_release);
  DataSourceBase* instance;
  {
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    instance = slot.data_source;
  }
  DataSourceBase::StopArgs stop;
  stop.internal_instance_index = index;
  if (instance) instance->OnStop(stop);
  {
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    slot.data_source = nullptr;
    slot.sink.reset();
    slot.generation.store(0, std::memory_order_release);
  }
  slot.session = nullptr;
  delete instance;
}

}  // namespace internal
}  // namespace perfetto
