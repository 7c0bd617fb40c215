// Encoding and decoding of the configuration messages.
#include <fnmatch.h>

#include "perfetto/protozero/proto_decoder.h"
#include "perfetto/protozero/scattered_heap_buffer.h"
#include "perfetto/tracing/core/data_source_config.h"
#include "protos/perfetto/config/track_event/track_event_config.gen.h"

namespace perfetto {

bool DataSourceConfig::ParseFromArray(const void* data, size_t size) {
  *this = DataSourceConfig();
  protozero::ProtoDecoder decoder(data, size);
  const auto* bytes = static_cast<const char*>(data);
  for (;;) {
    const size_t start = decoder.read_offset();
    const protozero::Field field = decoder.ReadField();
    if (!field.valid()) break;
    switch (field.id()) {
      case kNameFieldNumber:
        name_ = field.as_std_string();
        break;
      case kTracingSessionIdFieldNumber:
        tracing_session_id_ = field.as_uint64();
        break;
      case kTrackEventConfigFieldNumber:
        track_event_config_ = field.as_std_string();
        break;
      case kModemConfigFieldNumber:
        modem_config_ = field.as_std_string();
        break;
      case kLegacyConfigFieldNumber:
        legacy_config_ = field.as_std_string();
        break;
      default:
        unknown_fields_.append(bytes + start, decoder.read_offset() - start);
        break;
    }
  }
  if (decoder.bytes_left() != 0) {
    *this = DataSourceConfig();
    return false;
  }
  return true;
}

std::string DataSourceConfig::SerializeAsString() const {
  protozero::HeapBuffered<protozero::Message> msg;
  if (!name_.empty()) msg->AppendString(kNameFieldNumber, name_);
  if (tracing_session_id_) msg->AppendVarInt(kTracingSessionIdFieldNumber, tracing_session_id_);
  if (!track_event_config_.empty())
    msg->AppendString(kTrackEventConfigFieldNumber, track_event_config_);
  if (!modem_config_.empty()) msg->AppendString(kModemConfigFieldNumber, modem_config_);
  if (!legacy_config_.empty()) msg->AppendString(kLegacyConfigFieldNumber, legacy_config_);
  msg->AppendRawProtoBytes(unknown_fields_.data(), unknown_fields_.size());
  return msg.SerializeAsString();
}

namespace protos::gen {

bool TrackEventConfig::ParseFromArray(const void* data, size_t size) {
  *this = TrackEventConfig();
  protozero::ProtoDecoder decoder(data, size);
  for (protozero::Field f = decoder.ReadField(); f.valid(); f = decoder.ReadField()) {
    if (f.type() != protozero::ProtoWireType::kLengthDelimited) continue;
    if (f.id() == kDisabledCategoriesFieldNumber) disabled_categories_.push_back(f.as_std_string());
    if (f.id() == kEnabledCategoriesFieldNumber) enabled_categories_.push_back(f.as_std_string());
  }
  if (decoder.bytes_left() != 0) {
    *this = TrackEventConfig();
    return false;
  }
  return true;
}

std::string TrackEventConfig::SerializeAsString() const {
  protozero::HeapBuffered<protozero::Message> msg;
  for (const auto& c : disabled_categories_) msg->AppendString(kDisabledCategoriesFieldNumber, c);
  for (const auto& c : enabled_categories_) msg->AppendString(kEnabledCategoriesFieldNumber, c);
  return msg.SerializeAsString();
}

bool TrackEventConfig::IsCategoryEnabled(const char* category) const {
  const std::string name(category);
  auto exact = [&](const std::vector<std::string>& list) {
    for (const auto& entry : list)
      if (entry == name) return true;
    return false;
  };
  auto pattern = [&](const std::vector<std::string>& list) {
    for (const auto& entry : list)
      if (fnmatch(entry.c_str(), category, 0) == 0) return true;
    return false;
  };
  if (exact(enabled_categories_)) return true;
  if (exact(disabled_categories_)) return false;
  if (pattern(enabled_categories_)) return true;
  if (pattern(disabled_categories_)) return false;
  return true;
}

}  // namespace protos::gen
}  // namespace perfetto
