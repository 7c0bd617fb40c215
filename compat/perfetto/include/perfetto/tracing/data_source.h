#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "perfetto/base/compiler.h"
#include "perfetto/tracing/backend_type.h"
#include "perfetto/tracing/core/data_source_config.h"
#include "perfetto/tracing/core/data_source_descriptor.h"
#include "perfetto/tracing/internal/data_source_internal.h"
#include "perfetto/tracing/locked_handle.h"

namespace perfetto {

// One instance of a data source, made when a session enables its name. Setup and start run on
// the tracing service thread.
class DataSourceBase {
 public:
  struct SetupArgs {
    // Valid during OnSetup only.
    const DataSourceConfig* config = nullptr;
    BackendType backend_type = kUnspecifiedBackend;
    uint32_t internal_instance_index = 0;
  };
  struct StartArgs {
    uint32_t internal_instance_index = 0;
  };
  struct StopArgs {
    uint32_t internal_instance_index = 0;
  };

  virtual ~DataSourceBase();
  virtual void OnSetup(const SetupArgs&) {}
  virtual void OnStart(const StartArgs&) {}
  virtual void OnStop(const StopArgs&) {}
};

struct DataSourceParams {
  // False: at most one session at a time gets an instance.
  bool supports_multiple_instances = true;
};

struct DefaultDataSourceTraits {
  // Per-thread, per-instance state, built at the thread's first write to an instance from a
  // `const TraceContext&` (it may call GetDataSourceLocked()).
  using TlsStateType = void;
};

// A data source type. Several types may register under one name: a session that enables the name
// starts an instance of each. Up to eight instances (sessions) per type exist at a time.
template <typename DataSourceType, typename DataSourceTraits = DefaultDataSourceTraits>
class DataSource : public DataSourceBase {
 public:
  using TlsStateType = typename DataSourceTraits::TlsStateType;

  // What a trace lambda gets for one instance.
  class TraceContext {
   public:
    TraceContext(TraceContext&&) noexcept = default;
    TraceContext& operator=(TraceContext&&) noexcept = default;

    // Starts a packet on this thread's writer for the instance; it is committed when finalized or
    // when the next packet starts.
    TracePacketHandle NewTracePacket() { return tls_->NewTracePacket(); }

    TlsStateType* GetCustomTlsState() const {
      return static_cast<TlsStateType*>(tls_->custom_tls.get());
    }

    LockedHandle<DataSourceType> GetDataSourceLocked() const {
      std::unique_lock<std::recursive_mutex> lock;
      DataSourceBase* instance =
          internal::LockDataSourceInstance(&static_state_, index_, tls_->generation, &lock);
      if (!instance) return LockedHandle<DataSourceType>();
      return LockedHandle<DataSourceType>(std::move(lock), static_cast<DataSourceType*>(instance));
    }

   private:
    friend class DataSource;
    TraceContext(uint32_t index, internal::DataSourceInstanceThreadLocalState* tls)
        : index_(index), tls_(tls) {}

    uint32_t index_;
    internal::DataSourceInstanceThreadLocalState* tls_;
  };

  // Calls |tracing_fn| with a TraceContext once per active instance; costs one atomic load when
  // there is none.
  template <typename Lambda>
  static void Trace(Lambda tracing_fn) {
    const uint32_t instances = static_state_.valid_instances.load(std::memory_order_acquire);
    if (PERFETTO_LIKELY(instances == 0)) return;
    TraceWithInstances(instances, tracing_fn);
  }

  static bool Register(const DataSourceDescriptor& descriptor) {
    return Register(descriptor, DataSourceParams());
  }
  // A repeated registration of the same type is ignored (and succeeds).
  static bool Register(const DataSourceDescriptor& descriptor, const DataSourceParams& params) {
    return internal::RegisterDataSource(
        &static_state_, descriptor, params,
        []() -> std::unique_ptr<DataSourceBase> { return std::make_unique<DataSourceType>(); });
  }

 private:
  template <typename Lambda>
  static void TraceWithInstances(uint32_t instances, Lambda& tracing_fn) {
    static thread_local internal::DataSourceThreadLocalState tls_state;
    for (uint32_t i = 0; i < internal::kMaxDataSourceInstances; ++i) {
      if (!(instances & (1u << i))) continue;
      internal::DataSourceInstanceThreadLocalState* tls = &tls_state.instances[i];
      if (!internal::PrepareThreadLocalState(&static_state_, i, tls)) continue;
      if constexpr (!std::is_void_v<TlsStateType>) {
        if (!tls->custom_tls) {
          TraceContext context(i, tls);
          tls->custom_tls = std::unique_ptr<void, void (*)(void*)>(
              new TlsStateType(context), [](void* p) { delete static_cast<TlsStateType*>(p); });
        }
      }
      tracing_fn(TraceContext(i, tls));
    }
  }

  static inline internal::DataSourceStaticState static_state_;
};

}  // namespace perfetto
