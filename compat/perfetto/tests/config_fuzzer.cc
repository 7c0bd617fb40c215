// Config bytes and config files come from whoever starts a trace: none of them may crash the
// decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "perfetto/protozero/proto_decoder.h"
#include "perfetto/tracing/core/data_source_config.h"
#include "protos/perfetto/config/track_event/track_event_config.gen.h"
#include "trace_config_file.h"

namespace {

void WalkFields(const uint8_t* data, size_t size, int depth) {
  protozero::ProtoDecoder decoder(data, size);
  for (auto field = decoder.ReadField(); field.valid(); field = decoder.ReadField()) {
    if (field.type() == protozero::ProtoWireType::kLengthDelimited && depth < 4) {
      WalkFields(field.data(), field.size(), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WalkFields(data, size, 0);

  perfetto::DataSourceConfig config;
  if (config.ParseFromArray(data, size)) {
    perfetto::DataSourceConfig again;
    if (!again.ParseFromString(config.SerializeAsString())) __builtin_trap();
    perfetto::protos::gen::TrackEventConfig track_event;
    if (track_event.ParseFromString(config.track_event_config_raw())) {
      track_event.IsCategoryEnabled("tea_insight");
    }
  }

  perfetto::internal::TraceConfigFile file;
  std::string error;
  perfetto::internal::ParseTraceConfigText(
      std::string_view(reinterpret_cast<const char*>(data), size), &file, &error);
  return 0;
}
