#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "perfetto/protozero/field.h"
#include "perfetto/protozero/message.h"

namespace perfetto::protos::pbzero {

// A key/value argument of a track event; values nest through dictionary entries (named) and
// array values (unnamed).
class DebugAnnotation : public ::protozero::Message {
 public:
  enum : uint32_t {
    kBoolValueFieldNumber = 2,
    kUintValueFieldNumber = 3,
    kIntValueFieldNumber = 4,
    kDoubleValueFieldNumber = 5,
    kStringValueFieldNumber = 6,
    kPointerValueFieldNumber = 7,
    kNameFieldNumber = 10,
    kDictEntriesFieldNumber = 11,
    kArrayValuesFieldNumber = 12,
  };

  void set_name(const char* value) { AppendString(kNameFieldNumber, value); }
  void set_name(const std::string& value) { AppendString(kNameFieldNumber, value); }
  void set_name(const char* data, size_t size) { AppendBytes(kNameFieldNumber, data, size); }
  void set_name(::protozero::ConstChars value) {
    AppendBytes(kNameFieldNumber, value.data, value.size);
  }

  void set_bool_value(bool value) { AppendVarInt(kBoolValueFieldNumber, value); }
  void set_uint_value(uint64_t value) { AppendVarInt(kUintValueFieldNumber, value); }
  void set_int_value(int64_t value) { AppendVarInt(kIntValueFieldNumber, value); }
  void set_double_value(double value) { AppendFixed(kDoubleValueFieldNumber, value); }
  void set_pointer_value(uint64_t value) { AppendVarInt(kPointerValueFieldNumber, value); }

  void set_string_value(const char* value) { AppendString(kStringValueFieldNumber, value); }
  void set_string_value(const std::string& value) { AppendString(kStringValueFieldNumber, value); }
  void set_string_value(const char* data, size_t size) {
    AppendBytes(kStringValueFieldNumber, data, size);
  }
  void set_string_value(::protozero::ConstChars value) {
    AppendBytes(kStringValueFieldNumber, value.data, value.size);
  }

  DebugAnnotation* add_dict_entries() {
    return BeginNestedMessage<DebugAnnotation>(kDictEntriesFieldNumber);
  }
  DebugAnnotation* add_array_values() {
    return BeginNestedMessage<DebugAnnotation>(kArrayValuesFieldNumber);
  }
};

}  // namespace perfetto::protos::pbzero
