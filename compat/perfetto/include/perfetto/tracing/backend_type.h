#pragma once

#include <cstdint>

namespace perfetto {

enum BackendType : uint32_t {
  kUnspecifiedBackend = 0,
  kInProcessBackend = 1 << 0,
  // The system tracing service. On this host: the session named by CORVANE_TRACE_CONFIG.
  kSystemBackend = 1 << 1,
  kCustomBackend = 1 << 2,
};

}  // namespace perfetto
