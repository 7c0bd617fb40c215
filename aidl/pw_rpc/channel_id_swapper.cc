/*
 * Rewrites the channel id of binder clients' pw_rpc packets to the modem or native endpoint's id
 * and back, remembering each outbound call under its (service, method, call id) key in a table
 * guarded by one mutex. SwapChannelId decodes a client packet, picks the destination from its
 * channel id's class, records or refreshes the key through RecordKey and re-encodes the packet.
 * RestoreChannelId finds the key for a peer's answer, re-encodes it with the client's id and drops
 * the key unless it is a stream packet. Each entry carries a generation, so ReleaseKey drops only
 * the recording it names, and a modem epoch and last-packet time, so stale entries can be replaced
 * on a collision or at a bound. GuardModemChannel ties the table to the daemon's own pw_rpc
 * client; the pw_rpc lock is then taken before this mutex.
 */
#include "corvane_platform/aidl/pw_rpc/channel_id_swapper.h"

#include <android-base/logging.h>

#include <algorithm>
#include <string>
#include <utility>

#include "corvane/rate_limit.h"
#include "pw_rpc/internal/packet.h"
#include "pw_status/try.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform {
namespace {

using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

// Room for every field of a packet but its payload.
constexpr size_t kPacketOverhead = 32;

// Channel id is left out: a call's client packet and its answer carry different channel ids but
// the same key.
CallKey KeyOf(const Packet& packet) {
  return {packet.service_id(), packet.method_id(), packet.call_id()};
}

// Stream packets keep the call open, so RestoreChannelId keeps their key pending.
bool IsStreamPacket(PacketType type) {
  return type == PacketType::CLIENT_STREAM || type == PacketType::SERVER_STREAM;
}

}  // namespace

// Folds method id and then call id into the service id, so the same values in another order hash
// differently; on a 32-bit build the result is truncated to size_t.
size_t CallKeyHash::operator()(const CallKey& key) const {
  uint64_t seed = key.service_id;
  for (uint64_t value : {uint64_t{key.method_id}, uint64_t{key.call_id}}) {
    seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  }
  return static_cast<size_t>(seed);
}

// Bounds of zero are raised to one, so max_keys of 0 still admits one pending key.
ChannelIdSwapper::ChannelIdSwapper(uint32_t modem_channel_id, uint32_t native_channel_id,
                                   Clock clock, size_t max_keys, size_t max_keys_per_uid)
    : modem_channel_id_(modem_channel_id),
      native_channel_id_(native_channel_id),
      clock_(std::move(clock)),
      max_keys_(std::max<size_t>(max_keys, 1)),
      max_keys_per_uid_(std::max<size_t>(max_keys_per_uid, 1)) {
  destinations_.max_load_factor(1.0);
  keys_.max_load_factor(1.0);
  // All seven classes get an entry here and the table is never written again, so DestinationOf
  // reads it without the mutex and its at() cannot throw for a type GetChannelIdType returns.
  for (AidlChannelIdType type : {AidlChannelIdType::kModem0, AidlChannelIdType::kModem1,
                                 AidlChannelIdType::kModem2, AidlChannelIdType::kModem5}) {
    destinations_[static_cast<uint32_t>(type)] = modem_channel_id_;
  }
  for (AidlChannelIdType type :
       {AidlChannelIdType::kNative3, AidlChannelIdType::kNative4, AidlChannelIdType::kNative6}) {
    destinations_[static_cast<uint32_t>(type)] = native_channel_id_;
  }
}

void ChannelIdSwapper::GuardModemChannel(pw::rpc::Client& daemon_client, ModemEpoch modem_epoch,
                                         std::chrono::milliseconds stale_key_age) {
  {
    std::lock_guard lock(mutex_);
    modem_epoch_ = std::move(modem_epoch);
    stale_key_age_ = stale_key_age;
  }
  // Asked under the pw_rpc lock, which is always taken before ours.
  daemon_client.SetCallIdInUse(
      [this](uint32_t channel_id, uint32_t service_id, uint32_t method_id, uint32_t call_id) {
        // A call id counts as in use only on the modem channel and only while a client's
        // modem-bound, non-orphaned key holds it; native-bound keys never block the daemon.
        return channel_id == modem_channel_id_ && HoldsModemKey({service_id, method_id, call_id});
      });
  // Published last, so SwapChannelId checks the daemon's open calls only once the epoch source and
  // call-id filter are in place.
  daemon_client_.store(&daemon_client);
}

uint32_t ChannelIdSwapper::DestinationOf(AidlChannelIdType type) const {
  return destinations_.at(static_cast<uint32_t>(type));
}

// Without an epoch source every key is recorded with epoch 0, so none is ever an orphan.
uint64_t ChannelIdSwapper::EpochLocked() const { return modem_epoch_ ? modem_epoch_() : 0; }

// Only modem-bound entries can be orphans: e.g. one recorded at epoch 3 is orphaned as soon as the
// source returns 4, whatever its age.
bool ChannelIdSwapper::IsOrphanLocked(const Pending& pending, uint64_t epoch) const {
  return pending.destination_channel_id == modem_channel_id_ && pending.modem_epoch != epoch;
}

bool ChannelIdSwapper::IsStaleLocked(const Pending& pending,
                                     std::chrono::steady_clock::time_point now,
                                     uint64_t epoch) const {
  // Inclusive: with a 10 s age, an entry last used exactly 10 s ago is already stale.
  return now - pending.last_packet >= stale_key_age_ || IsOrphanLocked(pending, epoch);
}

bool ChannelIdSwapper::HoldsModemKey(const CallKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(key);
  return it != keys_.end() && it->second.destination_channel_id == modem_channel_id_ &&
         !IsOrphanLocked(it->second, EpochLocked());
}

// Decoding and classifying take no lock; a bad packet or channel id records nothing.
pw::Result<SwappedPacket> ChannelIdSwapper::SwapChannelId(pw::ConstByteSpan packet,
                                                          uid_t caller_uid) {
  PW_TRY_ASSIGN(const Packet decoded, Packet::FromBuffer(packet));
  const ChannelId client = decoded.channel_id();
  PW_TRY_ASSIGN(const AidlChannelIdType type, GetChannelIdType(client));
  const uint32_t destination = DestinationOf(type);

  SwappedPacket swapped;
  swapped.client_channel_id = client;
  swapped.key = KeyOf(decoded);
  pw::Result<uint64_t> generation = pw::Status::Unknown();
  pw::rpc::Client* daemon_client = daemon_client_.load();
  // Before GuardModemChannel publishes a client, modem-bound packets are recorded just like native
  // ones, with no check of the daemon's calls.
  if (destination == modem_channel_id_ && daemon_client != nullptr) {
    // The daemon's client chooses its call ids under this lock: the check and the recording below
    // are one step for it.
    std::lock_guard rpc_guard(pw::rpc::internal::rpc_lock());
    if (daemon_client->HasCallLocked(destination, swapped.key.service_id, swapped.key.method_id,
                                     swapped.key.call_id)) {
      return pw::Status::AlreadyExists();
    }
    // RecordKey takes the mutex while the pw_rpc lock is held, the same order in which the call-id
    // callback takes them.
    generation = RecordKey(decoded, client, destination, caller_uid);
  } else {
    generation = RecordKey(decoded, client, destination, caller_uid);
  }
  // On failure this packet's key is not recorded, though stale entries may already have been
  // erased.
  PW_TRY(generation);
  swapped.generation = *generation;

  // Rewritten from the original bytes, which CreatePacketWithNewChannelIdBytes decodes a second
  // time.
  PW_TRY_ASSIGN(swapped.packet, CreatePacketWithNewChannelIdBytes(packet, destination));
  return swapped;
}

pw::Result<uint64_t> ChannelIdSwapper::RecordKey(const Packet& packet, ChannelId client,
                                                 uint32_t destination, uid_t caller_uid) {
  // One limiter for the per-uid refusal and one for the whole-table refusal, each shared by every
  // instance in the process.
  static pw::NoDestructor<corvane::LogRateLimit> full_log(std::chrono::seconds(5));
  static pw::NoDestructor<corvane::LogRateLimit> share_log(std::chrono::seconds(5));
  const CallKey key = KeyOf(packet);
  // The clock is read before the mutex is taken, so it never runs under the lock.
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const uint64_t epoch = EpochLocked();
  auto it = keys_.find(key);
  // A later packet of the pending call (client stream, cancel) from the same channel goes on;
  // anything else would take that call's answer, unless that answer can no longer come.
  if (it != keys_.end() &&
      (packet.type() == PacketType::REQUEST || it->second.client_channel_id != client)) {
    // e.g. with a 10 s age, a REQUEST reusing a key last used 4 s ago is refused, while one last
    // used 12 s ago replaces it.
    if (!IsStaleLocked(it->second, now, epoch)) return pw::Status::AlreadyExists();
    // Erased before the bounds are checked, so the replaced entry frees its place in both counts.
    EraseLocked(it);
    it = keys_.end();
  }
  if (it != keys_.end()) {
    // A continuing packet keeps the first recording's generation, so a ReleaseKey for the original
    // send still matches, and its fresh time keeps a live stream from going stale.
    const uint64_t generation = it->second.generation;
    it->second.last_packet = now;
    // A cancelled call gets no answer: its key is free again.
    if (packet.type() == PacketType::CLIENT_ERROR) EraseLocked(it);
    return generation;
  }
  // A cancel for a key not pending is passed on unrecorded; generations start at 1, so a
  // ReleaseKey with 0 matches no recording.
  if (packet.type() == PacketType::CLIENT_ERROR) return uint64_t{0};
  auto held = keys_per_uid_.find(caller_uid);
  // Checked before the whole-table bound: e.g. with a share of 1024, a uid holding 1024 fresh keys
  // is refused even when the table has room. Only that uid's own stale entries can make room for
  // it.
  if (held != keys_per_uid_.end() && held->second >= max_keys_per_uid_) {
    auto oldest = OldestStaleLocked(now, epoch, caller_uid);
    if (oldest == keys_.end()) {
      if (const std::optional<std::string> end = share_log->DueLineEnd()) {
        LOG(ERROR) << "Route 2 holds " << held->second << " pending calls of uid " << caller_uid
                   << ", its share, none given up on: packet refused" << *end;
      }
      return pw::Status::ResourceExhausted();
    }
    EraseLocked(oldest);
  }
  // The table never exceeds max_keys_, so after an eviction just above this already passes;
  // otherwise the oldest stale entry of any uid is evicted.
  if (keys_.size() >= max_keys_) {
    auto oldest = OldestStaleLocked(now, epoch, std::nullopt);
    if (oldest == keys_.end()) {
      if (const std::optional<std::string> end = full_log->DueLineEnd()) {
        LOG(ERROR) << "Route 2 holds " << keys_.size()
                   << " pending calls, none given up on: packet refused" << *end;
      }
      return pw::Status::ResourceExhausted();
    }
    EraseLocked(oldest);
  }
  const uint64_t generation = next_generation_++;
  // The epoch read now is stored, so a later change of the modem epoch makes this entry an orphan.
  keys_.emplace(key, Pending{client, destination, generation, now, epoch, caller_uid});
  ++keys_per_uid_[caller_uid];
  return generation;
}

// Scans the whole table under the mutex; with equal times the first entry met in hash order is
// kept, since the comparison is strict.
ChannelIdSwapper::Keys::iterator ChannelIdSwapper::OldestStaleLocked(
    std::chrono::steady_clock::time_point now, uint64_t epoch, std::optional<uid_t> of_uid) {
  auto oldest = keys_.end();
  for (auto entry = keys_.begin(); entry != keys_.end(); ++entry) {
    if ((!of_uid || entry->second.caller_uid == *of_uid) &&
        IsStaleLocked(entry->second, now, epoch) &&
        (oldest == keys_.end() || entry->second.last_packet < oldest->second.last_packet)) {
      oldest = entry;
    }
  }
  return oldest;
}

// Every removal goes through here, keeping each uid's count equal to its entries; a count reaching
// 0 is erased, so only uids holding entries appear.
void ChannelIdSwapper::EraseLocked(Keys::iterator entry) {
  auto held = keys_per_uid_.find(entry->second.caller_uid);
  if (held != keys_per_uid_.end() && --held->second == 0) keys_per_uid_.erase(held);
  keys_.erase(entry);
}

pw::Result<SwappedPacket> ChannelIdSwapper::RestoreChannelId(pw::ConstByteSpan packet) {
  PW_TRY_ASSIGN(const Packet decoded, Packet::FromBuffer(packet));
  // Requests of the peer itself are never a client's answer.
  if (!decoded.destination_is_client()) return pw::Status::NotFound();

  SwappedPacket restored;
  restored.key = KeyOf(decoded);
  {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(restored.key);
    // Key and channel must both match: an answer on the native channel for a key sent to the modem
    // is not restored.
    if (it == keys_.end() || it->second.destination_channel_id != decoded.channel_id()) {
      return pw::Status::NotFound();
    }
    // Sent to a modem that has left online since: this answer is a later call's, maybe the
    // daemon's own.
    if (IsOrphanLocked(it->second, EpochLocked())) {
      // Erased at once, so the key is free for the next client request.
      EraseLocked(it);
      return pw::Status::NotFound();
    }
    restored.client_channel_id = it->second.client_channel_id;
    restored.generation = it->second.generation;
    // Each answer counts as activity, so a server stream that keeps answering is not taken over as
    // stale.
    it->second.last_packet = clock_();
  }

  // Encoded outside the mutex; ReleaseKey looks the key up again, and the generation makes that a
  // no-op if another recording replaced it meanwhile.
  PW_TRY_ASSIGN(restored.packet,
                CreatePacketWithNewChannelIdBytes(packet, restored.client_channel_id));

  if (!IsStreamPacket(decoded.type())) ReleaseKey(restored.key, restored.generation);
  return restored;
}

// e.g. a call recorded as generation 7 times out after a new request took the key as generation 9:
// ReleaseKey(key, 7) leaves generation 9 in place.
void ChannelIdSwapper::ReleaseKey(const CallKey& key, uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(key);
  if (it != keys_.end() && it->second.generation == generation) EraseLocked(it);
}

size_t ChannelIdSwapper::pending_keys() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

pw::Result<std::vector<std::byte>> CreatePacketWithNewChannelIdBytes(pw::ConstByteSpan packet,
                                                                     uint32_t new_channel_id) {
  PW_TRY_ASSIGN(Packet decoded, Packet::FromBuffer(packet));
  decoded.set_channel_id(new_channel_id);
  // Sized to the payload plus the fixed overhead; a failed Encode returns its status, and a
  // successful one is shrunk to the bytes written.
  std::vector<std::byte> buffer(decoded.payload().size() + kPacketOverhead);
  PW_TRY_ASSIGN(const pw::ConstByteSpan encoded, decoded.Encode(buffer));
  buffer.resize(encoded.size());
  return buffer;
}

}  // namespace norrel_modem::corvane_platform
