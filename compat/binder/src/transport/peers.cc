#include "transport/peers.h"

#include <corvane/root.h>
#include <corvane/unix_socket_path.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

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
  static auto* peers = new Peers;
  return *peers;
}

std::string Peers::EndpointName() {
  std::lock_guard lock(mutex_);
  return endpoint_;
}

bool Peers::EnsureEndpoint(std::string* name) {
  std::lock_guard lock(mutex_);
  std::string root = corvane::RootDir();
  if (!endpoint_.empty() && root == root_) {
    *name = endpoint_;
    return true;
  }
  if (!MakeDirs()) return false;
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
  ServiceRegistry::Get().AddEndpoint(endpoint);
  auto shared = std::make_shared<unique_fd>(std::move(listener));
  listeners_.push_back(shared);
  // Accepts for the life of the program, as the endpoint stays open to the end.
  std::thread([this, shared] { Accept(shared); }).detach();
  root_ = root;
  endpoint_ = endpoint;
  *name = endpoint;
  return true;
}

void Peers::Accept(const std::shared_ptr<unique_fd>& listener) {
  for (;;) {
    int fd = accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::yield();
        continue;
      }
      return;
    }
    StartConn(std::make_shared<Conn>(unique_fd(fd)), nullptr);
  }
}

void Peers::StartConn(const std::shared_ptr<Conn>& conn, std::shared_ptr<Peer> expected) {
  if (!conn->ReadCredentials()) return;
  if (expected != nullptr) conn->SetPeer(std::move(expected));
  Message hello;
  hello.type = Type::kHello;
  hello.endpoint = EndpointName();
  if (Send(conn, hello) != STATUS_OK) return;
  // Reads until the connection ends; the connection goes with it.
  std::thread([this, conn] { Reader(conn); }).detach();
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
  StartConn(conn, std::move(expected));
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

void Peers::Reader(const std::shared_ptr<Conn>& conn) {
  Inbound in{conn, nullptr, ReadBy::kReader};
  while (std::optional<Message> message = conn->NextMessage()) {
    if (OnFrame(in, *message) != Next::kMore) break;
  }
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
