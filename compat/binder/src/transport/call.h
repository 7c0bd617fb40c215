// Calls from this process to objects of other processes, and the wait for their replies. One-way
// calls go on the peer's main connection, so they keep their order. A two-way call goes on the
// calling thread's own channel to the peer (or, inside a call it serves from that peer, on that
// call's channel), and the thread reads the reply itself, running the calls that come back to it
// meanwhile. Runs on the calling thread; its channels are its own.
#pragma once

#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "transport/connection.h"
#include "transport/peers.h"
#include "wire.h"

namespace binder_internal {

// A new channel to the socket file in the folder (a peer's endpoint, or a service link when
// peer is null) from this thread. *error, when given, is the connect's errno when it failed.
std::shared_ptr<Conn> OpenChannel(const char* dir, const std::string& file,
                                  std::shared_ptr<Peer> peer, int* error = nullptr);
// The channel for this thread's two-way calls to the peer: the one of a call it serves from the
// peer, else its own, opened on first use and closed when the thread ends.
std::shared_ptr<Conn> ChannelFor(const std::shared_ptr<Peer>& peer);
// Sends the call and waits on the channel for its reply. *unsent, when given, tells whether the
// call never left. With a deadline, a reply not in by then fails the call with
// STATUS_FAILED_TRANSACTION and the channel is closed (a late reply would have no place on it).
binder_status_t CallOnChannel(
    const std::shared_ptr<Conn>& conn, binder_wire::Message& message,
    std::unique_ptr<AParcel>* reply, bool* unsent = nullptr,
    std::optional<FrameReader::Clock::time_point> deadline = std::nullopt);
// A call the owner answers itself (interface, ping, acquire-for, release-for) to the proxy's
// object. The owner's transport answers it at once, without running any of its code, so it is
// bounded by the stall time-out: a peer that leaves it unanswered holds no thread of this one.
binder_status_t TransportCall(AIBinder* proxy, uint32_t code, std::unique_ptr<AParcel>* reply,
                              std::vector<uint8_t> data = {});
// Has the owner of the proxy's object count a reference for the holder, or give one back.
binder_status_t LendTo(AIBinder* proxy, const std::string& holder, uint32_t code);

}  // namespace binder_internal
