// Parcels on the wire: their bytes and a table of the objects in them, each named so the
// receiver can find it (an object of the sender, of the receiver, or of a third process). Runs on
// the thread sending or reading the message; the references it takes and gives go through the
// object table.
#pragma once

#include <android/binder_status.h>

#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "transport/peers.h"
#include "wire.h"

namespace binder_internal {

// The parcel as the peer will read it. Each object is counted for the peer before it is sent; on
// failure the counts taken so far are given back.
binder_status_t Flatten(const AParcel& parcel, Peer& peer, binder_wire::Parcel* out);
// The parcel the peer sent, its objects as this process sees them; null for an object the peer
// may not name, and the references the rest carried go back.
std::unique_ptr<AParcel> Unflatten(const binder_wire::Parcel& in,
                                   const std::shared_ptr<Peer>& peer);

// A string written with its terminator, as the transport's own calls carry names.
std::string ReadTerminatedString(const AParcel* parcel, bool* ok);
// A parcel holding only the string.
std::vector<uint8_t> StringParcel(const std::string& text);

}  // namespace binder_internal
