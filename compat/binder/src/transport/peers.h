// This process's endpoint and the processes at the other end of its connections.
//
// Owns the endpoint (a listening socket per root served, each with an accept thread), the table
// of peers by endpoint name, and the reader thread of each main connection, which reads frames
// until the connection ends and then, unless the peer said goodbye, declares the peer dead.
// Any thread looks peers up or connects to them; a peer's fields are under its own mutex.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport/connection.h"
#include "wire.h"

namespace binder_internal {

// A real process at the other end of one or more connections.
struct Peer {
  Peer(std::string endpoint_name, pid_t p, uid_t u)
      : name(std::move(endpoint_name)), pid(p), uid(u) {}
  const std::string name;
  const pid_t pid;
  const uid_t uid;

  pw::sync::Mutex mutex;
  bool dead PW_GUARDED_BY(mutex) = false;
  std::vector<std::shared_ptr<Conn>> conns PW_GUARDED_BY(mutex);
  // Told when a main connection joins conns or the peer dies.
  pw::sync::ConditionVariable greeted;
  // Object id -> this process's proxy of it (a weak reference).
  std::unordered_map<uint64_t, AIBinder*> proxies PW_GUARDED_BY(mutex);

  // The connection calls to this peer go on, so one-way calls keep their order. A peer met first
  // on one of its channels has its main connection on the way (a process connects before it opens
  // a channel) but read by another thread: waited for, a little.
  std::shared_ptr<Conn> Primary() PW_LOCKS_EXCLUDED(mutex);
  bool Dead() PW_LOCKS_EXCLUDED(mutex);
};

class Peers {
 public:
  static Peers& Get();

  // This process's endpoint below the current root, made on first use. Only a process that
  // registers a service makes the folders; others bind only in a folder that exists.
  bool EnsureEndpoint(std::string* name, bool make_folders = false) PW_LOCKS_EXCLUDED(mutex_);
  std::string EndpointName() PW_LOCKS_EXCLUDED(mutex_);

  // The peer, connected to unless it is known already; a peer that cannot be reached is dead,
  // unless refused_is_dead is false and only the access rights keep this process out.
  std::shared_ptr<Peer> PeerFor(const std::string& endpoint, bool refused_is_dead = true)
      PW_LOCKS_EXCLUDED(mutex_);
  // The peer the first frame of an accepted connection names, checked against the kernel's word;
  // null to drop the connection.
  std::shared_ptr<Peer> Greet(const std::shared_ptr<Conn>& conn, const binder_wire::Message& first)
      PW_LOCKS_EXCLUDED(mutex_);
  // The hello that answers a channel this process opened; *peer is filled in when the channel
  // went to a service link. False when the hello does not name the process at the other end.
  bool GreetOpened(Conn& conn, const binder_wire::Message& hello, std::shared_ptr<Peer>* peer)
      PW_LOCKS_EXCLUDED(mutex_);
  void PeerDied(const std::shared_ptr<Peer>& peer) PW_LOCKS_EXCLUDED(mutex_);

 private:
  friend class pw::NoDestructor<Peers>;
  Peers() = default;

  std::shared_ptr<Conn> Connect(const std::string& device_dir, const std::string& file,
                                std::shared_ptr<Peer> expected, int* error);
  // Starts the connection's reader thread; false when no thread could be started (the connection
  // is closed). `accepted_at`, for an accepted connection: when; it holds one of the places of
  // connections waiting for their greeting, and its credentials are read.
  bool StartConn(const std::shared_ptr<Conn>& conn, std::shared_ptr<Peer> expected,
                 std::optional<FrameReader::Clock::time_point> accepted_at);
  void Accept(const std::shared_ptr<android::base::unique_fd>& listener);
  void Reader(const std::shared_ptr<Conn>& conn,
              std::optional<FrameReader::Clock::time_point> accepted_at);
  // Connections that never greet must not hold threads without end: they are bounded, the accept
  // thread waits for a place, and no uid holds more than its share of them.
  void WaitForGreetingPlace() PW_LOCKS_EXCLUDED(greeting_mutex_);
  // False when the uid holds its whole share.
  bool TakeGreetingPlace(uid_t uid) PW_LOCKS_EXCLUDED(greeting_mutex_);
  void ReleaseGreetingPlace(uid_t uid) PW_LOCKS_EXCLUDED(greeting_mutex_);

  pw::sync::Mutex mutex_;
  std::string root_ PW_GUARDED_BY(mutex_);
  std::string endpoint_ PW_GUARDED_BY(mutex_);
  // Listening sockets of every root this process has served; each has its accept thread.
  std::vector<std::shared_ptr<android::base::unique_fd>> listeners_ PW_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<Peer>> peers_ PW_GUARDED_BY(mutex_);

  pw::sync::Mutex greeting_mutex_;
  pw::sync::ConditionVariable greeting_place_freed_;
  // Accepted connections whose first frame has not been read yet, in all and by the peer's uid.
  int ungreeted_ PW_GUARDED_BY(greeting_mutex_) = 0;
  std::map<uid_t, int> ungreeted_by_uid_ PW_GUARDED_BY(greeting_mutex_);
};

}  // namespace binder_internal
