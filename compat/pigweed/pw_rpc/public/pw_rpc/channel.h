#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "pw_bytes/span.h"
#include "pw_status/status.h"

namespace pw::rpc {

// Where the packets of a channel go: a transport implements Send(). Send() is called without
// any pw_rpc lock held, from whichever thread sends, and may itself call into pw_rpc (process a
// packet, write to or finish a call), also on the same endpoint.
class ChannelOutput {
 public:
  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  constexpr explicit ChannelOutput(const char* name) : name_(name) {}
  ChannelOutput(const ChannelOutput&) = delete;
  ChannelOutput& operator=(const ChannelOutput&) = delete;
  virtual ~ChannelOutput() = default;

  constexpr const char* name() const { return name_; }

  // The largest packet this output carries; larger packets are not sent (RESOURCE_EXHAUSTED).
  virtual size_t MaximumTransmissionUnit() { return kUnlimited; }

  // Sends one whole packet. The bytes are valid only during the call.
  virtual Status Send(span<const std::byte> buffer) = 0;

 private:
  const char* name_;
};

class Channel {
 public:
  static constexpr uint32_t kUnassignedChannelId = 0;

  constexpr Channel() = default;
  constexpr Channel(uint32_t id, ChannelOutput* output) : id_(id), output_(output) {}

  template <uint32_t kId>
  static constexpr Channel Create(ChannelOutput* output) {
    static_assert(kId != kUnassignedChannelId, "Channel id 0 is reserved");
    return Channel(kId, output);
  }

  constexpr uint32_t id() const { return id_; }
  constexpr bool assigned() const { return id_ != kUnassignedChannelId; }
  constexpr ChannelOutput* output() const { return output_; }

 private:
  uint32_t id_ = kUnassignedChannelId;
  ChannelOutput* output_ = nullptr;
};

enum class MethodType : unsigned char {
  kUnary = 0,
  kServerStreaming = 1,
  kClientStreaming = 2,
  kBidirectionalStreaming = 3,
};

constexpr bool HasServerStream(MethodType type) {
  return type == MethodType::kServerStreaming || type == MethodType::kBidirectionalStreaming;
}
constexpr bool HasClientStream(MethodType type) {
  return type == MethodType::kClientStreaming || type == MethodType::kBidirectionalStreaming;
}

}  // namespace pw::rpc
