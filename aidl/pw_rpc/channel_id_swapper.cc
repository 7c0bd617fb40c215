#include "corvane_platform/aidl/pw_rpc/channel_id_swapper.h"

#include <utility>

#include "pw_rpc/internal/packet.h"

namespace norrel_modem::corvane_platform {
namespace {

using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

// Room for every field of a packet but its payload.
constexpr size_t kPacketOverhead = 32;

CallKey KeyOf(const Packet& packet) {
  return {packet.service_id(), packet.method_id(), packet.call_id()};
}

bool IsStreamPacket(PacketType type) {
  return type == PacketType::CLIENT_STREAM || type == PacketType::SERVER_STREAM;
}

}  // namespace

size_t CallKeyHash::operator()(const CallKey& key) const {
  uint64_t seed = key.service_id;
  for (uint64_t value : {uint64_t{key.method_id}, uint64_t{key.call_id}}) {
    seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  }
  return static_cast<size_t>(seed);
}

ChannelIdSwapper::ChannelIdSwapper(uint32_t modem_channel_id, uint32_t native_channel_id,
                                   Clock clock)
    : modem_channel_id_(modem_channel_id),
      native_channel_id_(native_channel_id),
      clock_(std::move(clock)) {
  destinations_.max_load_factor(1.0);
  keys_.max_load_factor(1.0);
  for (AidlChannelIdType type : {AidlChannelIdType::kModem0, AidlChannelIdType::kModem1,
                                 AidlChannelIdType::kModem2, AidlChannelIdType::kModem5}) {
    destinations_[static_cast<uint32_t>(type)] = modem_channel_id_;
  }
  for (AidlChannelIdType type :
       {AidlChannelIdType::kNative3, AidlChannelIdType::kNative4, AidlChannelIdType::kNative6}) {
    destinations_[static_cast<uint32_t>(type)] = native_channel_id_;
  }
}

uint32_t ChannelIdSwapper::DestinationOf(AidlChannelIdType type) const {
  return destinations_.at(static_cast<uint32_t>(type));
}

pw::Result<SwappedPacket> ChannelIdSwapper::SwapChannelId(pw::ConstByteSpan packet) {
  pw::Result<Packet> decoded = Packet::FromBuffer(packet);
  if (!decoded.ok()) return decoded.status();
  const ChannelId client = decoded->channel_id();
  pw::Result<AidlChannelIdType> type = GetChannelIdType(client);
  if (!type.ok()) return type.status();
  const uint32_t destination = DestinationOf(*type);

  SwappedPacket swapped;
  swapped.client_channel_id = client;
  swapped.key = KeyOf(*decoded);
  const auto now = clock_();
  {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(swapped.key);
    // A later packet of the pending call (client stream, cancel) from the same channel goes on;
    // anything else would take that call's answer, unless the call has long gone quiet.
    if (it != keys_.end() &&
        (decoded->type() == PacketType::REQUEST || it->second.client_channel_id != client)) {
      if (now - it->second.last_packet < kStaleKeyAge) return pw::Status::AlreadyExists();
      keys_.erase(it);
      it = keys_.end();
    }
    if (it != keys_.end()) {
      swapped.generation = it->second.generation;
      it->second.last_packet = now;
      // A cancelled call gets no answer: its key is free again.
      if (decoded->type() == PacketType::CLIENT_ERROR) keys_.erase(it);
    } else if (decoded->type() != PacketType::CLIENT_ERROR) {
      swapped.generation = next_generation_++;
      keys_.emplace(swapped.key, Pending{client, destination, swapped.generation, now});
    }
  }

  pw::Result<std::vector<std::byte>> bytes = CreatePacketWithNewChannelIdBytes(packet, destination);
  if (!bytes.ok()) return bytes.status();
  swapped.packet = std::move(*bytes);
  return swapped;
}

pw::Result<SwappedPacket> ChannelIdSwapper::RestoreChannelId(pw::ConstByteSpan packet) {
  pw::Result<Packet> decoded = Packet::FromBuffer(packet);
  if (!decoded.ok()) return decoded.status();
  // Requests of the peer itself are never a client's answer.
  if (!decoded->destination_is_client()) return pw::Status::NotFound();

  SwappedPacket restored;
  restored.key = KeyOf(*decoded);
  {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(restored.key);
    if (it == keys_.end() || it->second.destination_channel_id != decoded->channel_id()) {
      return pw::Status::NotFound();
    }
    restored.client_channel_id = it->second.client_channel_id;
    restored.generation = it->second.generation;
    it->second.last_packet = clock_();
  }

  pw::Result<std::vector<std::byte>> bytes =
      CreatePacketWithNewChannelIdBytes(packet, restored.client_channel_id);
  if (!bytes.ok()) return bytes.status();
  restored.packet = std::move(*bytes);

  if (!IsStreamPacket(decoded->type())) ReleaseKey(restored.key, restored.generation);
  return restored;
}

void ChannelIdSwapper::ReleaseKey(const CallKey& key, uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(key);
  if (it != keys_.end() && it->second.generation == generation) keys_.erase(it);
}

void ChannelIdSwapper::ReleaseDestination(uint32_t destination_channel_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(keys_, [destination_channel_id](const auto& entry) {
    return entry.second.destination_channel_id == destination_channel_id;
  });
}

size_t ChannelIdSwapper::pending_keys() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

pw::Result<std::vector<std::byte>> CreatePacketWithNewChannelIdBytes(pw::ConstByteSpan packet,
                                                                     uint32_t new_channel_id) {
  pw::Result<Packet> decoded = Packet::FromBuffer(packet);
  if (!decoded.ok()) return decoded.status();
  decoded->set_channel_id(new_channel_id);
  std::vector<std::byte> buffer(decoded->payload().size() + kPacketOverhead);
  pw::Result<pw::ConstByteSpan> encoded = decoded->Encode(buffer);
  if (!encoded.ok()) return encoded.status();
  buffer.resize(encoded->size());
  return buffer;
}

}  // namespace norrel_modem::corvane_platform
