/*
 * Turns a call read from a peer into work for this process. HandleTransaction checks the target
 * and code, lets the transport answer interface, ping and lend calls itself, then unflattens the
 * parcel into a Transaction whose reply callback sends a kReply frame back on the same connection.
 * A two-way call runs on a thread waiting in the same chain, on the thread that read it, or
 * through the host's two-way queue, while one-way calls go to the one-way queue. A thread-local
 * stack of served channels lets ServedChannelTo route calls back along them.
 */
#include "transport/dispatch.h"

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_sim/process.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pw_toolchain/no_destructor.h"
#include "transport/flatten.h"
#include "transport/objects.h"
#include "transport/registry.h"

namespace binder_internal {

using binder_wire::Message;
using binder_wire::Type;

namespace {

// A serving thread's channels, innermost last.
thread_local std::vector<Conn*> serving;

// Keeps the channel on this thread's stack exactly as long as the scope lives, popping it on every
// way out.
struct ServingScope {
  explicit ServingScope(Conn* conn) { serving.push_back(conn); }
  ~ServingScope() { serving.pop_back(); }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;
};

void SendReply(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer, uint64_t id,
               binder_status_t status, std::unique_ptr<AParcel> reply) {
  Message message;
  message.type = Type::kReply;
  message.transaction_id = id;
  message.status = status;
  // OK with no parcel becomes STATUS_UNKNOWN_ERROR, and a failed Flatten sends its status with an
  // emptied parcel, so no half-converted reply goes out.
  if (status == STATUS_OK) {
    if (reply == nullptr) {
      message.status = STATUS_UNKNOWN_ERROR;
    } else {
      binder_status_t flattened = Flatten(*reply, *peer, &message.parcel);
      if (flattened != STATUS_OK) {
        message.status = flattened;
        message.parcel = {};
      }
    }
  }
  // Keeps the reply only when it was sent on a channel and carried objects; otherwise it is
  // destroyed on return.
  if (Send(conn, message) != STATUS_OK || !conn->channel || message.parcel.objects.empty()) {
    return;
  }
  std::unique_ptr<AParcel> previous;
  // previous is declared before the lock, so the replaced parcel is destroyed after mutex is
  // released.
  std::lock_guard lock(conn->mutex);
  previous = std::exchange(conn->kept, std::move(reply));
}

// The four codes AnswerTransportCall handles; every other code goes to the object.
bool IsTransportCode(uint32_t code) {
  return code == binder_wire::kInterfaceCode || code == binder_wire::kPingCode ||
         code == binder_wire::kAcquireForCode || code == binder_wire::kReleaseForCode;
}

// The calls the transport answers itself on the object's behalf.
binder_status_t AnswerTransportCall(AIBinder* node, const Message& message,
                                    const std::shared_ptr<Peer>& peer, AParcel* answer) {
  if (message.code == binder_wire::kInterfaceCode) {
    const std::string& descriptor = node->local_class->descriptor;
    AParcel_writeString(answer, descriptor.data(), static_cast<int32_t>(descriptor.size()));
    return STATUS_OK;
  }
  if (message.code == binder_wire::kPingCode) return STATUS_OK;
  // Acquire and release calls carry the holder's endpoint name as a terminated string in the
  // parcel data.
  AParcel request;
  request.data = message.parcel.data;
  bool ok = false;
  std::string holder = ReadTerminatedString(&request, &ok);
  Peers& peers = Peers::Get();
  // The holder must be a valid endpoint other than this process and other than the caller itself.
  if (!ok || !binder_wire::ValidEndpoint(holder) || holder == peers.EndpointName() ||
      holder == peer->name) {
    return STATUS_BAD_VALUE;
  }
  ObjectTable& objects = ObjectTable::Get();
  if (message.code == binder_wire::kAcquireForCode) {
    if (!objects.AcquireFor(message.object, peer->name, holder)) return STATUS_BAD_VALUE;
    peers.PeerFor(holder, false);  // connected to, so its death is noticed
    return STATUS_OK;
  }
  return objects.ReleaseFor(message.object, peer->name, holder) ? STATUS_OK : STATUS_BAD_VALUE;
}

}  // namespace

std::shared_ptr<Conn> ServedChannelTo(const std::shared_ptr<Peer>& peer) {
  // Searches innermost first, so with nested calls from the same peer the most recent channel
  // wins.
  for (auto it = serving.rbegin(); it != serving.rend(); ++it) {
    if ((*it)->GetPeer() == peer) return (*it)->shared_from_this();
  }
  return nullptr;
}

void HandleTransaction(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer,
                       Message& message, ReadBy read_by) {
  const bool oneway = (message.flags & FLAG_ONEWAY) != 0;
  bool unflattened = false;
  // Each refusal and each transport-answered call goes through reply, which sends nothing for a
  // one-way call.
  auto reply = [&](binder_status_t status, std::unique_ptr<AParcel> parcel) {
    // A call refused before its objects were read gives back what they carried.
    if (!unflattened) ReleaseUnread(message.parcel, peer);
    if (!oneway) SendReply(conn, peer, message.transaction_id, status, std::move(parcel));
  };
  // The context object answers only two-way service lookups.
  if (message.object == binder_wire::kContextObject) {
    if (message.code != binder_wire::kGetServiceCode || oneway) {
      return reply(STATUS_UNKNOWN_TRANSACTION, nullptr);
    }
    std::unique_ptr<AParcel> found;
    binder_status_t status = AnswerLookup(message.parcel.data, &found);
    return reply(status, std::move(found));
  }
  // Null unless this object was exported to this peer; a found node is given back with DecStrong
  // on each path that does not hand it to a Transaction.
  AIBinder* node = ObjectTable::Get().ExportedTo(message.object, peer->name);
  if (node == nullptr) return reply(STATUS_DEAD_OBJECT, nullptr);
  if (IsTransportCode(message.code)) {
    auto answer = std::make_unique<AParcel>();
    binder_status_t status = AnswerTransportCall(node, message, peer, answer.get());
    DecStrong(node);
    return reply(status, status == STATUS_OK ? std::move(answer) : nullptr);
  }
  // Any flag outside these three refuses the call with STATUS_BAD_VALUE.
  constexpr binder_flags_t kAllFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;
  binder_status_t refused = STATUS_OK;
  if (message.code < FIRST_CALL_TRANSACTION || message.code > LAST_CALL_TRANSACTION) {
    refused = STATUS_UNKNOWN_TRANSACTION;
  } else if ((message.flags & ~kAllFlags) != 0) {
    refused = STATUS_BAD_VALUE;
  }
  std::unique_ptr<AParcel> data;
  if (refused == STATUS_OK) {
    unflattened = true;  // what it could not read, Unflatten gives back
    data = Unflatten(message.parcel, peer);
    if (data == nullptr) refused = STATUS_BAD_VALUE;
  }
  if (refused != STATUS_OK) {
    DecStrong(node);
    return reply(refused, nullptr);
  }
  auto transaction = std::make_shared<Transaction>();
  transaction->node = node;
  transaction->code = message.code;
  transaction->flags = message.flags;
  transaction->oneway = oneway;
  transaction->data = std::move(data);
  // The socket's peer credentials stand as the calling pid and uid.
  transaction->calling_pid = conn->cred.pid;
  transaction->calling_uid = conn->cred.uid;
  binder_sim::Process& host = HostProcessRef();
  if (oneway) {
    binder_status_t status = host.EnqueueOneWay(std::move(transaction));
    (void)status;  // nobody waits for a one-way call's outcome
    return;
  }
  transaction->remote_chain = std::move(message.chain);
  // The reply callback holds the connection weakly, so a call still running after the connection
  // is gone drops its reply instead of keeping the socket alive.
  std::weak_ptr<Conn> weak_conn = conn;
  uint64_t id = message.transaction_id;
  transaction->remote_reply = [weak_conn, peer, id](binder_status_t status,
                                                    std::unique_ptr<AParcel> parcel) {
    if (std::shared_ptr<Conn> target = weak_conn.lock()) {
      SendReply(target, peer, id, status, std::move(parcel));
    }
  };
  // A call back into a thread of this process that waits in the same chain runs on it.
  if (message.route_thread != 0 && read_by != ReadBy::kWaitingThread) {
    if (std::shared_ptr<ThreadState> thread = ThreadTable::Get().Find(message.route_thread)) {
      std::lock_guard lock(thread->mutex);
      // Handed over only while that thread waits or already runs remote calls; otherwise the call
      // takes the paths below.
      if (thread->waiting > 0 || thread->remote_calls > 0) {
        thread->PushNested(std::move(transaction));
        return;
      }
    }
  }
  // The thread waiting in this chain runs the call inline, with the channel on its serving stack
  // so calls it makes back go on it.
  if (read_by == ReadBy::kWaitingThread) {
    ServingScope scope(conn.get());
    return Execute(transaction);
  }
  // A serving thread runs the call itself only if the host grants a slot, returned once the call
  // finishes; otherwise the call is queued.
  if (read_by == ReadBy::kServingThread && host.TakeSlot()) {
    {
      ServingScope scope(conn.get());
      Execute(transaction);
    }
    host.ReturnSlot();
    return;
  }
  binder_status_t status = host.EnqueueTwoWay(transaction);
  // A refused enqueue completes the transaction at once with that status.
  if (status != STATUS_OK) Complete(transaction, status, nullptr);
}

ThreadTable& ThreadTable::Get() {
  // Lives as long as the program, like the reader threads that route calls through it.
  static pw::NoDestructor<ThreadTable> table;
  return *table;
}

void ThreadTable::Register(const std::shared_ptr<ThreadState>& thread) {
  std::lock_guard lock(mutex_);
  // A token already present keeps its first entry.
  if (threads_.count(thread->token) != 0) return;
  // Expired entries are swept only when a new thread registers, so stale ones linger until the
  // next registration.
  std::erase_if(threads_, [](const auto& entry) { return entry.second.expired(); });
  threads_.emplace(thread->token, thread);
}

std::shared_ptr<ThreadState> ThreadTable::Find(uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(token);
  // An entry whose thread state is gone yields null.
  return it == threads_.end() ? nullptr : it->second.lock();
}

}  // namespace binder_internal
