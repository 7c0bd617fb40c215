// Client packets through the channel-id swapper, and peers' packets back.
#include <android-base/logging.h>

#include <cstddef>
#include <cstdint>

#include "corvane_platform/aidl/pw_rpc/channel_id_swapper.h"
#include "pw_rpc/internal/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, dropping all logging below FATAL.
  static bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  using norrel_modem::corvane_platform::ChannelIdSwapper;
  using pw::rpc::internal::Packet;
  using pw::rpc::internal::PacketType;

  // A fresh swapper for each input, so no state carries over from one input to the next.
  ChannelIdSwapper swapper(132, 16);
  const pw::ConstByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)swapper.RestoreChannelId(bytes);
  auto swapped = swapper.SwapChannelId(bytes);
  if (!swapped.ok()) return 0;

  // The peer's answer to the swapped packet comes back to the client's channel.
  auto sent = Packet::FromBuffer(swapped->packet);
  // Every packet the swapper emits must decode again.
  if (!sent.ok()) __builtin_trap();
  Packet answer = *sent;
  answer.set_type(PacketType::RESPONSE);
  std::vector<std::byte> buffer(answer.EncodedSize());
  auto encoded = answer.Encode(buffer);
  if (!encoded.ok()) __builtin_trap();
  auto restored = swapper.RestoreChannelId(*encoded);
  // Client-error packets are not required to restore.
  if (sent->type() == PacketType::CLIENT_ERROR) return 0;
  // A response to the swapped packet must come back on the original client channel, both in the
  // result and in the packet's own channel field.
  if (!restored.ok() || restored->client_channel_id != swapped->client_channel_id) {
    __builtin_trap();
  }
  auto back = Packet::FromBuffer(restored->packet);
  if (!back.ok() || back->channel_id() != swapped->client_channel_id) __builtin_trap();
  return 0;
}
