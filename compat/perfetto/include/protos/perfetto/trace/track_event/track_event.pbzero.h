#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "perfetto/protozero/message.h"
#include "protos/perfetto/trace/track_event/debug_annotation.pbzero.h"

namespace perfetto::protos::pbzero {

class TrackEvent : public ::protozero::Message {
 public:
  enum Type : int32_t {
    TYPE_UNSPECIFIED = 0,
    TYPE_SLICE_BEGIN = 1,
    TYPE_SLICE_END = 2,
    TYPE_INSTANT = 3,
    TYPE_COUNTER = 4,
  };
  enum : uint32_t {
    kDebugAnnotationsFieldNumber = 4,
    kTypeFieldNumber = 9,
    kTrackUuidFieldNumber = 11,
    kCategoriesFieldNumber = 22,
    kNameFieldNumber = 23,
  };

  void set_type(Type value) { AppendVarInt(kTypeFieldNumber, value); }
  void set_track_uuid(uint64_t value) { AppendVarInt(kTrackUuidFieldNumber, value); }
  void set_name(const char* value) { AppendString(kNameFieldNumber, value); }
  void set_name(const std::string& value) { AppendString(kNameFieldNumber, value); }
  void set_name(const char* data, size_t size) { AppendBytes(kNameFieldNumber, data, size); }
  void add_categories(const char* value) { AppendString(kCategoriesFieldNumber, value); }
  void add_categories(const std::string& value) { AppendString(kCategoriesFieldNumber, value); }
  DebugAnnotation* add_debug_annotations() {
    return BeginNestedMessage<DebugAnnotation>(kDebugAnnotationsFieldNumber);
  }
};

}  // namespace perfetto::protos::pbzero
