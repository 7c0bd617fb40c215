#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace perfetto {

// The configuration one data source instance is started with. Sub-configurations are kept as
// their encoded bytes ("raw"), for the data source to decode; fields this class does not know are
// kept and serialized again unchanged.
class DataSourceConfig {
 public:
  enum : uint32_t {
    kNameFieldNumber = 1,
    kTracingSessionIdFieldNumber = 4,
    kTrackEventConfigFieldNumber = 113,
    kModemConfigFieldNumber = 129,
    kLegacyConfigFieldNumber = 1000,
  };

  const std::string& name() const { return name_; }
  void set_name(const std::string& value) { name_ = value; }

  uint64_t tracing_session_id() const { return tracing_session_id_; }
  void set_tracing_session_id(uint64_t value) { tracing_session_id_ = value; }

  const std::string& track_event_config_raw() const { return track_event_config_; }
  void set_track_event_config_raw(const std::string& bytes) { track_event_config_ = bytes; }

  // Field 129: the modem trace configuration (event group, allowed and denied event hashes).
  const std::string& modem_config_raw() const { return modem_config_; }
  void set_modem_config_raw(const std::string& bytes) { modem_config_ = bytes; }

  const std::string& legacy_config() const { return legacy_config_; }
  void set_legacy_config(const std::string& value) { legacy_config_ = value; }

  // False (and this config cleared) when the bytes are not a well-formed message.
  bool ParseFromArray(const void* data, size_t size);
  bool ParseFromString(const std::string& bytes) {
    return ParseFromArray(bytes.data(), bytes.size());
  }
  std::string SerializeAsString() const;

 private:
  std::string name_;
  uint64_t tracing_session_id_ = 0;
  std::string track_event_config_;
  std::string modem_config_;
  std::string legacy_config_;
  std::string unknown_fields_;
};

}  // namespace perfetto
