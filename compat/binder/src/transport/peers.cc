#include "transport/peers.h"

#include <android-base/logging.h>
#include <binder_sim/process.h>
#include <corvane/accept_backoff.h>
#include <corvane/rate_limit.h>
#include <corvane/root.h>
#include <corvane/thread_start.h>
#include <corvane/unix_socket_path.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pw_toolchain/no_destructor.h"
#include "transport/frames.h"
#include "transport/objects.h"
#include "transport/registry.h"

namespace binder_internal {

using android::base::unique_fd;
using binder_wire::Message;
using binder_wire::Type;

namespace {
// Far longer than a hello takes to be read; bounded for a peer that never sends one.
constexpr std::chrono::milliseconds kMainConnectionWait{1000};

// As UMI's receive time-out; CORVANE_BINDER_GREETING_WAIT_MS shortens it for tests of a whole
// program.
int64_t GreetingTimeoutFromEnvironment() {
  const char* value = std::getenv("CORVANE_BINDER_GREETING_WAIT_MS");
  const long long ms = value != nullptr ? std::atoll(value) : 0;
  return ms > 0 ? ms : 5000;
}
std::atomic<int64_t> greeting_timeout_ms{GreetingTimeoutFromEnvironment()};
std::atomic<int> max_ungreeted{64};
std::atomic<int> max_ungreeted_per_uid{16};
std::atomic<int64_t> accept_first_wait_ms{100};
std::atomic<int64_t> accept_max_wait_ms{1000};
}  // namespace

std::shared_ptr<Conn> Peer::Primary() {
  std::unique_lock lock(mutex);
  if (!dead && conns.empty()) {
    greeted.wait_for(lock, kMainConnectionWait,
                     [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return dead || !conns.empty(); });
  }
  if (dead || conns.empty()) return nullptr;
  return conns.front();
}

bool Peer::Dead() {
  std::lock_guard lock(mutex);
  return dead;
}

Peers& Peers::Get() {
  // Lives as long as the program: connections and their threads refer to it to the end.
  static pw::NoDestructor<Peers> peers;
  return *peers;
}

std::string Peers::EndpointName() {
  std::lock_guard lock(mutex_);
  return endpoint_;
}

bool Peers::EnsureEndpoint(std::string* name, bool make_folders) {
  std::lock_guard lock(mutex_);
  std::string root = corvane::RootDir();
  if (!endpoint_.empty() && root == root_) {
    *name = endpoint_;
    return true;
  }
  if (make_folders && !MakeDirs()) return false;
  SweepStale();
  unique_fd dir = OpenDir(kProcDir);
  unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (dir.get() < 0 || listener.get() < 0) return false;
  std::string endpoint = std::to_string(getpid()) + "." + RandomHex();
  sockaddr_un address;
  socklen_t length;
  if (!corvane::SocketAddressIn(dir.get(), endpoint, &address, &length) ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return false;
  }
  // Only this user and its group may connect; nobody can before listen.
  if (fchmodat(dir.get(), endpoint.c_str(), 0660, 0) != 0 || listen(listener.get(), 128) != 0) {
    unlinkat(dir.get(), endpoint.c_str(), 0);
    return false;
  }
  auto shared = std::make_shared<unique_fd>(std::move(listener));
  // Accepts for the life of the program, as the endpoint stays open to the end.
  if (!corvane::StartDetachedThread("binder accept", [this, shared] { Accept(shared); })) {
    unlinkat(dir.get(), endpoint.c_str(), 0);
    return false;
  }
  ServiceRegistry::Get().AddEndpoint(endpoint);
  listeners_.push_back(shared);
  root_ = root;
  endpoint_ = endpoint;
  *name = endpoint;
  return true;
}

void Peers::Accept(const std::shared_ptr<unique_fd>& listener) {
  pthread_setname_np(pthread_self(), "binder accept");
  corvane::AcceptBackoff backoff({.first_wait = std::chrono::milliseconds(accept_first_wait_ms),
                                  .max_wait = std::chrono::milliseconds(accept_max_wait_ms),
                                  .log_interval = std::chrono::seconds(5)});
  for (;;) {
    WaitForGreetingPlace();
    int fd = accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EBADF || error == EINVAL || error == ENOTSOCK) return;  // no listener any more
      corvane::AcceptBackoff::Step step = backoff.Failed(error);
      if (!step.log_text.empty()) LOG(ERROR) << "binder: failed to accept: " << step.log_text;
      if (step.wait.count() > 0) std::this_thread::sleep_for(step.wait);
      continue;
    }
    backoff.Accepted();
    const auto accepted_at = FrameReader::Clock::now();
    auto conn = std::make_shared<Conn>(unique_fd(fd));
    // A connection whose peer the kernel will not name is closed, as one beyond its share is.
    if (!conn->ReadCredentials() || !TakeGreetingPlace(conn->cred.uid)) continue;
    StartConn(conn, nullptr, accepted_at);
  }
}

void Peers::WaitForGreetingPlace() {
  static pw::NoDestructor<corvane::LogRateLimit> log_limit(std::chrono::seconds(5));
  std::unique_lock lock(greeting_mutex_);
  if (ungreeted_ < max_ungreeted.load()) return;
  if (const std::optional<std::string> end = log_limit->DueLineEnd()) {
    LOG(WARNING) << "binder: " << ungreeted_
                 << " connections wait for their greeting, accepting waits" << *end;
  }
  greeting_place_freed_.wait(lock, [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(greeting_mutex_) {
    return ungreeted_ < max_ungreeted.load();
  });
}

bool Peers::TakeGreetingPlace(uid_t uid) {
  static pw::NoDestructor<corvane::LogRateLimit> log_limit(std::chrono::seconds(5));
  std::lock_guard lock(greeting_mutex_);
  int& held = ungreeted_by_uid_[uid];
  if (held >= max_ungreeted_per_uid.load()) {
    if (const std::optional<std::string> end = log_limit->DueLineEnd()) {
      LOG(WARNING) << "binder: uid " << uid << " holds " << held
                   << " connections waiting for their greeting, its share: another is closed"
                   << *end;
    }
    return false;
  }
  ++held;
  ++ungreeted_;
  return true;
}

void Peers::ReleaseGreetingPlace(uid_t uid) {
  {
    std::lock_guard lock(greeting_mutex_);
    --ungreeted_;
    auto it = ungreeted_by_uid_.find(uid);
    if (it != ungreeted_by_uid_.end() && --it->second <= 0) ungreeted_by_uid_.erase(it);
  }
  greeting_place_freed_.notify_all();
}

bool Peers::StartConn(const std::shared_ptr<Conn>& conn, std::shared_ptr<Peer> expected,
                      std::optional<FrameReader::Clock::time_point> accepted_at) {
  const bool accepted = accepted_at.has_value();
  bool ready = accepted || conn->ReadCredentials();
  if (ready) {
    if (expected != nullptr) conn->SetPeer(std::move(expected));
    Message hello;
    hello.type = Type::kHello;
    hello.endpoint = EndpointName();
    ready = Send(conn, hello) == STATUS_OK;
  }
  if (!ready) {
    if (accepted) ReleaseGreetingPlace(conn->cred.uid);
    return true;  // as before: a connection nobody reads, which its peer sees end
  }
  // Reads until the connection ends; the connection goes with it.
  if (!corvane::StartDetachedThread(kConnectionThread,
                                    [this, conn, accepted_at] { Reader(conn, accepted_at); })) {
    LogNoThread("a connection; it is closed");
    // The peer has this process's greeting: it is told the connection closes, not that this
    // process died, or it would drop everything of ours, a newer connection's too.
    Message bye;
    bye.type = Type::kBye;
    (void)Send(conn, bye);
    conn->Break();
    if (accepted) ReleaseGreetingPlace(conn->cred.uid);
    return false;
  }
  return true;
}

std::shared_ptr<Conn> Peers::Connect(const std::string& device_dir, const std::string& file,
                                     std::shared_ptr<Peer> expected, int* error) {
  unique_fd fd = ConnectSocket(device_dir, file, error);
  if (fd.get() < 0) return nullptr;
  auto conn = std::make_shared<Conn>(std::move(fd));
  if (expected != nullptr) {
    std::lock_guard lock(expected->mutex);
    expected->conns.push_back(conn);
    expected->greeted.notify_all();
  }
  if (!StartConn(conn, expected, /*accepted_at=*/std::nullopt)) {
    // Nobody would read it: the peer is as unreachable as one that refuses the connection.
    if (expected != nullptr) {
      std::lock_guard lock(expected->mutex);
      std::erase(expected->conns, conn);
    }
    if (error != nullptr) *error = EAGAIN;
    return nullptr;
  }
  return conn;
}

std::shared_ptr<Peer> Peers::PeerFor(const std::string& endpoint, bool refused_is_dead) {
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(endpoint);
    if (it != peers_.end()) return it->second;
  }
  pid_t pid = 0;
  binder_wire::ValidEndpoint(endpoint, &pid);
  auto peer = std::make_shared<Peer>(endpoint, pid, 0);
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = peers_.emplace(endpoint, peer);
    if (!added) return it->second;
  }
  int error = 0;
  if (Connect(kProcDir, endpoint, peer, &error) != nullptr) return peer;
  if (!refused_is_dead && (error == EACCES || error == EPERM)) {
    // Alive, but not for this process to reach: it is noticed when it reaches this one.
    std::lock_guard lock(mutex_);
    auto it = peers_.find(endpoint);
    if (it != peers_.end() && it->second == peer) peers_.erase(it);
    return peer;
  }
  PeerDied(peer);
  return peer;
}

std::shared_ptr<Peer> Peers::Greet(const std::shared_ptr<Conn>& conn, const Message& first) {
  // The first frame names the peer; its pid must be the one the kernel gives.
  pid_t pid = 0;
  if ((first.type != Type::kHello && first.type != Type::kChannel) ||
      !binder_wire::ValidEndpoint(first.endpoint, &pid) || pid != conn->cred.pid ||
      first.endpoint == EndpointName()) {
    return nullptr;
  }
  std::shared_ptr<Peer> peer = conn->GetPeer();
  if (peer != nullptr) return peer->name == first.endpoint ? peer : nullptr;
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = peers_.try_emplace(first.endpoint, nullptr);
    if (added) it->second = std::make_shared<Peer>(first.endpoint, conn->cred.pid, conn->cred.uid);
    peer = it->second;
  }
  std::lock_guard lock(peer->mutex);
  if (peer->dead) return nullptr;
  // A channel is not one of the connections the peer's life is judged by.
  if (first.type == Type::kHello) {
    peer->conns.push_back(conn);
    peer->greeted.notify_all();
  }
  conn->SetPeer(peer);
  return peer;
}

bool Peers::GreetOpened(Conn& conn, const Message& hello, std::shared_ptr<Peer>* peer) {
  // Its pid must be the one the kernel gives.
  pid_t pid = 0;
  if (*peer == nullptr && hello.type == Type::kHello &&
      binder_wire::ValidEndpoint(hello.endpoint, &pid) && pid == conn.cred.pid &&
      hello.endpoint != EndpointName()) {
    *peer = PeerFor(hello.endpoint);  // connected to, so its death is noticed
    conn.SetPeer(*peer);
  }
  return *peer != nullptr && hello.type == Type::kHello && hello.endpoint == (*peer)->name;
}

void Peers::Reader(const std::shared_ptr<Conn>& conn,
                   std::optional<FrameReader::Clock::time_point> accepted_at) {
  Inbound in{conn, nullptr, ReadBy::kReader};
  // The whole first frame is due within the greeting time-out of accept, however it trickles in.
  std::optional<FrameReader::Clock::time_point> greeting_due;
  if (accepted_at) {
    greeting_due = *accepted_at + std::chrono::milliseconds(greeting_timeout_ms.load());
  }
  auto greeting_over = [&] {
    if (!greeting_due) return;
    greeting_due.reset();
    ReleaseGreetingPlace(conn->cred.uid);
  };
  while (std::optional<Message> message = conn->NextMessage(greeting_due)) {
    const Next next = OnFrame(in, *message);
    greeting_over();
    if (next != Next::kMore) break;
  }
  greeting_over();
  conn->Break();
  if (in.read_by == ReadBy::kServingThread) {
    // A channel: its end is not the peer's.
    conn->DropKept();
    return;
  }
  std::shared_ptr<Peer> peer = in.peer != nullptr ? in.peer : conn->GetPeer();
  if (peer == nullptr) return;
  if (conn->closing.load()) {
    std::lock_guard lock(peer->mutex);
    std::erase(peer->conns, conn);
    return;
  }
  PeerDied(peer);
}

void Peers::PeerDied(const std::shared_ptr<Peer>& peer) {
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<AIBinder*> proxies;
  {
    std::lock_guard lock(peer->mutex);
    if (peer->dead) return;
    peer->dead = true;
    peer->greeted.notify_all();
    conns.swap(peer->conns);
    for (auto& [id, proxy] : peer->proxies) {
      if (AttemptIncStrong(proxy)) proxies.push_back(proxy);
    }
  }
  for (const auto& conn : conns) shutdown(conn->fd.get(), SHUT_RDWR);
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer->name);
    if (it != peers_.end() && it->second == peer) peers_.erase(it);
  }
  ObjectTable::Get().DropPeerRefs(peer->name);
  DeliverProxyDeaths(proxies);
}

}  // namespace binder_internal

namespace binder_sim {

void SetConnectionLimits(const ConnectionLimits& limits) {
  binder_internal::greeting_timeout_ms.store(std::max<int64_t>(1, limits.greeting_timeout.count()));
  binder_internal::max_ungreeted.store(std::max(1, limits.max_ungreeted));
  binder_internal::max_ungreeted_per_uid.store(std::max(1, limits.max_ungreeted_per_uid));
  binder_internal::accept_first_wait_ms.store(
      std::max<int64_t>(1, limits.accept_first_wait.count()));
  binder_internal::accept_max_wait_ms.store(std::max<int64_t>(1, limits.accept_max_wait.count()));
}

void RefuseThreadStarts(const char* kind, int count) {
  corvane::testing::RefuseThreadStarts(kind, count);
}

void ResetLogRateLimits() { corvane::testing::ResetLogRateLimits(); }

}  // namespace binder_sim
