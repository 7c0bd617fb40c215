/*
 * Converts parcels between this process's AParcel and the wire form. Flatten copies the bytes and
 * describes each object from the receiver's side: one of ours exported to the peer, the peer's own
 * object, or a third party's object lent to the receiver through its owner. Unflatten reverses
 * this into proxies or exported local nodes. On failure either direction gives back the references
 * it already took.
 */
#include "transport/flatten.h"

#include <android/binder_parcel.h>

#include <cstring>

#include "transport/call.h"
#include "transport/objects.h"

namespace binder_internal {

binder_status_t Flatten(const AParcel& parcel, Peer& peer, binder_wire::Parcel* out) {
  // Oversized parcels are refused before any object is exported.
  if (parcel.data.size() > binder_wire::kMaxParcelBytes) return STATUS_FAILED_TRANSACTION;
  out->data = parcel.data;
  out->objects.reserve(parcel.objects.size());
  auto fail = [&](binder_status_t status) {
    // Receives the count of objects converted so far, so only what was taken is given back.
    ReleaseUnsent(parcel, *out, peer, out->objects.size());
    return status;
  };
  for (const auto& [offset, binder] : parcel.objects) {
    binder_wire::Object object;
    object.offset = static_cast<uint32_t>(offset);
    // The sender's addresses stay with the sender.
    uint64_t marker = 1;
    // Written into out's copy, so the caller's parcel keeps its bytes.
    std::memcpy(out->data.data() + offset + 8, &marker, sizeof(marker));
    if (binder->kind == AIBinder::Kind::kLocal) {
      // Only a local object of the host process can be exported; one owned by another simulated
      // process is refused.
      if (binder->owner_id != &HostProcessRef()) return fail(STATUS_INVALID_OPERATION);
      object.kind = binder_wire::ObjectKind::kSenderObject;
      object.id = ObjectTable::Get().ExportTo(binder, peer.name);
      object.stability = binder->stability.load();
    } else if (binder->kind == AIBinder::Kind::kRemote) {
      const RemoteProxy& remote = *binder->remote;
      object.id = remote.id;
      object.stability = remote.stability;
      // A proxy for the receiver's own object goes back as that peer's id; any other proxy names
      // its owner's endpoint, and LendTo has the owner count the receiver before the frame is
      // sent.
      if (remote.peer.get() == &peer) {
        object.kind = binder_wire::ObjectKind::kReceiverObject;
      } else {
        object.kind = binder_wire::ObjectKind::kThirdParty;
        object.endpoint = remote.peer->name;
        binder_status_t acquired = LendTo(binder, peer.name, binder_wire::kAcquireForCode);
        if (acquired != STATUS_OK) return fail(acquired);
      }
    } else {
      return fail(STATUS_INVALID_OPERATION);  // a simulated process's object stays in this program
    }
    out->objects.push_back(std::move(object));
  }
  return STATUS_OK;
}

std::unique_ptr<AParcel> Unflatten(const binder_wire::Parcel& in,
                                   const std::shared_ptr<Peer>& peer) {
  auto parcel = std::make_unique<AParcel>();
  parcel->data = in.data;
  for (size_t i = 0; i < in.objects.size(); ++i) {
    const binder_wire::Object& object = in.objects[i];
    AIBinder* binder = nullptr;
    switch (object.kind) {
      case binder_wire::ObjectKind::kSenderObject:
        // The sender's own object becomes a proxy for that peer.
        binder = ProxyFor(peer, object.id, object.stability, true);
        break;
      case binder_wire::ObjectKind::kReceiverObject:
        // Only an object this process handed to that peer.
        binder = ObjectTable::Get().ExportedTo(object.id, peer->name);
        break;
      case binder_wire::ObjectKind::kThirdParty: {
        Peers& peers = Peers::Get();
        // A third party naming this process or the sender itself is rejected, leaving binder null.
        if (object.endpoint == peers.EndpointName() || object.endpoint == peer->name) break;
        // The sender had the owner count this process's reference before sending it.
        std::shared_ptr<Peer> owner = peers.PeerFor(object.endpoint);
        binder = ProxyFor(owner, object.id, object.stability, true);
        break;
      }
    }
    if (binder == nullptr) {
      // The objects read so far are released with the parcel; the rest were never taken.
      ReleaseUnread(in, peer, i + 1);
      return nullptr;
    }
    parcel->objects.emplace(object.offset, binder);
  }
  return parcel;
}

// The allocator refuses a length of 0 or less; the length counts the terminator, so a non-empty
// result ends with it.
std::string ReadTerminatedString(const AParcel* parcel, bool* ok) {
  std::string text;
  *ok = AParcel_readString(parcel, &text,
                           [](void* data, int32_t length, char** buffer) {
                             if (length <= 0) return false;
                             auto* out = static_cast<std::string*>(data);
                             out->resize(static_cast<size_t>(length));
                             *buffer = out->data();
                             return true;
                           }) == STATUS_OK &&
        !text.empty();
  if (*ok) text.pop_back();  // the terminator
  return text;
}

std::vector<uint8_t> StringParcel(const std::string& text) {
  AParcel parcel;
  AParcel_writeString(&parcel, text.data(), static_cast<int32_t>(text.size()));
  // Only the bytes are returned; a string parcel has no objects.
  return std::move(parcel.data);
}

}  // namespace binder_internal
