#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pw_rpc/internal/packet.h"

namespace norrel_modem::corvane_platform::testing {

using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

inline std::vector<std::byte> EncodePacket(PacketType type, uint32_t channel, uint32_t service,
                                           uint32_t method, uint32_t call_id,
                                           std::string_view payload = {}) {
  const Packet packet(type, channel, service, method, call_id,
                      pw::as_bytes(pw::span(payload.data(), payload.size())));
  std::vector<std::byte> buffer(packet.EncodedSize());
  auto encoded = packet.Encode(buffer);
  buffer.resize(encoded.ok() ? encoded->size() : 0);
  return buffer;
}

inline Packet DecodePacket(const std::vector<std::byte>& bytes) {
  auto packet = Packet::FromBuffer(bytes);
  return packet.ok() ? *packet : Packet();
}

inline std::vector<uint8_t> ToU8(const std::vector<std::byte>& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return std::vector<uint8_t>(data, data + bytes.size());
}

inline std::vector<std::byte> ToBytes(const std::vector<uint8_t>& bytes) {
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  return std::vector<std::byte>(data, data + bytes.size());
}

}  // namespace norrel_modem::corvane_platform::testing
