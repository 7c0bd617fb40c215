/*
 * Counts this process's objects held by each peer and keeps its proxies of peers' objects.
 * ExportTo gives an object an id and takes a strong reference on first export. Release, ReleaseFor
 * and DropPeerRefs count references down and drop that strong reference once no peer holds any.
 * ProxyFor reuses a live proxy or makes one, held weakly in the peer's table, and
 * ReleaseRemoteProxy removes it and sends its receipts back. ReleaseUnread and ReleaseUnsent give
 * back the references of messages not read or not sent.
 */
#include "transport/objects.h"

#include <android/binder_ibinder.h>

#include <mutex>
#include <vector>

#include "pw_toolchain/no_destructor.h"
#include "transport.h"
#include "transport/call.h"

namespace binder_internal {

using binder_wire::Message;
using binder_wire::Type;

namespace {

// Gives the owner back references to its object, on its main connection.
void SendRelease(Peer& owner, uint64_t id, uint32_t count) {
  // Primary may wait briefly for a main connection; with none, or a dead peer, no release is sent.
  std::shared_ptr<Conn> conn = owner.Primary();
  if (conn == nullptr) return;
  Message release;
  release.type = Type::kRelease;
  release.object = id;
  release.count = count;
  Send(conn, release);
}

}  // namespace

ObjectTable& ObjectTable::Get() {
  // Lives as long as the program, like the threads that release through it.
  static pw::NoDestructor<ObjectTable> table;
  return *table;
}

uint64_t ObjectTable::ExportTo(AIBinder* node, const std::string& peer) {
  std::lock_guard lock(mutex_);
  // Only the first export inserts; ids start at 1, so the first node exported to "p" gets id 1
  // with refs {p:1}, and exporting it to "p" again gives id 1 with refs {p:2}.
  auto [it, added] = export_ids_.try_emplace(node, 0);
  if (added) {
    it->second = next_object_++;
    IncStrong(node);
    exports_[it->second].node = node;
  }
  ++exports_[it->second].refs[peer];
  return it->second;
}

AIBinder* ObjectTable::ExportedTo(uint64_t id, const std::string& peer) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end() || it->second.refs.count(peer) == 0) return nullptr;
  IncStrong(it->second.node);
  return it->second.node;
}

bool ObjectTable::AcquireFor(uint64_t id, const std::string& caller, const std::string& holder) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return false;
  ++it->second.refs[holder];
  // Recording the pair lets ReleaseFor give back only references this caller counted for this
  // holder.
  ++it->second.lent[{caller, holder}];
  return true;
}

bool ObjectTable::ReleaseFor(uint64_t id, const std::string& caller, const std::string& holder) {
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return false;
    auto lent = it->second.lent.find({caller, holder});
    if (lent == it->second.lent.end()) return false;
    if (--lent->second == 0) it->second.lent.erase(lent);
  }
  // Called after the lock is dropped, since Release takes mutex_ itself.
  Release(id, holder, 1);
  return true;
}

void ObjectTable::Release(uint64_t id, const std::string& peer, uint32_t count) {
  AIBinder* dropped = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;
    auto ref = it->second.refs.find(peer);
    if (ref == it->second.refs.end()) return;
    // A count below the held number only subtracts (3 held, count 1 leaves 2); otherwise the
    // peer's entry goes (2 held, count 5 removes it).
    if (ref->second > count) {
      ref->second -= count;
      return;
    }
    it->second.refs.erase(ref);
    if (!it->second.refs.empty()) return;
    dropped = it->second.node;
    export_ids_.erase(dropped);
    exports_.erase(it);
  }
  // The table's strong reference ends outside mutex_, so whatever it runs is not under the lock.
  DecStrong(dropped);
}

void ObjectTable::DropPeerRefs(const std::string& peer) {
  std::vector<AIBinder*> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = exports_.begin(); it != exports_.end();) {
      it->second.refs.erase(peer);
      // Lent entries naming the dead peer as caller or as holder go too.
      std::erase_if(it->second.lent, [&](const auto& entry) {
        return entry.first.first == peer || entry.first.second == peer;
      });
      if (it->second.refs.empty()) {
        dropped.push_back(it->second.node);
        export_ids_.erase(it->second.node);
        it = exports_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (AIBinder* node : dropped) DecStrong(node);
}

AIBinder* ProxyFor(const std::shared_ptr<Peer>& peer, uint64_t id, int32_t stability,
                   bool receipt) {
  std::lock_guard lock(peer->mutex);
  auto it = peer->proxies.find(id);
  if (it != peer->proxies.end()) {
    // This fails when the proxy's last strong reference is already going; that proxy is unlisted
    // and a new one is made.
    if (AttemptIncStrong(it->second)) {
      RemoteProxy& remote = *it->second->remote;
      remote.AssertListedIn(*peer);
      if (receipt) ++remote.receipts;
      return it->second;
    }
    // Its last strong reference is going; it gives back its own receipts.
    AIBinder* stale = it->second;
    peer->proxies.erase(it);
    DecWeak(stale);
  }
  auto* proxy = new AIBinder(AIBinder::Kind::kRemote);
  proxy->remote = std::make_shared<RemoteProxy>(peer, id, stability, receipt ? 1 : 0);
  IncWeak(proxy);  // the table's reference
  peer->proxies.emplace(id, proxy);
  return proxy;
}

void ReleaseUnread(const binder_wire::Parcel& parcel, const std::shared_ptr<Peer>& sender,
                   size_t from) {
  Peers& peers = Peers::Get();
  const std::string self = peers.EndpointName();
  for (size_t i = from; i < parcel.objects.size(); ++i) {
    const binder_wire::Object& object = parcel.objects[i];
    std::shared_ptr<Peer> owner;
    if (object.kind == binder_wire::ObjectKind::kSenderObject) {
      owner = sender;
    } else if (object.kind == binder_wire::ObjectKind::kThirdParty &&
               binder_wire::ValidEndpoint(object.endpoint) && object.endpoint != self &&
               object.endpoint != sender->name) {
      owner = peers.PeerFor(object.endpoint);
    }
    if (owner != nullptr) SendRelease(*owner, object.id, 1);
  }
}

void ReleaseUnsent(const AParcel& parcel, const binder_wire::Parcel& flat, Peer& receiver,
                   size_t count) {
  auto binder = parcel.objects.begin();
  // The iterator over parcel.objects moves in step with flat.objects, so each flattened entry is
  // matched with the binder it came from.
  for (size_t i = 0; i < count && i < flat.objects.size(); ++i, ++binder) {
    const binder_wire::Object& object = flat.objects[i];
    if (object.kind == binder_wire::ObjectKind::kSenderObject) {
      ObjectTable::Get().Release(object.id, receiver.name, 1);
    } else if (object.kind == binder_wire::ObjectKind::kThirdParty) {
      LendTo(binder->second, receiver.name, binder_wire::kReleaseForCode);
    }
  }
}

bool RemoteAlive(const AIBinder* proxy) { return !proxy->remote->peer->Dead(); }

int32_t RemoteStability(const AIBinder* proxy) { return proxy->remote->stability; }

void ReleaseRemoteProxy(AIBinder* proxy) {
  RemoteProxy& remote = *proxy->remote;
  Peer& peer = *remote.peer;
  uint32_t receipts = 0;
  bool listed = false;
  {
    std::lock_guard lock(remote.peer->mutex);
    auto it = remote.peer->proxies.find(remote.id);
    // Only removed if the table still lists this proxy; ProxyFor may already have replaced a stale
    // one.
    if (it != remote.peer->proxies.end() && it->second == proxy) {
      remote.peer->proxies.erase(it);
      listed = true;
    }
    receipts = std::exchange(remote.receipts, 0);
  }
  if (listed) DecWeak(proxy);
  // Sent after the peer's lock is dropped, as SendRelease may wait in Primary, which takes that
  // lock.
  if (receipts != 0) SendRelease(peer, remote.id, receipts);
}

}  // namespace binder_internal
