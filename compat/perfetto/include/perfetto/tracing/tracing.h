#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "perfetto/tracing/backend_type.h"
#include "perfetto/tracing/core/trace_config.h"

namespace perfetto {

struct TracingInitArgs {
  // BackendType bits.
  uint32_t backends = 0;
};

// One recording. Packets go to the file descriptor given to Setup as they are finished, so the
// file is a complete trace at any moment; without one they are kept in memory for
// ReadTraceBlocking.
class TracingSession {
 public:
  virtual ~TracingSession() = default;
  // |fd| is duplicated; the caller keeps its own descriptor.
  virtual void Setup(const TraceConfig& config, int fd = -1) = 0;
  virtual void Start() = 0;
  // Returns once every registered data source the config names has its instance started.
  virtual void StartBlocking() = 0;
  virtual void Stop() = 0;
  // Returns once every instance of the session has stopped; later writes are dropped.
  virtual void StopBlocking() = 0;
  // The trace recorded in memory so far (empty when it went to a file descriptor).
  virtual std::vector<char> ReadTraceBlocking() = 0;
};

class Tracing {
 public:
  // Starts the tracing service thread. With the system backend, and when CORVANE_TRACE_CONFIG names
  // a config file, starts the session that file describes. Later calls do nothing.
  static void Initialize(const TracingInitArgs& args);
  static bool IsInitialized();
  static std::unique_ptr<TracingSession> NewTrace(BackendType backend = kUnspecifiedBackend);
};

}  // namespace perfetto
