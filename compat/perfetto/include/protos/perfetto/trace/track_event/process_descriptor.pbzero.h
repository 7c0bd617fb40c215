#pragma once

#include <cstdint>
#include <string>

#include "perfetto/protozero/message.h"

namespace perfetto::protos::pbzero {

class ProcessDescriptor : public ::protozero::Message {
 public:
  enum : uint32_t { kPidFieldNumber = 1, kProcessNameFieldNumber = 6 };

  void set_pid(int32_t value) { AppendVarInt(kPidFieldNumber, value); }
  void set_process_name(const char* value) { AppendString(kProcessNameFieldNumber, value); }
  void set_process_name(const std::string& value) { AppendString(kProcessNameFieldNumber, value); }
};

}  // namespace perfetto::protos::pbzero
