#pragma once

#include <string>
#include <string_view>

#include "perfetto/tracing/core/trace_config.h"

namespace perfetto::internal {

// A host trace session as a config file describes it (format: compat/perfetto/README.md).
struct TraceConfigFile {
  std::string output;
  TraceConfig config;
};

// False with |error| set ("line N: ...") when the text is malformed.
bool ParseTraceConfigText(std::string_view text, TraceConfigFile* out, std::string* error);

// Reads and parses the file; errors name the file.
bool LoadTraceConfigFile(const std::string& path, TraceConfigFile* out, std::string* error);

}  // namespace perfetto::internal
