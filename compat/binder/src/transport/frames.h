// What each frame type does, by who reads the connection it arrives on: the one place a frame
// type is given its meaning. Runs on the thread reading the connection, which alone touches the
// Inbound it is given.
#pragma once

#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "internal.h"
#include "transport/connection.h"
#include "transport/peers.h"
#include "wire.h"

namespace binder_internal {

// Who reads a connection, and so where an incoming two-way call runs.
enum class ReadBy {
  // A main connection's reader thread: calls of both kinds (two-way ones run on the pool),
  // releases, goodbye.
  kReader,
  // The thread serving a channel: two-way calls, run on this thread when the pool has room.
  kServingThread,
  // The thread waiting on a channel for its own call: the reply, and two-way calls back into it,
  // which run on it.
  kWaitingThread,
};

// A connection as the thread reading it sees it.
struct Inbound {
  Inbound(std::shared_ptr<Conn> connection, std::shared_ptr<Peer> known, ReadBy reader)
      : conn(std::move(connection)), peer(std::move(known)), read_by(reader) {}

  const std::shared_ptr<Conn> conn;
  // Null until the greeting names it, when the connection was not opened to a known peer.
  std::shared_ptr<Peer> peer;
  ReadBy read_by;
  // kWaitingThread: the call waited on, and its outcome once answered.
  uint64_t awaited = 0;
  binder_status_t status = STATUS_OK;
  std::unique_ptr<AParcel> reply;
};

enum class Next {
  kMore,      // read on
  kAnswered,  // the awaited reply came: in.status and in.reply hold it
  kEnd,       // the connection ends: closed by a goodbye, or a frame with no place here
};

Next OnFrame(Inbound& in, binder_wire::Message& message);

}  // namespace binder_internal
