// Calls from other processes: checked, answered by the transport itself or run on this process's
// objects, and their outcomes sent back. Where a two-way call runs depends on who read it (see
// ReadBy): the pool, the thread serving the channel, or a thread of this process waiting in the
// same chain of calls, found in the thread table.
// Runs on the thread that read the call; the thread table is under its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport/connection.h"
#include "transport/frames.h"
#include "transport/peers.h"
#include "wire.h"

namespace binder_internal {

void HandleTransaction(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer,
                       binder_wire::Message& message, ReadBy read_by);

// The channel of the innermost call this thread serves from the peer, or null: a call this
// thread makes to that peer goes back on it, to the thread waiting there.
std::shared_ptr<Conn> ServedChannelTo(const std::shared_ptr<Peer>& peer);

// Threads of this process that other processes may name in a chain of calls, by token.
class ThreadTable {
 public:
  static ThreadTable& Get();
  void Register(const std::shared_ptr<ThreadState>& thread) PW_LOCKS_EXCLUDED(mutex_);
  std::shared_ptr<ThreadState> Find(uint64_t token) PW_LOCKS_EXCLUDED(mutex_);

 private:
  friend class pw::NoDestructor<ThreadTable>;
  ThreadTable() = default;
  pw::sync::Mutex mutex_;
  std::unordered_map<uint64_t, std::weak_ptr<ThreadState>> threads_ PW_GUARDED_BY(mutex_);
};

}  // namespace binder_internal
