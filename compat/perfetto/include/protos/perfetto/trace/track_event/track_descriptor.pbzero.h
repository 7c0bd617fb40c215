#pragma once

#include <cstdint>
#include <string>

#include "perfetto/protozero/message.h"
#include "protos/perfetto/trace/track_event/process_descriptor.pbzero.h"
#include "protos/perfetto/trace/track_event/thread_descriptor.pbzero.h"

namespace perfetto::protos::pbzero {

class TrackDescriptor : public ::protozero::Message {
 public:
  enum : uint32_t {
    kUuidFieldNumber = 1,
    kNameFieldNumber = 2,
    kProcessFieldNumber = 3,
    kThreadFieldNumber = 4,
    kParentUuidFieldNumber = 5,
  };

  void set_uuid(uint64_t value) { AppendVarInt(kUuidFieldNumber, value); }
  void set_name(const char* value) { AppendString(kNameFieldNumber, value); }
  void set_name(const std::string& value) { AppendString(kNameFieldNumber, value); }
  void set_parent_uuid(uint64_t value) { AppendVarInt(kParentUuidFieldNumber, value); }
  ProcessDescriptor* set_process() {
    return BeginNestedMessage<ProcessDescriptor>(kProcessFieldNumber);
  }
  ThreadDescriptor* set_thread() {
    return BeginNestedMessage<ThreadDescriptor>(kThreadFieldNumber);
  }
};

}  // namespace perfetto::protos::pbzero
