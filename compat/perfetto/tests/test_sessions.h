#pragma once

#include <perfetto.h>

#include <memory>
#include <string>
#include <vector>

#include "trace_check.pb.h"

namespace perfetto_test {

// A data source entry whose config bytes are encoded by libprotobuf, not by the stand-in.
inline perfetto::DataSourceConfig ConfigFrom(const trace_check::DataSourceConfig& config) {
  perfetto::DataSourceConfig out;
  out.ParseFromString(config.SerializeAsString());
  return out;
}

inline perfetto::DataSourceConfig TrackEventSource(const std::vector<std::string>& enabled,
                                                   const std::vector<std::string>& disabled = {
                                                       "*"}) {
  trace_check::DataSourceConfig config;
  config.set_name("track_event");
  for (const auto& c : enabled) config.mutable_track_event_config()->add_enabled_categories(c);
  for (const auto& c : disabled) config.mutable_track_event_config()->add_disabled_categories(c);
  return ConfigFrom(config);
}

inline std::unique_ptr<perfetto::TracingSession> StartSession(
    const std::vector<perfetto::DataSourceConfig>& sources, int fd = -1) {
  perfetto::TraceConfig config;
  for (const auto& source : sources) *config.add_data_sources()->mutable_config() = source;
  auto session = perfetto::Tracing::NewTrace();
  session->Setup(config, fd);
  session->StartBlocking();
  return session;
}

}  // namespace perfetto_test
