#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "corvane_platform/aidl/pw_rpc/channel_ids.h"
#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform {

// A pw_rpc call as both ends see it: (service id, method id, call id).
struct CallKey {
  uint32_t service_id = 0;
  uint32_t method_id = 0;
  uint32_t call_id = 0;

  bool operator==(const CallKey&) const = default;
};

struct CallKeyHash {
  size_t operator()(const CallKey& key) const;
};

// A client packet re-addressed to its destination, or a peer's packet re-addressed to its client.
struct SwappedPacket {
  std::vector<std::byte> packet;
  ChannelId client_channel_id = 0;
  CallKey key;
  // Tells this recording of the key from any later one (see ReleaseKey).
  uint64_t generation = 0;
};

// A pending key whose last packet is older than this may be taken over by a colliding request: its
// client gave up on it long ago, and a live stream sends more often.
inline constexpr std::chrono::seconds kStaleKeyAge{10};

// Replaces a client's channel id with its destination's and remembers the client's id under the
// call key, so the answer can be given back the client's id.
class ChannelIdSwapper {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ChannelIdSwapper(uint32_t modem_channel_id, uint32_t native_channel_id,
                   Clock clock = &std::chrono::steady_clock::now);

  // DATA_LOSS for bytes that are not a packet; INVALID_ARGUMENT for a channel id outside the
  // client plan. A request whose key is still pending, or a later packet of that call from another
  // channel, is refused with ALREADY_EXISTS: it would take the pending call's answer. An entry
  // idle for kStaleKeyAge is replaced instead. A cancel (CLIENT_ERROR) frees its call's key, since
  // no answer follows it.
  pw::Result<SwappedPacket> SwapChannelId(pw::ConstByteSpan packet);

  // NOT_FOUND unless the packet is an answer (a server-to-client packet) on the channel its call
  // was sent to, for a key that is pending. The key is forgotten unless the packet is a stream
  // packet.
  pw::Result<SwappedPacket> RestoreChannelId(pw::ConstByteSpan packet);

  // Forgets the key if it is still the recording `generation` made (a call that timed out or
  // could not be sent).
  void ReleaseKey(const CallKey& key, uint64_t generation);

  // Forgets every key of calls sent to that destination, which will answer none of them.
  void ReleaseDestination(uint32_t destination_channel_id);

  size_t pending_keys() const;

 private:
  struct Pending {
    ChannelId client_channel_id;
    uint32_t destination_channel_id;
    uint64_t generation;
    std::chrono::steady_clock::time_point last_packet;
  };

  uint32_t DestinationOf(AidlChannelIdType type) const;

  const uint32_t modem_channel_id_;
  const uint32_t native_channel_id_;
  std::unordered_map<uint32_t, uint32_t> destinations_;  // by AidlChannelIdType, fixed
  const Clock clock_;
  mutable pw::sync::Mutex mutex_;
  std::unordered_map<CallKey, Pending, CallKeyHash> keys_ PW_GUARDED_BY(mutex_);
  uint64_t next_generation_ PW_GUARDED_BY(mutex_) = 1;
};

// The packet with another channel id; every other field keeps its value.
pw::Result<std::vector<std::byte>> CreatePacketWithNewChannelIdBytes(pw::ConstByteSpan packet,
                                                                     uint32_t new_channel_id);

}  // namespace norrel_modem::corvane_platform
