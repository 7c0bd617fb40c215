#pragma once

#include <vector>

#include "perfetto/tracing/core/data_source_config.h"

namespace perfetto {

// What a tracing session records: one entry per data source name it enables (the track event
// categories go in the "track_event" entry's track event config).
class TraceConfig {
 public:
  class DataSource {
   public:
    const DataSourceConfig& config() const { return config_; }
    DataSourceConfig* mutable_config() { return &config_; }

   private:
    DataSourceConfig config_;
  };

  // The pointer is valid until the next entry is added.
  DataSource* add_data_sources() {
    data_sources_.emplace_back();
    return &data_sources_.back();
  }
  const std::vector<DataSource>& data_sources() const { return data_sources_; }

 private:
  std::vector<DataSource> data_sources_;
};

}  // namespace perfetto
