#pragma once

#include <cstdint>

#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_rpc/internal/packet.h"

namespace pw::rpc {

// The addressing of a packet, read without an endpoint: which channel, service and method it is
// for, and in which direction it travels.
class PacketMeta {
 public:
  // DATA_LOSS when `data` is not a packet or its channel, service or method id is 0.
  static Result<PacketMeta> FromBuffer(ConstByteSpan data);

  uint32_t channel_id() const { return packet_.channel_id(); }
  uint32_t service_id() const { return packet_.service_id(); }
  uint32_t method_id() const { return packet_.method_id(); }
  uint32_t call_id() const { return packet_.call_id(); }
  bool destination_is_client() const { return packet_.destination_is_client(); }
  bool destination_is_server() const { return packet_.destination_is_server(); }
  bool type_is_client_error() const { return packet_.type() == internal::PacketType::CLIENT_ERROR; }
  bool type_is_server_error() const { return packet_.type() == internal::PacketType::SERVER_ERROR; }
  ConstByteSpan payload() const { return packet_.payload(); }

 private:
  explicit PacketMeta(const internal::Packet& packet) : packet_(packet) {}
  internal::Packet packet_;
};

}  // namespace pw::rpc
