#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pw_result/result.h"
#include "umi/proto/umi_message.pb.h"

// One parsed UMI request.
class UmiMessage {
 public:
  static constexpr uint64_t kDefaultTimeoutSeconds = 10;

  // A request time-out of 0 becomes the default of 10 seconds.
  explicit UmiMessage(const umi_message_proto::UmiMessageRequest& request);

  // INVALID_ARGUMENT when the bytes are not a request; an empty body is an all-default request.
  static pw::Result<UmiMessage> ParseUmiMessageFromBuffer(std::span<const char> buffer);

  struct SerializedMessage {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };
  // The request body with all four fields; INTERNAL when it cannot be encoded.
  pw::Result<SerializedMessage> Serialize();

  std::string command;
  std::string action;
  std::string parameter;
  uint64_t timeout_seconds = kDefaultTimeoutSeconds;
};
