#pragma once

#include <cstddef>
#include <cstdint>

#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_status/status.h"

namespace pw::rpc::internal {
namespace pwpb {

// Even types travel from client to server, odd types from server to client.
enum class PacketType : uint32_t {
  REQUEST = 0,
  RESPONSE = 1,
  CLIENT_STREAM = 2,
  DEPRECATED_SERVER_STREAM_END = 3,
  CLIENT_ERROR = 4,
  SERVER_ERROR = 5,
  DEPRECATED_CANCEL = 6,
  SERVER_STREAM = 7,
  CLIENT_REQUEST_COMPLETION = 8,
  CLIENT_STREAM_END = 8,
};

}  // namespace pwpb

using pwpb::PacketType;

// One pw_rpc packet (the RpcPacket message). The payload refers to memory the packet does not
// own: the buffer it was decoded from, or the caller's data.
class Packet {
 public:
  static constexpr uint32_t kUnassignedId = 0;
  // A call id that matches any call of its channel, service and method.
  static constexpr uint32_t kOpenCallId = 0xFFFFFFFF;

  // Largest possible encoding of every field but the payload's bytes.
  static constexpr size_t kMaxHeaderSizeBytes = 2 + 6 + 5 + 5 + 6 + 6 + 6;

  // Decodes a packet; fields may come in any order, absent fields are zero and unknown fields
  // are skipped. DATA_LOSS when the bytes are not a valid RpcPacket.
  static Result<Packet> FromBuffer(ConstByteSpan data);

  // An error for `packet`, addressed back to its sender with the same ids.
  static constexpr Packet ServerError(const Packet& packet, Status status) {
    return Packet(PacketType::SERVER_ERROR, packet.channel_id(), packet.service_id(),
                  packet.method_id(), packet.call_id(), {}, status);
  }
  static constexpr Packet ClientError(const Packet& packet, Status status) {
    return Packet(PacketType::CLIENT_ERROR, packet.channel_id(), packet.service_id(),
                  packet.method_id(), packet.call_id(), {}, status);
  }

  constexpr Packet() = default;
  constexpr Packet(PacketType type, uint32_t channel_id, uint32_t service_id, uint32_t method_id,
                   uint32_t call_id, ConstByteSpan payload = {}, Status status = OkStatus())
      : type_(type),
        channel_id_(channel_id),
        service_id_(service_id),
        method_id_(method_id),
        call_id_(call_id),
        payload_(payload),
        status_(status) {}

  // Encodes in field-number order. Type, channel, service and method are always written; the
  // payload, status and call id only when they are not empty or zero. RESOURCE_EXHAUSTED when
  // `buffer` is too small.
  Result<ConstByteSpan> Encode(ByteSpan buffer) const;

  // The exact size Encode() needs.
  size_t EncodedSize() const;

  constexpr PacketType type() const { return type_; }
  constexpr uint32_t channel_id() const { return channel_id_; }
  constexpr uint32_t service_id() const { return service_id_; }
  constexpr uint32_t method_id() const { return method_id_; }
  constexpr uint32_t call_id() const { return call_id_; }
  constexpr ConstByteSpan payload() const { return payload_; }
  constexpr Status status() const { return status_; }

  constexpr bool destination_is_client() const { return (static_cast<uint32_t>(type_) % 2) == 1; }
  constexpr bool destination_is_server() const { return !destination_is_client(); }

  constexpr void set_type(PacketType type) { type_ = type; }
  constexpr void set_channel_id(uint32_t id) { channel_id_ = id; }
  constexpr void set_service_id(uint32_t id) { service_id_ = id; }
  constexpr void set_method_id(uint32_t id) { method_id_ = id; }
  constexpr void set_call_id(uint32_t id) { call_id_ = id; }
  constexpr void set_payload(ConstByteSpan payload) { payload_ = payload; }
  constexpr void set_status(Status status) { status_ = status; }

 private:
  PacketType type_ = PacketType::REQUEST;
  uint32_t channel_id_ = kUnassignedId;
  uint32_t service_id_ = 0;
  uint32_t method_id_ = 0;
  uint32_t call_id_ = 0;
  ConstByteSpan payload_;
  Status status_;
};

}  // namespace pw::rpc::internal
