// Objects that cross to other processes: this process's objects handed to peers (the export
// table, counted per holder, each a strong reference while any peer holds it) and its proxies of
// theirs (in each peer's table, with the references received for them).
// Any thread: a call flattening or unflattening a parcel, a reader thread taking a release, the
// thread that notices a peer's death; the export table is under its own mutex, a peer's proxies
// under the peer's.
#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport/peers.h"
#include "wire.h"

namespace binder_internal {

struct RemoteProxy {
  RemoteProxy(std::shared_ptr<Peer> owner, uint64_t object, int32_t object_stability,
              uint32_t received)
      : peer(std::move(owner)), id(object), stability(object_stability), receipts(received) {}

  const std::shared_ptr<Peer> peer;
  const uint64_t id;
  const int32_t stability;
  // References received from the owner, given back when the proxy goes.
  uint32_t receipts PW_GUARDED_BY(peer->mutex);
  pw::sync::Mutex mutex;
  std::string descriptor PW_GUARDED_BY(mutex);

  // The proxy is in the table of the peer whose lock the caller holds, so that lock guards it.
  void AssertListedIn(const Peer& locked) const PW_ASSERT_EXCLUSIVE_LOCK(peer->mutex) {
    assert(peer.get() == &locked);
    (void)locked;
  }
};

class ObjectTable {
 public:
  static ObjectTable& Get();

  // Counts a reference for the peer and returns the object's id, handed out on first use.
  uint64_t ExportTo(AIBinder* node, const std::string& peer) PW_LOCKS_EXCLUDED(mutex_);
  // A new strong reference to the object the id names, if it was handed to the peer.
  AIBinder* ExportedTo(uint64_t id, const std::string& peer) PW_LOCKS_EXCLUDED(mutex_);
  // Counts a reference for the holder that the caller is about to pass the object to.
  bool AcquireFor(uint64_t id, const std::string& caller, const std::string& holder)
      PW_LOCKS_EXCLUDED(mutex_);
  // Gives back one such reference, for a message the caller could not send.
  bool ReleaseFor(uint64_t id, const std::string& caller, const std::string& holder)
      PW_LOCKS_EXCLUDED(mutex_);
  void Release(uint64_t id, const std::string& peer, uint32_t count) PW_LOCKS_EXCLUDED(mutex_);
  // The peer died: every reference it held goes.
  void DropPeerRefs(const std::string& peer) PW_LOCKS_EXCLUDED(mutex_);

 private:
  friend class pw::NoDestructor<ObjectTable>;
  ObjectTable() = default;

  struct Export {
    AIBinder* node = nullptr;              // a strong reference while any peer holds the object
    std::map<std::string, uint32_t> refs;  // peer endpoint -> references handed to it
    // (caller, holder) -> references the caller had counted for the holder: what the caller may
    // give back for a message it could not send.
    std::map<std::pair<std::string, std::string>, uint32_t> lent;
  };

  pw::sync::Mutex mutex_;
  std::unordered_map<const AIBinder*, uint64_t> export_ids_ PW_GUARDED_BY(mutex_);
  std::unordered_map<uint64_t, Export> exports_ PW_GUARDED_BY(mutex_);
  uint64_t next_object_ PW_GUARDED_BY(mutex_) = 1;
};

// This process's proxy of the peer's object (a new strong reference); receipt: the message
// carried a reference counted for this process, which the proxy gives back when it goes.
AIBinder* ProxyFor(const std::shared_ptr<Peer>& peer, uint64_t id, int32_t stability, bool receipt)
    PW_LOCKS_EXCLUDED(peer->mutex);

// A message this process will not read, from object `from` on: the references it carries for
// this process go back to their owners.
void ReleaseUnread(const binder_wire::Parcel& parcel, const std::shared_ptr<Peer>& sender,
                   size_t from = 0);
// A message that was not sent: the references taken for the receiver when its objects, the
// first `count` of the parcel's, were flattened go back.
void ReleaseUnsent(const AParcel& parcel, const binder_wire::Parcel& flat, Peer& receiver,
                   size_t count);

}  // namespace binder_internal
