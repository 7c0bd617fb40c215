#pragma once

#include <cstdint>
#include <string>

#include "perfetto/protozero/message.h"

namespace perfetto::protos::pbzero {

class ThreadDescriptor : public ::protozero::Message {
 public:
  enum : uint32_t { kPidFieldNumber = 1, kTidFieldNumber = 2, kThreadNameFieldNumber = 5 };

  void set_pid(int32_t value) { AppendVarInt(kPidFieldNumber, value); }
  void set_tid(int64_t value) { AppendVarInt(kTidFieldNumber, value); }
  void set_thread_name(const char* value) { AppendString(kThreadNameFieldNumber, value); }
  void set_thread_name(const std::string& value) { AppendString(kThreadNameFieldNumber, value); }
};

}  // namespace perfetto::protos::pbzero
