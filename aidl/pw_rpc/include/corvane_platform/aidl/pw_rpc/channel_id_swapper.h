#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "corvane_platform/aidl/pw_rpc/channel_ids.h"
#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/packet.h"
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

// Pending keys at most: clients could otherwise plant keys until memory runs out.
inline constexpr size_t kMaxPendingKeys = 4096;
// Pending keys of one caller uid at most, so one caller cannot take every place.
inline constexpr size_t kMaxPendingKeysPerUid = 1024;

// Replaces a client's channel id with its destination's and remembers the client's id under the
// call key, so the answer can be given back the client's id.
class ChannelIdSwapper {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How many times the modem has left online; a modem-bound key recorded before the last time
  // will never be answered.
  using ModemEpoch = std::function<uint64_t()>;

  ChannelIdSwapper(uint32_t modem_channel_id, uint32_t native_channel_id,
                   Clock clock = &std::chrono::steady_clock::now, size_t max_keys = kMaxPendingKeys,
                   size_t max_keys_per_uid = kMaxPendingKeysPerUid);

  // Client keys and the daemon's own calls share the modem's channel: from now on a client packet
  // with the key of a call `daemon_client` has open there is refused, and `daemon_client` skips
  // the call ids of pending modem-bound keys. Set once, before clients are served.
  // `stale_key_age` replaces kStaleKeyAge (tests of a whole program lengthen it).
  void GuardModemChannel(pw::rpc::Client& daemon_client, ModemEpoch modem_epoch,
                         std::chrono::milliseconds stale_key_age = kStaleKeyAge)
      PW_LOCKS_EXCLUDED(mutex_);

  // DATA_LOSS for bytes that are not a packet; INVALID_ARGUMENT for a channel id outside the
  // client plan. A request whose key is still pending, or a later packet of that call from another
  // channel, is refused with ALREADY_EXISTS: it would take the pending call's answer; so is any
  // packet with the key of a call the daemon itself has open on the modem's channel. An entry
  // idle for kStaleKeyAge, or sent to a modem that has left online since, is replaced instead. A
  // cancel (CLIENT_ERROR) frees its call's key, since no answer follows it. A new key beyond the
  // bound of its caller's uid replaces the oldest such entry of that uid, one beyond the bound in
  // all the oldest such entry of any; otherwise it is refused with RESOURCE_EXHAUSTED.
  pw::Result<SwappedPacket> SwapChannelId(pw::ConstByteSpan packet, uid_t caller_uid = 0)
      PW_LOCKS_EXCLUDED(mutex_);

  // NOT_FOUND unless the packet is an answer (a server-to-client packet) on the channel its call
  // was sent to, for a key that is pending. The key is forgotten unless the packet is a stream
  // packet.
  pw::Result<SwappedPacket> RestoreChannelId(pw::ConstByteSpan packet) PW_LOCKS_EXCLUDED(mutex_);

  // Forgets the key if it is still the recording `generation` made (a call that timed out or
  // could not be sent).
  void ReleaseKey(const CallKey& key, uint64_t generation) PW_LOCKS_EXCLUDED(mutex_);

  size_t pending_keys() const PW_LOCKS_EXCLUDED(mutex_);

 private:
  struct Pending {
    ChannelId client_channel_id;
    uint32_t destination_channel_id;
    uint64_t generation;
    std::chrono::steady_clock::time_point last_packet;
    uint64_t modem_epoch;
    uid_t caller_uid;
  };
  using Keys = std::unordered_map<CallKey, Pending, CallKeyHash>;

  uint32_t DestinationOf(AidlChannelIdType type) const;
  // Records the client packet's key (see SwapChannelId); the generation of the recording.
  pw::Result<uint64_t> RecordKey(const pw::rpc::internal::Packet& packet, ChannelId client,
                                 uint32_t destination, uid_t caller_uid);
  // The stale entry (see IsStaleLocked) whose last packet is the oldest, of one uid or of any;
  // keys_.end() when there is none.
  Keys::iterator OldestStaleLocked(std::chrono::steady_clock::time_point now, uint64_t epoch,
                                   std::optional<uid_t> of_uid) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void EraseLocked(Keys::iterator entry) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether the answer to this entry's call can no longer come, or its client gave up on it.
  bool IsStaleLocked(const Pending& pending, std::chrono::steady_clock::time_point now,
                     uint64_t epoch) const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether the modem that would answer this entry has left online since it was recorded.
  bool IsOrphanLocked(const Pending& pending, uint64_t epoch) const
      PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  uint64_t EpochLocked() const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether a modem-bound call of a client holds this key (asked by the daemon's own client).
  bool HoldsModemKey(const CallKey& key) const;

  const uint32_t modem_channel_id_;
  const uint32_t native_channel_id_;
  std::unordered_map<uint32_t, uint32_t> destinations_;  // by AidlChannelIdType, fixed
  const Clock clock_;
  const size_t max_keys_;
  const size_t max_keys_per_uid_;
  std::atomic<pw::rpc::Client*> daemon_client_{nullptr};
  mutable pw::sync::Mutex mutex_;
  ModemEpoch modem_epoch_ PW_GUARDED_BY(mutex_);
  std::chrono::milliseconds stale_key_age_ PW_GUARDED_BY(mutex_) = kStaleKeyAge;
  Keys keys_ PW_GUARDED_BY(mutex_);
  std::unordered_map<uid_t, size_t> keys_per_uid_ PW_GUARDED_BY(mutex_);
  uint64_t next_generation_ PW_GUARDED_BY(mutex_) = 1;
};

// The packet with another channel id; every other field keeps its value.
pw::Result<std::vector<std::byte>> CreatePacketWithNewChannelIdBytes(pw::ConstByteSpan packet,
                                                                     uint32_t new_channel_id);

}  // namespace norrel_modem::corvane_platform
