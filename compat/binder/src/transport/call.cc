/*
 * Carries calls from this process to objects owned by other processes and waits for their answers.
 * RemoteTransact flattens the request for the owning peer and sends a one-way call on the peer's
 * primary connection. A two-way call first gets a chain of the threads already waiting, then a
 * channel from ChannelFor. CallOnChannel sends on that channel and loops on it, running nested
 * calls queued for this thread, until the reply, a closed channel or the deadline. TransportCall
 * does the same for calls the owner's transport answers itself, bounded by the stall time-out.
 * Per-thread state comes from Self(): its wake eventfd, its nested queue and its count of calls in
 * progress.
 */
#include "transport/call.h"

#include <android-base/logging.h>
#include <android/binder_ibinder.h>
#include <corvane/rate_limit.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "pw_toolchain/no_destructor.h"
#include "transport.h"
#include "transport/dispatch.h"
#include "transport/flatten.h"
#include "transport/frames.h"
#include "transport/objects.h"
#include "transport/registry.h"

namespace binder_internal {

using android::base::unique_fd;
using binder_wire::Message;
using binder_wire::Type;

namespace {

// Process-wide source of transaction ids; each call takes the next one, and the reply is matched
// against it through in.awaited.
std::atomic<uint64_t> next_transaction{1};

// A warning goes out only when the limiter says one is due, so a burst of late replies gives at
// most one line per five-second window.
void LogUnanswered(Conn& conn, const Message& message) {
  static pw::NoDestructor<corvane::LogRateLimit> limit(std::chrono::seconds(5));
  if (const std::optional<std::string> end = limit->DueLineEnd()) {
    const std::shared_ptr<Peer> peer = conn.GetPeer();
    LOG(WARNING) << "binder: no answer from "
                 << (peer != nullptr ? peer->name : std::string("a peer")) << " (uid "
                 << conn.cred.uid << ") by the deadline of call " << message.transaction_id
                 << ", it fails and its channel is closed" << *end;
  }
}

}  // namespace

// Returns null on any failure, but *error is set only by the connect itself. The endpoint is
// ensured so its name can go in the kChannel message.
std::shared_ptr<Conn> OpenChannel(const char* dir, const std::string& file,
                                  std::shared_ptr<Peer> peer, int* error) {
  // Connected first, so a caller the socket's mode keeps out is told so even without an endpoint.
  unique_fd fd = ConnectSocket(dir, file, error);
  if (fd.get() < 0) return nullptr;
  std::string endpoint;
  if (!Peers::Get().EnsureEndpoint(&endpoint)) return nullptr;
  auto conn = std::make_shared<Conn>(std::move(fd));
  conn->channel = true;
  // The kernel's pid for the socket must be the expected peer's, so a file now held by another
  // process is not taken for the peer.
  if (!conn->ReadCredentials() || (peer != nullptr && conn->cred.pid != peer->pid)) {
    return nullptr;
  }
  conn->SetPeer(std::move(peer));
  Message open;
  open.type = Type::kChannel;
  open.endpoint = endpoint;
  if (Send(conn, open) != STATUS_OK) return nullptr;
  return conn;
}

// A channel of a call this thread is serving from the peer comes first; otherwise the thread's
// cached channel is used, and a broken one is replaced.
std::shared_ptr<Conn> ChannelFor(const std::shared_ptr<Peer>& peer) {
  if (std::shared_ptr<Conn> served = ServedChannelTo(peer)) return served;
  // The thread's own channels; they close when it ends.
  thread_local std::unordered_map<const Peer*, std::shared_ptr<Conn>> own;
  auto it = own.find(peer.get());
  if (it != own.end()) {
    if (!it->second->Broken()) return it->second;
    own.erase(it);
  }
  // Entries for dead peers are pruned before opening another, so their connections are not kept
  // for the thread's whole life.
  std::erase_if(own, [](const auto& entry) { return entry.second->GetPeer()->Dead(); });
  std::shared_ptr<Conn> conn = OpenChannel(kProcDir, peer->name, peer);
  if (conn != nullptr) own[peer.get()] = conn;
  return conn;
}

// Runs the calls that come back to this thread meanwhile, on the channel or routed from other
// connections.
binder_status_t CallOnChannel(const std::shared_ptr<Conn>& conn, Message& message,
                              std::unique_ptr<AParcel>* reply, bool* unsent,
                              std::optional<FrameReader::Clock::time_point> deadline) {
  const std::shared_ptr<ThreadState>& self = Self();
  // The peer is null on a channel opened to a service link: the peer's hello names it.
  Inbound in{conn, conn->GetPeer(), ReadBy::kWaitingThread};
  // fetch_add hands out 1, 2, 3… so concurrent calls on any thread never share an id.
  message.transaction_id = next_transaction.fetch_add(1);
  in.awaited = message.transaction_id;
  int wake = -1;
  {
    std::lock_guard lock(self->mutex);
    // The eventfd is made once per thread. Polling it lets the wait wake for a queued nested call
    // and not only for socket data.
    if (self->wake.get() < 0) self->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    wake = self->wake.get();
    // Counts this thread's calls in progress; it is decremented after the loop on every path.
    ++self->remote_calls;
  }
  binder_status_t status = Send(conn, message);
  if (unsent != nullptr) *unsent = status != STATUS_OK;
  bool lost = false;  // the channel can no longer be trusted to carry calls
  bool late = false;  // the deadline passed first
  auto past_deadline = [&] { return deadline && FrameReader::Clock::now() >= *deadline; };
  while (status == STATUS_OK) {
    if (past_deadline()) {
      late = true;
      break;
    }
    std::shared_ptr<Transaction> routed;
    {
      std::lock_guard lock(self->mutex);
      // Queued nested calls run before the socket is read, so a call routed here while this thread
      // waits is not held up behind the reply.
      if (!self->nested.empty()) {
        routed = std::move(self->nested.front());
        self->nested.pop_front();
      }
    }
    if (routed != nullptr) {
      Execute(routed);
      continue;
    }
    conn->AssertReadingThread();
    // Frames already buffered are read without polling, since poll sees only the socket and would
    // block on them.
    if (!conn->reader.Buffered()) {
      pollfd fds[2] = {{conn->fd.get(), POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = poll(fds, wake >= 0 ? 2 : 1, PollWaitMs(deadline));
      // EINTR just loops again; any other poll error makes the channel lost.
      if (ready < 0 && errno != EINTR) lost = true;
      if (lost) break;
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(wake, &count, sizeof(count));
      }
      // A time-out, or a wake with no socket data, goes back to recheck the deadline and the
      // nested queue.
      if (ready <= 0 || fds[0].revents == 0) continue;
    }
    std::optional<Message> frame = conn->NextMessage(deadline);
    // No frame after the deadline counts as late. No frame before it is handled as kEnd, which
    // means lost.
    if (!frame && past_deadline()) {
      late = true;
      break;
    }
    const Next next = frame ? OnFrame(in, *frame) : Next::kEnd;
    if (next == Next::kMore) continue;
    if (next == Next::kAnswered) {
      status = in.status;
      *reply = std::move(in.reply);
    } else {
      lost = true;  // closed, or a frame that has no place here
    }
    break;
  }
  {
    std::lock_guard lock(self->mutex);
    --self->remote_calls;
  }
  // Either failure breaks the channel, so ChannelFor's Broken check opens a new one next time.
  // Late gives STATUS_FAILED_TRANSACTION and lost gives STATUS_DEAD_OBJECT.
  if (late) {
    LogUnanswered(*conn, message);
    // As a call the transport fails while the peer lives on: the peer is not taken for dead.
    status = STATUS_FAILED_TRANSACTION;
    conn->Break();
  } else if (lost) {
    status = STATUS_DEAD_OBJECT;
    conn->Break();
  }
  return status;
}

binder_status_t LendTo(AIBinder* proxy, const std::string& holder, uint32_t code) {
  std::unique_ptr<AParcel> reply;
  // The holder's name travels as the call's string parcel.
  return TransportCall(proxy, code, &reply, StringParcel(holder));
}

binder_status_t TransportCall(AIBinder* proxy, uint32_t code, std::unique_ptr<AParcel>* reply,
                              std::vector<uint8_t> data) {
  const RemoteProxy& remote = *proxy->remote;
  // A peer known dead fails at once, with no connect attempted.
  if (remote.peer->Dead()) return STATUS_DEAD_OBJECT;
  std::shared_ptr<Conn> conn = ChannelFor(remote.peer);
  if (conn == nullptr) return STATUS_DEAD_OBJECT;
  Message message;
  message.type = Type::kTransaction;
  message.object = remote.id;
  message.code = code;
  message.parcel.data = std::move(data);
  // With a stall time-out of 2000 ms, a reply not in 2 s after sending fails the call.
  return CallOnChannel(conn, message, reply, /*unsent=*/nullptr,
                       FrameReader::Clock::now() + std::chrono::milliseconds(StallTimeoutMs()));
}

binder_status_t RemoteTransact(AIBinder* proxy, transaction_code_t code,
                               std::unique_ptr<AParcel> data, std::unique_ptr<AParcel>* reply,
                               binder_flags_t flags) {
  const RemoteProxy& remote = *proxy->remote;
  std::shared_ptr<Conn> conn = remote.peer->Primary();
  if (conn == nullptr) return STATUS_DEAD_OBJECT;
  Message message;
  message.type = Type::kTransaction;
  message.object = remote.id;
  message.code = code;
  message.flags = flags;
  // Flattening turns the parcel's objects into ids for this peer. On failure nothing is sent.
  binder_status_t status = Flatten(*data, *remote.peer, &message.parcel);
  if (status != STATUS_OK) return status;
  const bool oneway = (flags & FLAG_ONEWAY) != 0;
  if (oneway) {
    status = Send(conn, message);
    if (status != STATUS_OK) {
      // References taken by Flatten are given back, because the owner never saw them.
      ReleaseUnsent(*data, message.parcel, *remote.peer, message.parcel.objects.size());
      return status;
    }
    // Releases follow on the same connection, so the objects in it may go now.
    data.reset();
    *reply = NewParcel(proxy);
    return STATUS_OK;
  }
  // The chain of threads waiting on this call, so a call back into one of them runs on it.
  const std::shared_ptr<ThreadState>& self = Self();
  // Only a two-way parent call passes its chain on, since a one-way caller waits for nothing.
  if (!self->frames.empty()) {
    const std::shared_ptr<Transaction>& parent = self->frames.back().transaction;
    if (parent != nullptr && !parent->oneway) message.chain = parent->remote_chain;
  }
  // The newest entry for the target peer wins. The call is routed to that peer's waiting thread,
  // so it runs there and not on a fresh one.
  for (auto it = message.chain.rbegin(); it != message.chain.rend(); ++it) {
    if (it->endpoint == remote.peer->name) {
      message.route_thread = it->thread;
      break;
    }
  }
  // Past kMaxChain this thread is not appended, so calls back to it cannot be routed to it.
  if (message.chain.size() < binder_wire::kMaxChain) {
    ThreadTable::Get().Register(self);
    message.chain.push_back({Peers::Get().EndpointName(), self->token});
  }
  std::shared_ptr<Conn> channel = ChannelFor(remote.peer);
  bool unsent = true;
  std::unique_ptr<AParcel> out;
  // The request's objects stay held until the reply: a release of one of them goes on another
  // connection and must not reach the owner before the call does.
  status = channel == nullptr ? STATUS_DEAD_OBJECT : CallOnChannel(channel, message, &out, &unsent);
  // A call that never left releases its references here. One that was sent keeps them until the
  // reply, as noted above.
  if (unsent) ReleaseUnsent(*data, message.parcel, *remote.peer, message.parcel.objects.size());
  data.reset();
  if (status != STATUS_OK) return status;
  // The reply is bound to the proxy and holds a strong reference to it; pos 0 makes it readable
  // from the start.
  IncStrong(proxy);
  out->binder = proxy;
  out->pos = 0;
  *reply = std::move(out);
  return STATUS_OK;
}

binder_status_t RemotePing(AIBinder* proxy) {
  std::unique_ptr<AParcel> reply;
  return TransportCall(proxy, binder_wire::kPingCode, &reply);
}

bool RemoteDescriptor(AIBinder* proxy, std::string* descriptor) {
  RemoteProxy& remote = *proxy->remote;
  {
    std::lock_guard lock(remote.mutex);
    // An empty cached descriptor means "not yet known", so an owner answering with an empty one is
    // asked again on every call.
    if (!remote.descriptor.empty()) {
      *descriptor = remote.descriptor;
      return true;
    }
  }
  std::unique_ptr<AParcel> reply;
  if (TransportCall(proxy, binder_wire::kInterfaceCode, &reply) != STATUS_OK) return false;
  bool ok = false;
  std::string text = ReadTerminatedString(reply.get(), &ok);
  if (!ok) return false;
  // The lock is not held during the call, so two threads may both ask the owner; each stores the
  // text it got.
  std::lock_guard lock(remote.mutex);
  remote.descriptor = text;
  *descriptor = std::move(text);
  return true;
}

}  // namespace binder_internal
