/*
 * Serves each IPC node and the boot node as a listening Unix seqpacket socket under the root, all
 * driven by one thread running Loop, which polls an eventfd, the listeners and the accepted
 * connections. A frame read from a node is recorded in that node's Traffic, then passed to its
 * handler or, with echo on, sent back. Other threads act on sockets and connections only through
 * Call, which queues a task, wakes the loop through the eventfd and blocks until the task has run.
 * Traffic, the boot state and echo are shared under mutex_, and changed_ wakes the WaitFor methods
 * whenever frames or connections change.
 */
#include "corvane/modem_sim.h"

#include <android-base/unique_fd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>

#include "corvane/modem_node.h"
#include "corvane/root.h"
#include "corvane/unix_socket_path.h"

namespace corvane::modem_sim {

// Large enough for any frame the driver carries (65568 bytes) with room to spare.
constexpr size_t kReceiveBufferSize = 256 * 1024;
// How long a sender other than the simulator's thread waits for room on a full node.
constexpr std::chrono::seconds kFullNodeWait{5};

struct ModemSim::Node {
  std::string device_path;
  std::string host_path;
  bool boot = false;
  android::base::unique_fd listen_fd;
  // The socket file this simulator bound: only that is removed when the node closes.
  dev_t dev = 0;
  ino_t ino = 0;
  size_t index = 0;  // of its Traffic in traffic_
};

// Per-node data shared with other threads under mutex_: the frame handler, every frame received so
// far (nothing shown clears it), connections accepted in total, and those still open.
struct ModemSim::Traffic {
  FrameHandler handler;
  std::vector<std::string> frames;
  int accepted = 0;
  int open_connections = 0;
};

// Any other value reads INVALID; SetBootState's log still shows the raw number beside the name.
std::string_view BootStateName(int32_t state) {
  switch (state) {
    case kOffline:
      return "OFFLINE";
    case kSilentReset:
      return "SILENT RESET";
    case kCrashExit:
      return "CRASH EXIT";
    case kBooting:
      return "BOOTING";
    case kOnline:
      return "ONLINE";
    default:
      return "INVALID";
  }
}

// IPC nodes take indexes 0, 1, … in the order given and the boot node comes last, so each Node's
// index equals its position in nodes_ and in traffic_.
ModemSim::ModemSim(ModemSimOptions options)
    : options_(std::move(options)), boot_state_(options_.initial_state) {
  for (const std::string& path : options_.ipc_nodes) {
    auto node = std::make_unique<Node>();
    node->device_path = path;
    node->index = nodes_.size();
    nodes_.push_back(std::move(node));
  }
  auto boot = std::make_unique<Node>();
  boot->device_path = options_.boot_node;
  boot->boot = true;
  boot->index = nodes_.size();
  nodes_.push_back(std::move(boot));
  std::lock_guard lock(mutex_);
  traffic_.resize(nodes_.size());
}

ModemSim::~ModemSim() { Stop(); }

void ModemSim::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// A linear search by device path. After construction, only the Nodes' contents change, never
// nodes_ itself, so the search reads just device_path.
ModemSim::Node* ModemSim::Find(std::string_view node) const {
  for (const auto& n : nodes_) {
    if (n->device_path == node) return n.get();
  }
  return nullptr;
}

// A second call while running succeeds without doing anything. If any node fails to open, every
// node is closed again and the eventfd released, so a later Start begins from nothing. stopping_
// is cleared so that an earlier Stop does not end the new loop at once.
bool ModemSim::Start(std::string* error) {
  if (running_) return true;
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.ok()) {
    if (error) *error = std::string("eventfd: ") + strerror(errno);
    return false;
  }
  buffer_.resize(kReceiveBufferSize);
  for (auto& node : nodes_) {
    if (!OpenNode(*node, error)) {
      const corvane::ThreadOwner::Scope owner(sim_thread_);
      for (auto& n : nodes_) CloseNode(*n);
      wake_fd_.reset();
      return false;
    }
  }
  {
    std::lock_guard lock(tasks_mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Loop(); });
  running_ = true;
  return true;
}

// The loop runs the tasks already queued, sees stopping_ and returns; only after join are nodes
// closed, on this thread under the ownership scope CloseNode asserts. A second call, or one from
// the destructor, finds every listener closed and the connection list empty.
void ModemSim::Stop() {
  if (running_) {
    {
      std::lock_guard lock(tasks_mutex_);
      stopping_ = true;
    }
    uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof(one));
    thread_.join();
    running_ = false;
  }
  const corvane::ThreadOwner::Scope owner(sim_thread_);
  for (auto& node : nodes_) CloseNode(*node);
  connections_.clear();
  wake_fd_.reset();
}

// Run inline from the simulator's own thread: queueing there would wait on a loop that is busy
// running this very call. The queued lambda may capture task and done by reference because this
// caller blocks until set_value.
void ModemSim::Call(const std::function<void()>& task) {
  if (!running_) {
    const corvane::ThreadOwner::Scope owner(sim_thread_);
    task();
    return;
  }
  if (OnSimThread()) {
    task();
    return;
  }
  std::promise<void> done;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  uint64_t one = 1;
  (void)!write(wake_fd_.get(), &one, sizeof(one));
  done.get_future().wait();
}

// A node that is already listening is left as it is, so ReopenNodes reopens only closed ones. On
// any failure the new socket closes with its unique_fd.
bool ModemSim::OpenNode(Node& node, std::string* error) {
  if (node.listen_fd.ok()) return true;
  auto fail = [&](const std::string& what) {
    if (error) *error = node.device_path + ": " + what;
    return false;
  };
  node.host_path = RootPath(node.device_path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(node.host_path).parent_path(), ec);
  if (ec) return fail("cannot create its directory: " + ec.message());
  const UnixSocketPath path(node.host_path);
  if (!path.ok()) return fail(std::string("socket path: ") + strerror(path.error()));
  struct stat st {};
  if (path.Lstat(&st) == 0) {
    // A socket left behind by an earlier run is ours to replace; anything else is not.
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket");
    path.Unlink();
  }
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return fail(std::string("socket: ") + strerror(errno));
  if (path.Bind(fd.get()) != 0 || listen(fd.get(), 8) != 0) {
    return fail(std::string("bind: ") + strerror(errno));
  }
  // Records which file this bind created, so CloseNode can tell it from a socket another process
  // binds at the same path later.
  if (path.Lstat(&st) != 0) return fail(std::string("lstat: ") + strerror(errno));
  node.dev = st.st_dev;
  node.ino = st.st_ino;
  node.listen_fd = std::move(fd);
  Log("node " + node.device_path + " ready");
  return true;
}

void ModemSim::CloseNode(Node& node) {
  sim_thread_.AssertHeld();
  for (Connection& c : connections_) {
    if (c.node == &node && c.fd.ok()) {
      c.fd.reset();
      std::lock_guard lock(mutex_);
      --traffic_[node.index].open_connections;
    }
  }
  // Closed connections are dropped from the list by the loop (or by Stop), never here: this may
  // run from a frame handler while the loop walks the list.
  if (!node.listen_fd.ok()) return;
  node.listen_fd.reset();
  // Another simulator may have put its own socket at the path since; that one is not ours.
  struct stat st {};
  if (lstat(node.host_path.c_str(), &st) == 0 && st.st_dev == node.dev && st.st_ino == node.ino) {
    unlink(node.host_path.c_str());
  }
  Log("node " + node.device_path + " closed");
  // Wakes WaitForFrames and WaitForConnections so they re-check their counts.
  changed_.notify_all();
}

// Non-blocking and without SIGPIPE; the result is ignored, so a peer that is full or gone misses
// this state.
void ModemSim::SendState(int fd) {
  modem_node::BootStateMessage state;
  {
    std::lock_guard lock(mutex_);
    state = boot_state_;
  }
  send(fd, &state, sizeof(state), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ModemSim::Accept(Node& node) {
  sim_thread_.AssertHeld();
  const int fd = accept4(node.listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  connections_.push_back({android::base::unique_fd(fd), &node});
  {
    std::lock_guard lock(mutex_);
    ++traffic_[node.index].accepted;
    ++traffic_[node.index].open_connections;
  }
  // A daemon that connects late learns the current boot state at once.
  if (node.boot) SendState(fd);
  Log("connected " + node.device_path);
  changed_.notify_all();
}

// One recv takes one seqpacket message. Zero, or an error other than "try again", ends the
// connection. The frame is recorded before the handler runs. The handler and echo flag are copied
// under the lock and used outside it, so a handler can call back into ModemSim. Reply sends on
// this connection only and is true only when the whole frame went out.
void ModemSim::ReadFrom(Connection& connection) {
  Node& node = *connection.node;
  ssize_t n = recv(connection.fd.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    connection.fd.reset();
    {
      std::lock_guard lock(mutex_);
      --traffic_[node.index].open_connections;
    }
    Log("disconnected " + node.device_path);
    changed_.notify_all();
    return;
  }
  // Still received, so the boot node's queue drains; the data is dropped.
  if (node.boot) return;  // nothing is written to the boot node
  std::string frame(buffer_.data(), static_cast<size_t>(n));
  FrameHandler handler;
  bool echo;
  {
    std::lock_guard lock(mutex_);
    traffic_[node.index].frames.push_back(frame);
    handler = traffic_[node.index].handler;
    echo = echo_;
  }
  changed_.notify_all();
  if (options_.log_frames) {
    Log("frame on " + node.device_path + " (" + std::to_string(frame.size()) + " bytes)");
  }
  const int fd = connection.fd.get();
  Reply reply = [fd](std::string_view out) {
    return send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(out.size());
  };
  if (handler) {
    handler(frame, reply);
  } else if (echo) {
    reply(frame);
  }
}

// Each turn runs queued tasks first, so Call tasks queued before Stop still run, then rebuilds the
// poll set: fds[0] is the eventfd, fds[1 + i] is listeners[i], and from first_connection on they
// map to connections_ in order. With two listeners, first_connection is 3 and fds[3] is
// connections_[0]. A failed poll, such as EINTR, starts the turn again.
void ModemSim::Loop() {
  const corvane::ThreadOwner::Scope owner(sim_thread_);
  std::vector<pollfd> fds;
  std::vector<Node*> listeners;
  for (;;) {
    std::vector<std::function<void()>> tasks;
    bool stopping;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
      stopping = stopping_;
    }
    for (auto& task : tasks) task();
    if (stopping) return;

    fds.clear();
    listeners.clear();
    fds.push_back({wake_fd_.get(), POLLIN, 0});
    for (auto& node : nodes_) {
      if (!node->listen_fd.ok()) continue;
      fds.push_back({node->listen_fd.get(), POLLIN, 0});
      listeners.push_back(node.get());
    }
    size_t first_connection = fds.size();
    for (const Connection& c : connections_) fds.push_back({c.fd.get(), POLLIN, 0});

    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!read(wake_fd_.get(), &count, sizeof(count));
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (fds[1 + i].revents != 0) Accept(*listeners[i]);
    }
    // Accept may have appended connections; only those polled are looked at.
    for (size_t i = first_connection; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = connections_[i - first_connection];
      if (c.fd.ok()) ReadFrom(c);
    }
    // Erased only here, after all reads, because handlers may close connections mid-walk.
    std::erase_if(connections_, [](const Connection& c) { return !c.fd.ok(); });
  }
}

// Runs on the simulator's thread so the broadcast to open boot-node connections cannot race
// Accept; later connections get the new state from Accept.
void ModemSim::SetBootState(int32_t state) {
  Call([&] {
    sim_thread_.AssertHeld();
    int32_t old;
    {
      std::lock_guard lock(mutex_);
      old = boot_state_;
      boot_state_ = state;
    }
    for (const Connection& c : connections_) {
      if (c.node->boot && c.fd.ok()) SendState(c.fd.get());
    }
    Log("boot state " + std::string(BootStateName(old)) + " -> " + std::to_string(state) + " (" +
        std::string(BootStateName(state)) + ")");
  });
}

int32_t ModemSim::boot_state() const {
  std::lock_guard lock(mutex_);
  return boot_state_;
}

// With false, the boot node stays up, so the daemon still sees boot states.
void ModemSim::CloseNodes(bool boot_node_too) {
  Call([&] {
    for (auto& node : nodes_) {
      if (!node->boot || boot_node_too) CloseNode(*node);
    }
  });
}

// Every node is tried even after a failure; error keeps the message of the last node that failed.
bool ModemSim::ReopenNodes(std::string* error) {
  bool ok = true;
  Call([&] {
    for (auto& node : nodes_) ok = OpenNode(*node, error) && ok;
  });
  return ok;
}

// Only the newest open connection of the node gets the frame. No such connection, an unknown node
// or the boot node gives false at once. On EAGAIN from another thread, a dup of the socket is
// kept, so waiting for room happens outside the loop. That fd stays valid even if the loop closes
// the connection meanwhile. Each retry sends again through Call.
bool ModemSim::SendFrame(std::string_view node_path, std::string_view frame) {
  Node* node = Find(node_path);
  if (node == nullptr || node->boot) return false;
  // The daemon's end of a node holds only a few frames. The simulator's own thread never waits
  // for room (it is the one that reads what the daemon sends); any other sender (a burst of
  // events, a script) waits for the daemon to read, as a modem keeps what the link cannot take
  // yet, for a bounded time.
  const bool may_wait = !OnSimThread();
  std::optional<std::chrono::steady_clock::time_point> give_up;  // from the first refusal
  for (;;) {
    bool sent = false;
    android::base::unique_fd full;  // the connection, while it has no room
    Call([&] {
      sim_thread_.AssertHeld();
      for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
        // Skips connections already closed but not yet erased by the loop.
        if (it->node != node || it->fd < 0) continue;
        sent = send(it->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
        if (!sent && errno == EAGAIN && may_wait) full.reset(dup(it->fd));
        return;
      }
    });
    if (sent || !full.ok()) return sent;
    // One deadline for all retries: refused at t, the sender gives up at t + 5 s however many
    // times room appears and is taken again.
    if (!give_up) give_up = std::chrono::steady_clock::now() + kFullNodeWait;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd room{full.get(), POLLOUT, 0};
    // Zero means the deadline passed with no room.
    if (poll(&room, 1, static_cast<int>(left.count())) < 1) return false;
  }
}

// An unknown path is ignored. The handler takes over from echo on that node, starting with the
// next frame read.
void ModemSim::SetFrameHandler(std::string_view node_path, FrameHandler handler) {
  Node* node = Find(node_path);
  if (node == nullptr) return;
  std::lock_guard lock(mutex_);
  traffic_[node->index].handler = std::move(handler);
}

void ModemSim::SetEcho(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}

std::vector<std::string> ModemSim::Frames(std::string_view node_path) const {
  Node* node = Find(node_path);
  if (node == nullptr) return {};
  std::lock_guard lock(mutex_);
  return traffic_[node->index].frames;
}

// Counts every frame since construction, so a caller waiting for one more frame passes the current
// count plus one. False on timeout.
bool ModemSim::WaitForFrames(std::string_view node_path, size_t count,
                             std::chrono::milliseconds timeout) const {
  Node* node = Find(node_path);
  if (node == nullptr) return false;
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return traffic_[node->index].frames.size() >= count;
  });
}

// Connections accepted in total, reconnections included; OpenConnections gives the ones still
// open.
int ModemSim::ConnectionCount(std::string_view node_path) const {
  Node* node = Find(node_path);
  if (node == nullptr) return 0;
  std::lock_guard lock(mutex_);
  return traffic_[node->index].accepted;
}

bool ModemSim::WaitForConnections(std::string_view node_path, int count,
                                  std::chrono::milliseconds timeout) const {
  Node* node = Find(node_path);
  if (node == nullptr) return false;
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return traffic_[node->index].accepted >= count;
  });
}

int ModemSim::OpenConnections(std::string_view node_path) const {
  Node* node = Find(node_path);
  if (node == nullptr) return 0;
  std::lock_guard lock(mutex_);
  return traffic_[node->index].open_connections;
}

}  // namespace corvane::modem_sim
