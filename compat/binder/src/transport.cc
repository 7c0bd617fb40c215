#include "transport.h"

#include <android-base/unique_fd.h>
#include <android/binder_parcel.h>
#include <binder_sim/process.h>
#include <corvane/root.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "wire.h"

namespace binder_internal {

struct Peer;

namespace {

using android::base::unique_fd;
using binder_wire::Message;
using binder_wire::Type;

constexpr char kBinderDir[] = "/dev/socket/binder";
constexpr char kProcDir[] = "/dev/socket/binder/proc";
constexpr char kServicesDir[] = "/dev/socket/binder/services";
// Bytes a peer that does not read may leave queued before its calls fail.
constexpr size_t kMaxQueuedBytes = 8u << 20;

std::atomic<int64_t> stall_timeout_ms{5000};

// Reads whole frames from a stream socket. A peer that stops in the middle of a frame for longer
// than the stall time-out is given up on.
class FrameReader {
 public:
  enum class Result { kFrame, kClosed, kBad };

  // Whether Next returns without reading: a whole frame, or a header that is not ours, is here.
  bool Buffered() const {
    size_t available = end_ - begin_;
    if (available < binder_wire::kHeaderBytes) return false;
    Type type;
    std::optional<uint32_t> body_size = binder_wire::DecodeHeader(buffer_.data() + begin_, &type);
    return !body_size || available >= binder_wire::kHeaderBytes + *body_size;
  }

  Result Next(int fd, Type* type, const uint8_t** body, size_t* size) {
    for (;;) {
      size_t available = end_ - begin_;
      size_t needed = binder_wire::kHeaderBytes;
      if (available >= binder_wire::kHeaderBytes) {
        std::optional<uint32_t> body_size =
            binder_wire::DecodeHeader(buffer_.data() + begin_, type);
        if (!body_size) return Result::kBad;
        needed += *body_size;
        if (available >= needed) {
          *body = buffer_.data() + begin_ + binder_wire::kHeaderBytes;
          *size = *body_size;
          begin_ += needed;
          return Result::kFrame;
        }
      }
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, available);
        begin_ = 0;
        end_ = available;
      }
      size_t want = std::max<size_t>(needed, 16 * 1024);
      if (buffer_.size() < want) buffer_.resize(want);
      if (available > 0) {
        pollfd fds{fd, POLLIN, 0};
        int ready = poll(&fds, 1, static_cast<int>(stall_timeout_ms.load()));
        if (ready == 0) return Result::kBad;
        if (ready < 0 && errno != EINTR) return Result::kClosed;
      }
      ssize_t n = read(fd, buffer_.data() + end_, buffer_.size() - end_);
      if (n == 0) return Result::kClosed;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Result::kClosed;
      }
      end_ += static_cast<size_t>(n);
    }
  }

 private:
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// One socket to a peer process. Calls go both ways on it. A channel is a connection that carries
// the two-way calls of one thread of the process that opened it: that thread writes its call and
// reads the reply itself, and the thread at the other end that reads the call runs it, so a call
// passes no thread on either side. Calls back to the waiting thread come on the same channel.
struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(unique_fd socket) : fd(std::move(socket)) {}

  const unique_fd fd;
  bool channel = false;  // set before the connection is shared with other threads
  ucred cred{};
  std::atomic<bool> closing{false};  // a goodbye was sent or received
  // Channels: read only by the one thread waiting on or serving the channel.
  FrameReader reader;
  bool greeted = false;  // the peer's hello has been read
#ifndef NDEBUG
  std::atomic<std::thread::id> reading_thread{};  // the first thread that read the channel
#endif
  // Checks, in debug builds, that a channel is read by one thread only.
  void AssertReadingThread() {
#ifndef NDEBUG
    std::thread::id owner;
    const std::thread::id self = std::this_thread::get_id();
    if (!reading_thread.compare_exchange_strong(owner, self)) assert(owner == self);
#endif
  }

  pw::sync::Mutex mutex;
  std::shared_ptr<Peer> peer PW_GUARDED_BY(mutex);
  bool dead PW_GUARDED_BY(mutex) = false;
  std::unordered_map<uint64_t, std::shared_ptr<Transaction>> pending PW_GUARDED_BY(mutex);
  // Channels: the last reply sent that named objects of the peer, kept until the peer sends
  // again, so a release sent on another connection cannot reach the peer before the reply does.
  std::unique_ptr<AParcel> kept PW_GUARDED_BY(mutex);

  pw::sync::Mutex write_mutex;
  // What the socket would not take at once, written by the flusher thread.
  std::vector<uint8_t> queued PW_GUARDED_BY(write_mutex);
  bool flushing PW_GUARDED_BY(write_mutex) = false;
  bool broken PW_GUARDED_BY(write_mutex) = false;

  std::shared_ptr<Peer> GetPeer() {
    std::lock_guard lock(mutex);
    return peer;
  }
  bool Broken() {
    std::lock_guard lock(write_mutex);
    return broken;
  }
  // No more frames go out, and whoever reads the socket sees it end.
  void Break() {
    {
      std::lock_guard lock(write_mutex);
      broken = true;
    }
    shutdown(fd.get(), SHUT_RDWR);
  }
  // Channels: the next message, or nothing once the socket ends or sends what cannot be decoded.
  // Anything the peer sends answers the last kept reply, whose objects may go now.
  std::optional<binder_wire::Message> NextMessage() {
    AssertReadingThread();
    binder_wire::Type type;
    const uint8_t* body = nullptr;
    size_t size = 0;
    const bool framed = reader.Next(fd.get(), &type, &body, &size) == FrameReader::Result::kFrame;
    DropKept();
    if (!framed) return std::nullopt;
    return binder_wire::DecodeBody(type, body, size);
  }
  void DropKept() {
    std::unique_ptr<AParcel> dropped;  // released after the lock: it may send a release
    std::lock_guard lock(mutex);
    dropped = std::move(kept);
  }
};

binder_status_t Send(const std::shared_ptr<Conn>& conn, const std::vector<uint8_t>& frame);

}  // namespace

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
  // Object id -> this process's proxy of it (a weak reference).
  std::unordered_map<uint64_t, AIBinder*> proxies PW_GUARDED_BY(mutex);

  // The connection calls to this peer go on, so one-way calls keep their order.
  std::shared_ptr<Conn> Primary() {
    std::lock_guard lock(mutex);
    if (dead || conns.empty()) return nullptr;
    return conns.front();
  }
  bool Dead() {
    std::lock_guard lock(mutex);
    return dead;
  }
};

struct RemoteProxy {
  std::shared_ptr<Peer> peer;
  uint64_t id = 0;
  int32_t stability = 0;
  // References received from the owner, given back when the proxy goes. Guarded by peer->mutex.
  uint32_t receipts = 0;
  pw::sync::Mutex mutex;
  std::string descriptor PW_GUARDED_BY(mutex);
};

namespace {

struct Export {
  AIBinder* node = nullptr;              // a strong reference while any peer holds the object
  std::map<std::string, uint32_t> refs;  // peer endpoint -> references handed to it
  // (caller, holder) -> references the caller had counted for the holder: what the caller may
  // give back for a message it could not send.
  std::map<std::pair<std::string, std::string>, uint32_t> lent;
};

// Files of this process below a root, removed when it exits.
struct OwnFiles {
  std::string endpoint;                    // the endpoint's path
  std::vector<std::string> service_links;  // services it published
};

class Transport {
 public:
  static Transport& Get() {
    // Lives as long as the program: connections and their threads refer to it to the end.
    static auto* transport = new Transport;
    return *transport;
  }

  // This process's endpoint below the current root, made on first use.
  bool EnsureEndpoint(std::string* name);
  std::string EndpointName() {
    std::lock_guard lock(mutex_);
    return endpoint_;
  }

  std::shared_ptr<Conn> Connect(const std::string& device_dir, const std::string& file,
                                std::shared_ptr<Peer> expected, int* error = nullptr);
  // The peer, connected to unless it is known already; a peer that cannot be reached is dead,
  // unless refused_is_dead is false and only the access rights keep this process out.
  std::shared_ptr<Peer> PeerFor(const std::string& endpoint, bool refused_is_dead = true);
  void StartConn(const std::shared_ptr<Conn>& conn, std::shared_ptr<Peer> expected);
  void Reader(std::shared_ptr<Conn> conn);
  // The peer a first frame names, checked against the kernel's word; null to drop the connection.
  std::shared_ptr<Peer> Greet(const std::shared_ptr<Conn>& conn, const Message& first);
  void ServeChannel(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer);
  void PeerDied(const std::shared_ptr<Peer>& peer);

  // Objects of this process handed to peers.
  uint64_t ExportTo(AIBinder* node, const std::string& peer);
  AIBinder* ExportedTo(uint64_t id, const std::string& peer);
  // Counts a reference for the holder that the caller is about to pass the object to.
  bool AcquireFor(uint64_t id, const std::string& caller, const std::string& holder);
  // Gives back one such reference, for a message the caller could not send.
  bool ReleaseFor(uint64_t id, const std::string& caller, const std::string& holder);
  void Release(uint64_t id, const std::string& peer, uint32_t count);
  void DropPeerRefs(const std::string& peer);
  // A message this process will not read, from object `from` on: the references it carries for
  // this process go back to their owners.
  void ReleaseUnread(const binder_wire::Parcel& parcel, const std::shared_ptr<Peer>& sender,
                     size_t from = 0);
  // A message that was not sent: the references taken for the receiver when its objects, the
  // first `count` of the parcel's, were flattened go back.
  void ReleaseUnsent(const AParcel& parcel, const binder_wire::Parcel& flat, Peer& receiver,
                     size_t count);

  // Removes the endpoints and service links this process made, as it exits.
  void RemoveOwnFiles();

  binder_status_t Flatten(const AParcel& parcel, Peer& peer, binder_wire::Parcel* out);
  std::unique_ptr<AParcel> Unflatten(const binder_wire::Parcel& in,
                                     const std::shared_ptr<Peer>& peer);
  AIBinder* ProxyFor(const std::shared_ptr<Peer>& peer, uint64_t id, int32_t stability,
                     bool receipt, bool* created);

  // Where an incoming two-way call runs: on the pool (calls on a process's main connection), on
  // the thread serving the channel when the pool has room, or on the thread waiting on the
  // channel, which is the one the call comes back to.
  enum class RunOn { kPool, kServingThread, kWaitingThread };
  void HandleTransaction(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer,
                         Message& message, RunOn run_on);
  void SendReply(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer, uint64_t id,
                 binder_status_t status, std::unique_ptr<AParcel> reply);

  // Two-way calls from this thread: on the channel of a call it serves from the peer, else on
  // its own channel to the peer.
  std::shared_ptr<Conn> ChannelFor(const std::shared_ptr<Peer>& peer);
  // *unsent, when given, tells whether the call never left.
  binder_status_t CallOnChannel(const std::shared_ptr<Conn>& conn, Message& message,
                                std::unique_ptr<AParcel>* reply, bool* unsent = nullptr);
  // Has the owner of the proxy's object count a reference for the holder, or give one back.
  binder_status_t LendTo(AIBinder* proxy, const std::string& holder, uint32_t code);

  void RegisterThread(const std::shared_ptr<ThreadState>& thread);
  std::shared_ptr<ThreadState> FindThread(uint64_t token);

  binder_exception_t Publish(AIBinder* node, const std::string& instance);
  AIBinder* Published(const std::string& instance);

  uint64_t NextTransactionId() { return next_transaction_.fetch_add(1); }

 private:
  Transport() = default;

  pw::sync::Mutex mutex_;
  std::string root_ PW_GUARDED_BY(mutex_);
  std::string endpoint_ PW_GUARDED_BY(mutex_);
  // Listening sockets of every root this process has served; each has its accept thread.
  std::vector<std::shared_ptr<unique_fd>> listeners_ PW_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<Peer>> peers_ PW_GUARDED_BY(mutex_);
  std::unordered_map<const AIBinder*, uint64_t> export_ids_ PW_GUARDED_BY(mutex_);
  std::unordered_map<uint64_t, Export> exports_ PW_GUARDED_BY(mutex_);
  std::map<std::string, AIBinder*> services_ PW_GUARDED_BY(mutex_);  // strong references
  std::unordered_map<uint64_t, std::weak_ptr<ThreadState>> threads_ PW_GUARDED_BY(mutex_);
  uint64_t next_object_ PW_GUARDED_BY(mutex_) = 1;
  pw::sync::Mutex files_mutex_;
  std::vector<OwnFiles> files_ PW_GUARDED_BY(files_mutex_);
  pid_t files_pid_ PW_GUARDED_BY(files_mutex_) = 0;  // a forked child leaves them to its parent
  std::atomic<uint64_t> next_transaction_{1};
};

// A call the transport answers itself (interface, ping, acquire-for) to a proxy's object.
binder_status_t TransportCall(AIBinder* proxy, uint32_t code, std::unique_ptr<AParcel>* reply,
                              std::vector<uint8_t> data = {});

// Directory paths of Unix sockets can be longer than sun_path; the path goes through a directory
// descriptor instead.
bool FillAddress(int dir_fd, const std::string& file, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  int n = std::snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s", dir_fd,
                        file.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof(address->sun_path)) return false;
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
  return true;
}

unique_fd OpenDir(const std::string& device_path) {
  return unique_fd(
      open(corvane::RootPath(device_path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// Makes the registry's folders: the two below it are writable by every user, like /tmp, so any
// process may take part, and sticky, so nobody removes or replaces another user's entries.
bool MakeDirs() {
  std::string path;
  for (const char* part : {"/dev", "/dev/socket", kBinderDir}) {
    path = corvane::RootPath(part);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  for (const char* part : {kProcDir, kServicesDir}) {
    path = corvane::RootPath(part);
    if (mkdir(path.c_str(), 01777) == 0) {
      if (chmod(path.c_str(), 01777) != 0) return false;  // past the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

std::string RandomHex() {
  std::random_device device;
  uint64_t value = (uint64_t{device()} << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The file name of an instance in the services folder: '/' becomes '@' (not allowed in names);
// long names are cut and end in a hash so the socket path fits.
std::string ServiceFileName(const std::string& instance) {
  std::string file = instance;
  std::replace(file.begin(), file.end(), '/', '@');
  if (file.size() <= 80) return file;
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : instance) hash = (hash ^ c) * 1099511628211ull;
  char suffix[18];
  std::snprintf(suffix, sizeof(suffix), "~%016llx", static_cast<unsigned long long>(hash));
  return file.substr(0, 60) + suffix;
}

// Writes what the socket takes without waiting; false when the connection broke.
bool WriteNow(int fd, const uint8_t* data, size_t size, size_t* sent) {
  while (*sent < size) {
    ssize_t n = send(fd, data + *sent, size - *sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

binder_status_t Send(const std::shared_ptr<Conn>& conn, const std::vector<uint8_t>& frame) {
  std::lock_guard lock(conn->write_mutex);
  if (conn->broken) return STATUS_DEAD_OBJECT;
  size_t sent = 0;
  if (conn->queued.empty()) {
    if (!WriteNow(conn->fd.get(), frame.data(), frame.size(), &sent)) {
      conn->broken = true;
      return STATUS_DEAD_OBJECT;
    }
    if (sent == frame.size()) return STATUS_OK;
  } else if (conn->queued.size() + frame.size() > kMaxQueuedBytes) {
    // A peer that stopped reading; the caller is told instead of blocked.
    return STATUS_FAILED_TRANSACTION;
  }
  conn->queued.insert(conn->queued.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent),
                      frame.end());
  if (!conn->flushing) {
    conn->flushing = true;
    // Holds the connection and ends once the queue is written or the peer stops taking it.
    std::thread([conn] {
      for (;;) {
        pollfd fds{conn->fd.get(), POLLOUT, 0};
        int ready = poll(&fds, 1, static_cast<int>(stall_timeout_ms.load()));
        std::lock_guard lock(conn->write_mutex);
        if (ready <= 0 && !(ready < 0 && errno == EINTR)) {
          conn->broken = true;
          conn->flushing = false;
          shutdown(conn->fd.get(), SHUT_RDWR);
          return;
        }
        size_t written = 0;
        bool ok = WriteNow(conn->fd.get(), conn->queued.data(), conn->queued.size(), &written);
        conn->queued.erase(conn->queued.begin(),
                           conn->queued.begin() + static_cast<std::ptrdiff_t>(written));
        if (!ok) {
          conn->broken = true;
          conn->queued.clear();
        }
        if (conn->queued.empty()) {
          conn->flushing = false;
          return;
        }
      }
    }).detach();
  }
  return STATUS_OK;
}

// Endpoints whose process is gone, and the service links that only they still held.
void SweepStale() {
  for (const char* folder : {kProcDir, kServicesDir}) {
    const bool services = folder == kServicesDir;
    DIR* dir = opendir(corvane::RootPath(folder).c_str());
    if (dir == nullptr) continue;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      pid_t pid = 0;
      struct stat st;
      bool stale = false;
      if (!services) {
        stale = binder_wire::ValidEndpoint(name, &pid) && kill(pid, 0) != 0 && errno == ESRCH;
      } else if (name[0] != '.') {  // not a link on its way into place
        stale = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
                st.st_nlink == 1;
      }
      // Another user's entries stay: the sticky folder refuses, and that is fine.
      if (stale) unlinkat(fd, name.c_str(), 0);
    }
    closedir(dir);
  }
}

void RemoveFilesAtExit() { Transport::Get().RemoveOwnFiles(); }

void Transport::RemoveOwnFiles() {
  std::lock_guard lock(files_mutex_);
  if (files_pid_ != getpid()) return;
  for (const OwnFiles& files : files_) {
    struct stat endpoint;
    const bool exists = stat(files.endpoint.c_str(), &endpoint) == 0;
    for (const std::string& link : files.service_links) {
      struct stat st;
      // Only while it is still this endpoint: another process may have registered since.
      if (exists && stat(link.c_str(), &st) == 0 && st.st_ino == endpoint.st_ino &&
          st.st_dev == endpoint.st_dev) {
        unlink(link.c_str());
      }
    }
    if (exists) unlink(files.endpoint.c_str());
  }
  files_.clear();
}

bool Transport::EnsureEndpoint(std::string* name) {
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
  if (!FillAddress(dir.get(), endpoint, &address, &length) ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return false;
  }
  // Only this user and its group may connect; nobody can before listen.
  if (fchmodat(dir.get(), endpoint.c_str(), 0660, 0) != 0 || listen(listener.get(), 128) != 0) {
    unlinkat(dir.get(), endpoint.c_str(), 0);
    return false;
  }
  {
    std::lock_guard files_lock(files_mutex_);
    if (files_pid_ != getpid()) {
      files_pid_ = getpid();
      files_.clear();  // a forked child's copy of its parent's list
      static const bool registered = std::atexit(&RemoveFilesAtExit) == 0;
      (void)registered;
    }
    files_.push_back({corvane::RootPath(kProcDir) + "/" + endpoint, {}});
  }
  auto shared = std::make_shared<unique_fd>(std::move(listener));
  listeners_.push_back(shared);
  // Accepts for the life of the program, as the endpoint stays open to the end.
  std::thread([this, shared] {
    for (;;) {
      int fd = accept4(shared->get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          if (errno == EMFILE || errno == ENFILE) std::this_thread::yield();
          continue;
        }
        return;
      }
      StartConn(std::make_shared<Conn>(unique_fd(fd)), nullptr);
    }
  }).detach();
  root_ = root;
  endpoint_ = endpoint;
  *name = endpoint;
  return true;
}

void Transport::StartConn(const std::shared_ptr<Conn>& conn, std::shared_ptr<Peer> expected) {
  socklen_t length = sizeof(conn->cred);
  if (getsockopt(conn->fd.get(), SOL_SOCKET, SO_PEERCRED, &conn->cred, &length) != 0) return;
  if (expected != nullptr) {
    std::lock_guard lock(conn->mutex);
    conn->peer = std::move(expected);
  }
  Message hello;
  hello.type = Type::kHello;
  hello.endpoint = EndpointName();
  if (Send(conn, binder_wire::Encode(hello)) != STATUS_OK) return;
  // Reads until the connection ends; the connection goes with it.
  std::thread([this, conn] { Reader(conn); }).detach();
}

unique_fd ConnectSocket(const std::string& device_dir, const std::string& file, int* error) {
  unique_fd dir = OpenDir(device_dir);
  unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  socklen_t length;
  if (dir.get() < 0 || fd.get() < 0 || !FillAddress(dir.get(), file, &address, &length)) {
    if (error != nullptr) *error = ENOENT;
    return {};
  }
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (error != nullptr) *error = errno;
    return {};
  }
  return fd;
}

std::shared_ptr<Conn> Transport::Connect(const std::string& device_dir, const std::string& file,
                                         std::shared_ptr<Peer> expected, int* error) {
  unique_fd fd = ConnectSocket(device_dir, file, error);
  if (fd.get() < 0) return nullptr;
  auto conn = std::make_shared<Conn>(std::move(fd));
  if (expected != nullptr) {
    std::lock_guard lock(expected->mutex);
    expected->conns.push_back(conn);
  }
  StartConn(conn, std::move(expected));
  return conn;
}

std::shared_ptr<Peer> Transport::PeerFor(const std::string& endpoint, bool refused_is_dead) {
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

std::shared_ptr<Peer> Transport::Greet(const std::shared_ptr<Conn>& conn, const Message& first) {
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
  if (first.type == Type::kHello) peer->conns.push_back(conn);
  std::lock_guard conn_lock(conn->mutex);
  conn->peer = peer;
  return peer;
}

void Transport::Reader(std::shared_ptr<Conn> conn) {
  FrameReader reader;
  std::shared_ptr<Peer> peer;
  bool hello = false;
  for (;;) {
    Type type;
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (reader.Next(conn->fd.get(), &type, &body, &size) != FrameReader::Result::kFrame) break;
    std::optional<Message> message = binder_wire::DecodeBody(type, body, size);
    if (!message) break;
    if (!hello) {
      peer = Greet(conn, *message);
      if (peer == nullptr) break;
      if (message->type == Type::kChannel) {
        conn->channel = true;
        conn->greeted = true;
        conn->reader = std::move(reader);  // the first call may be in it already
        return ServeChannel(conn, peer);
      }
      hello = true;
      continue;
    }
    switch (message->type) {
      case Type::kHello:
      case Type::kChannel:
        goto done;
      case Type::kBye:
        conn->closing = true;
        goto done;
      case Type::kRelease:
        Release(message->object, peer->name, message->count);
        break;
      case Type::kReply: {
        std::shared_ptr<Transaction> transaction;
        {
          std::lock_guard lock(conn->mutex);
          auto it = conn->pending.find(message->transaction_id);
          if (it == conn->pending.end()) {
            ReleaseUnread(message->parcel, peer);  // a call given up on
            break;
          }
          transaction = std::move(it->second);
          conn->pending.erase(it);
        }
        binder_status_t status = message->status;
        std::unique_ptr<AParcel> reply;
        if (status > 0) status = STATUS_BAD_VALUE;
        if (status == STATUS_OK) {
          reply = Unflatten(message->parcel, peer);
          if (reply == nullptr) status = STATUS_BAD_VALUE;
        }
        Complete(transaction, status, std::move(reply));
        break;
      }
      case Type::kTransaction:
        HandleTransaction(conn, peer, *message, RunOn::kPool);
        break;
    }
  }
done:
  std::unordered_map<uint64_t, std::shared_ptr<Transaction>> pending;
  {
    std::lock_guard lock(conn->mutex);
    conn->dead = true;
    pending.swap(conn->pending);
  }
  conn->Break();
  for (auto& [id, transaction] : pending) Complete(transaction, STATUS_DEAD_OBJECT, nullptr);
  if (peer == nullptr) peer = conn->GetPeer();
  if (peer == nullptr) return;
  if (conn->closing.load()) {
    std::lock_guard lock(peer->mutex);
    std::erase(peer->conns, conn);
    return;
  }
  PeerDied(peer);
}

void Transport::PeerDied(const std::shared_ptr<Peer>& peer) {
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<AIBinder*> proxies;
  {
    std::lock_guard lock(peer->mutex);
    if (peer->dead) return;
    peer->dead = true;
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
  DropPeerRefs(peer->name);
  DeliverProxyDeaths(proxies);
}

uint64_t Transport::ExportTo(AIBinder* node, const std::string& peer) {
  std::lock_guard lock(mutex_);
  auto [it, added] = export_ids_.try_emplace(node, 0);
  if (added) {
    it->second = next_object_++;
    IncStrong(node);
    exports_[it->second].node = node;
  }
  ++exports_[it->second].refs[peer];
  return it->second;
}

AIBinder* Transport::ExportedTo(uint64_t id, const std::string& peer) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end() || it->second.refs.count(peer) == 0) return nullptr;
  IncStrong(it->second.node);
  return it->second.node;
}

bool Transport::AcquireFor(uint64_t id, const std::string& caller, const std::string& holder) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return false;
  ++it->second.refs[holder];
  ++it->second.lent[{caller, holder}];
  return true;
}

bool Transport::ReleaseFor(uint64_t id, const std::string& caller, const std::string& holder) {
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return false;
    auto lent = it->second.lent.find({caller, holder});
    if (lent == it->second.lent.end()) return false;
    if (--lent->second == 0) it->second.lent.erase(lent);
  }
  Release(id, holder, 1);
  return true;
}

void Transport::ReleaseUnread(const binder_wire::Parcel& parcel,
                              const std::shared_ptr<Peer>& sender, size_t from) {
  const std::string self = EndpointName();
  for (size_t i = from; i < parcel.objects.size(); ++i) {
    const binder_wire::Object& object = parcel.objects[i];
    std::shared_ptr<Peer> owner;
    if (object.kind == binder_wire::ObjectKind::kSenderObject) {
      owner = sender;
    } else if (object.kind == binder_wire::ObjectKind::kThirdParty &&
               binder_wire::ValidEndpoint(object.endpoint) && object.endpoint != self &&
               object.endpoint != sender->name) {
      owner = PeerFor(object.endpoint);
    }
    std::shared_ptr<Conn> conn = owner != nullptr ? owner->Primary() : nullptr;
    if (conn == nullptr) continue;
    Message release;
    release.type = Type::kRelease;
    release.object = object.id;
    release.count = 1;
    Send(conn, binder_wire::Encode(release));
  }
}

void Transport::ReleaseUnsent(const AParcel& parcel, const binder_wire::Parcel& flat,
                              Peer& receiver, size_t count) {
  auto binder = parcel.objects.begin();
  for (size_t i = 0; i < count && i < flat.objects.size(); ++i, ++binder) {
    const binder_wire::Object& object = flat.objects[i];
    if (object.kind == binder_wire::ObjectKind::kSenderObject) {
      Release(object.id, receiver.name, 1);
    } else if (object.kind == binder_wire::ObjectKind::kThirdParty) {
      LendTo(binder->second, receiver.name, binder_wire::kReleaseForCode);
    }
  }
}

void Transport::Release(uint64_t id, const std::string& peer, uint32_t count) {
  AIBinder* dropped = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;
    auto ref = it->second.refs.find(peer);
    if (ref == it->second.refs.end()) return;
    if (ref->second > count) {
      ref->second -= count;
      return;
    }
    it->second.refs.erase(ref);
    if (!it->second.refs.empty()) return;
    dropped = it->second.node;
    export_ids_.erase(dropped);
    exports_.erase(it);
  }
  DecStrong(dropped);
}

void Transport::DropPeerRefs(const std::string& peer) {
  std::vector<AIBinder*> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = exports_.begin(); it != exports_.end();) {
      it->second.refs.erase(peer);
      std::erase_if(it->second.lent, [&](const auto& entry) {
        return entry.first.first == peer || entry.first.second == peer;
      });
      if (it->second.refs.empty()) {
        dropped.push_back(it->second.node);
        export_ids_.erase(it->second.node);
        it = exports_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (AIBinder* node : dropped) DecStrong(node);
}

binder_status_t Transport::Flatten(const AParcel& parcel, Peer& peer, binder_wire::Parcel* out) {
  if (parcel.data.size() > binder_wire::kMaxParcelBytes) return STATUS_FAILED_TRANSACTION;
  out->data = parcel.data;
  out->objects.reserve(parcel.objects.size());
  auto fail = [&](binder_status_t status) {
    ReleaseUnsent(parcel, *out, peer, out->objects.size());
    return status;
  };
  for (const auto& [offset, binder] : parcel.objects) {
    binder_wire::Object object;
    object.offset = static_cast<uint32_t>(offset);
    // The sender's addresses stay with the sender.
    uint64_t marker = 1;
    std::memcpy(out->data.data() + offset + 8, &marker, sizeof(marker));
    if (binder->kind == AIBinder::Kind::kLocal) {
      if (binder->owner_id != &HostProcessRef()) return fail(STATUS_INVALID_OPERATION);
      object.kind = binder_wire::ObjectKind::kSenderObject;
      object.id = ExportTo(binder, peer.name);
      object.stability = binder->stability.load();
    } else if (binder->kind == AIBinder::Kind::kRemote) {
      const RemoteProxy& remote = *binder->remote;
      object.id = remote.id;
      object.stability = remote.stability;
      if (remote.peer.get() == &peer) {
        object.kind = binder_wire::ObjectKind::kReceiverObject;
      } else {
        object.kind = binder_wire::ObjectKind::kThirdParty;
        object.endpoint = remote.peer->name;
        binder_status_t acquired = LendTo(binder, peer.name, binder_wire::kAcquireForCode);
        if (acquired != STATUS_OK) return fail(acquired);
      }
    } else {
      return fail(STATUS_INVALID_OPERATION);  // a simulated process's object stays in this program
    }
    out->objects.push_back(std::move(object));
  }
  return STATUS_OK;
}

AIBinder* Transport::ProxyFor(const std::shared_ptr<Peer>& peer, uint64_t id, int32_t stability,
                              bool receipt, bool* created) {
  *created = false;
  std::lock_guard lock(peer->mutex);
  auto it = peer->proxies.find(id);
  if (it != peer->proxies.end()) {
    if (AttemptIncStrong(it->second)) {
      if (receipt) ++it->second->remote->receipts;
      return it->second;
    }
    // Its last strong reference is going; it gives back its own receipts.
    AIBinder* stale = it->second;
    peer->proxies.erase(it);
    DecWeak(stale);
  }
  auto* proxy = new AIBinder(AIBinder::Kind::kRemote);
  proxy->remote = std::make_shared<RemoteProxy>();
  proxy->remote->peer = peer;
  proxy->remote->id = id;
  proxy->remote->stability = stability;
  proxy->remote->receipts = receipt ? 1 : 0;
  IncWeak(proxy);  // the table's reference
  peer->proxies.emplace(id, proxy);
  *created = true;
  return proxy;
}

std::unique_ptr<AParcel> Transport::Unflatten(const binder_wire::Parcel& in,
                                              const std::shared_ptr<Peer>& peer) {
  auto parcel = std::make_unique<AParcel>();
  parcel->data = in.data;
  for (size_t i = 0; i < in.objects.size(); ++i) {
    const binder_wire::Object& object = in.objects[i];
    AIBinder* binder = nullptr;
    bool created = false;
    switch (object.kind) {
      case binder_wire::ObjectKind::kSenderObject:
        binder = ProxyFor(peer, object.id, object.stability, true, &created);
        break;
      case binder_wire::ObjectKind::kReceiverObject:
        // Only an object this process handed to that peer.
        binder = ExportedTo(object.id, peer->name);
        break;
      case binder_wire::ObjectKind::kThirdParty: {
        if (object.endpoint == EndpointName() || object.endpoint == peer->name) break;
        // The sender had the owner count this process's reference before sending it.
        std::shared_ptr<Peer> owner = PeerFor(object.endpoint);
        binder = ProxyFor(owner, object.id, object.stability, true, &created);
        break;
      }
    }
    if (binder == nullptr) {
      // The objects read so far are released with the parcel; the rest were never taken.
      ReleaseUnread(in, peer, i + 1);
      return nullptr;
    }
    parcel->objects.emplace(object.offset, binder);
  }
  return parcel;
}

void Transport::SendReply(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer,
                          uint64_t id, binder_status_t status, std::unique_ptr<AParcel> reply) {
  Message message;
  message.type = Type::kReply;
  message.transaction_id = id;
  message.status = status;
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
  if (Send(conn, binder_wire::Encode(message)) != STATUS_OK || !conn->channel ||
      message.parcel.objects.empty()) {
    return;
  }
  std::unique_ptr<AParcel> previous;
  std::lock_guard lock(conn->mutex);
  previous = std::exchange(conn->kept, std::move(reply));
}

std::string ReadTerminatedString(const AParcel* parcel, bool* ok) {
  std::string text;
  *ok = AParcel_readString(parcel, &text,
                           [](void* data, int32_t length, char** buffer) {
                             if (length <= 0) return false;
                             auto* out = static_cast<std::string*>(data);
                             out->resize(static_cast<size_t>(length));
                             *buffer = out->data();
                             return true;
                           }) == STATUS_OK &&
        !text.empty();
  if (*ok) text.pop_back();  // the terminator
  return text;
}

// A serving thread's channels, innermost last: a call it makes to the process at the other end
// of one goes back on it, to the thread waiting there.
thread_local std::vector<Conn*> serving;

struct ServingScope {
  explicit ServingScope(Conn* conn) { serving.push_back(conn); }
  ~ServingScope() { serving.pop_back(); }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;
};

void Transport::HandleTransaction(const std::shared_ptr<Conn>& conn,
                                  const std::shared_ptr<Peer>& peer, Message& message,
                                  RunOn run_on) {
  const bool oneway = (message.flags & FLAG_ONEWAY) != 0;
  bool unflattened = false;
  auto reply = [&](binder_status_t status, std::unique_ptr<AParcel> parcel) {
    // A call refused before its objects were read gives back what they carried.
    if (!unflattened) ReleaseUnread(message.parcel, peer);
    if (!oneway) SendReply(conn, peer, message.transaction_id, status, std::move(parcel));
  };
  if (message.object == binder_wire::kContextObject) {
    if (message.code != binder_wire::kGetServiceCode || oneway) {
      return reply(STATUS_UNKNOWN_TRANSACTION, nullptr);
    }
    AParcel request;
    request.data = std::move(message.parcel.data);
    bool ok = false;
    std::string instance = ReadTerminatedString(&request, &ok);
    if (!ok) return reply(STATUS_BAD_VALUE, nullptr);
    AIBinder* node = Published(instance);
    if (node == nullptr) return reply(STATUS_NAME_NOT_FOUND, nullptr);
    auto found = std::make_unique<AParcel>();
    AParcel_writeStrongBinder(found.get(), node);
    DecStrong(node);
    return reply(STATUS_OK, std::move(found));
  }
  AIBinder* node = ExportedTo(message.object, peer->name);
  if (node == nullptr) return reply(STATUS_DEAD_OBJECT, nullptr);
  if (message.code == binder_wire::kInterfaceCode || message.code == binder_wire::kPingCode ||
      message.code == binder_wire::kAcquireForCode ||
      message.code == binder_wire::kReleaseForCode) {
    auto answer = std::make_unique<AParcel>();
    binder_status_t status = STATUS_OK;
    if (message.code == binder_wire::kInterfaceCode) {
      const std::string& descriptor = node->local_class->descriptor;
      AParcel_writeString(answer.get(), descriptor.data(), static_cast<int32_t>(descriptor.size()));
    } else if (message.code != binder_wire::kPingCode) {
      AParcel request;
      request.data = message.parcel.data;
      bool ok = false;
      std::string holder = ReadTerminatedString(&request, &ok);
      if (!ok || !binder_wire::ValidEndpoint(holder) || holder == EndpointName() ||
          holder == peer->name) {
        status = STATUS_BAD_VALUE;
      } else if (message.code == binder_wire::kAcquireForCode) {
        if (AcquireFor(message.object, peer->name, holder)) {
          PeerFor(holder, false);  // connected to, so its death is noticed
        } else {
          status = STATUS_BAD_VALUE;
        }
      } else if (message.code == binder_wire::kReleaseForCode) {
        if (!ReleaseFor(message.object, peer->name, holder)) status = STATUS_BAD_VALUE;
      }
    }
    DecStrong(node);
    return reply(status, status == STATUS_OK ? std::move(answer) : nullptr);
  }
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
  transaction->calling_pid = conn->cred.pid;
  transaction->calling_uid = conn->cred.uid;
  binder_sim::Process& host = HostProcessRef();
  if (oneway) {
    binder_status_t status = host.EnqueueOneWay(std::move(transaction));
    (void)status;  // nobody waits for a one-way call's outcome
    return;
  }
  transaction->remote_chain = std::move(message.chain);
  std::weak_ptr<Conn> weak_conn = conn;
  uint64_t id = message.transaction_id;
  transaction->remote_reply = [this, weak_conn, peer, id](binder_status_t status,
                                                          std::unique_ptr<AParcel> parcel) {
    if (std::shared_ptr<Conn> target = weak_conn.lock()) {
      SendReply(target, peer, id, status, std::move(parcel));
    }
  };
  // A call back into a thread of this process that waits in the same chain runs on it.
  if (message.route_thread != 0 && run_on != RunOn::kWaitingThread) {
    if (std::shared_ptr<ThreadState> thread = FindThread(message.route_thread)) {
      std::lock_guard lock(thread->mutex);
      if (thread->waiting > 0 || thread->remote_calls > 0) {
        thread->PushNested(std::move(transaction));
        return;
      }
    }
  }
  if (run_on == RunOn::kWaitingThread) {
    ServingScope scope(conn.get());
    return Execute(transaction);
  }
  if (run_on == RunOn::kServingThread && host.TakeSlot()) {
    {
      ServingScope scope(conn.get());
      Execute(transaction);
    }
    host.ReturnSlot();
    return;
  }
  binder_status_t status = host.EnqueueTwoWay(transaction);
  if (status != STATUS_OK) Complete(transaction, status, nullptr);
}

void Transport::RegisterThread(const std::shared_ptr<ThreadState>& thread) {
  std::lock_guard lock(mutex_);
  if (threads_.count(thread->token) != 0) return;
  std::erase_if(threads_, [](const auto& entry) { return entry.second.expired(); });
  threads_.emplace(thread->token, thread);
}

std::shared_ptr<ThreadState> Transport::FindThread(uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(token);
  return it == threads_.end() ? nullptr : it->second.lock();
}

binder_exception_t Transport::Publish(AIBinder* node, const std::string& instance) {
  std::string endpoint;
  if (!EnsureEndpoint(&endpoint)) return EX_ILLEGAL_STATE;
  unique_fd proc = OpenDir(kProcDir);
  unique_fd services = OpenDir(kServicesDir);
  if (proc.get() < 0 || services.get() < 0) return EX_ILLEGAL_STATE;
  std::string file = ServiceFileName(instance);
  std::string temporary = "." + endpoint + "." + RandomHex();
  // A link made aside and renamed into place: lookups see the old entry or the new, never none.
  if (linkat(proc.get(), endpoint.c_str(), services.get(), temporary.c_str(), 0) != 0) {
    return errno == EPERM || errno == EACCES ? EX_SECURITY : EX_ILLEGAL_STATE;
  }
  int renamed = renameat(services.get(), temporary.c_str(), services.get(), file.c_str());
  int error = errno;
  // Gone after a rename, but left when the entry already was this endpoint.
  unlinkat(services.get(), temporary.c_str(), 0);
  if (renamed != 0) return error == EPERM || error == EACCES ? EX_SECURITY : EX_ILLEGAL_STATE;
  {
    const std::string endpoint_path = corvane::RootPath(kProcDir) + "/" + endpoint;
    std::lock_guard files_lock(files_mutex_);
    for (OwnFiles& files : files_) {
      if (files.endpoint == endpoint_path) {
        files.service_links.push_back(corvane::RootPath(kServicesDir) + "/" + file);
      }
    }
  }
  IncStrong(node);
  AIBinder* replaced = nullptr;
  {
    std::lock_guard lock(mutex_);
    AIBinder*& slot = services_[instance];
    replaced = slot;
    slot = node;
  }
  if (replaced != nullptr) DecStrong(replaced);
  return EX_NONE;
}

AIBinder* Transport::Published(const std::string& instance) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(instance);
  if (it == services_.end()) return nullptr;
  IncStrong(it->second);
  return it->second;
}

void Transport::ServeChannel(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Peer>& peer) {
  for (;;) {
    std::optional<Message> message = conn->NextMessage();
    // Only two-way calls travel on a channel.
    if (!message || message->type != Type::kTransaction || (message->flags & FLAG_ONEWAY) != 0) {
      break;
    }
    HandleTransaction(conn, peer, *message, RunOn::kServingThread);
  }
  conn->Break();
  conn->DropKept();
}

std::shared_ptr<Conn> Transport::ChannelFor(const std::shared_ptr<Peer>& peer) {
  for (auto it = serving.rbegin(); it != serving.rend(); ++it) {
    if ((*it)->GetPeer() == peer) return (*it)->shared_from_this();
  }
  // The thread's own channels; they close when it ends.
  thread_local std::unordered_map<const Peer*, std::shared_ptr<Conn>> own;
  auto it = own.find(peer.get());
  if (it != own.end()) {
    if (!it->second->Broken()) return it->second;
    own.erase(it);
  }
  std::erase_if(own, [](const auto& entry) { return entry.second->GetPeer()->Dead(); });
  std::string endpoint;
  if (!EnsureEndpoint(&endpoint)) return nullptr;
  unique_fd fd = ConnectSocket(kProcDir, peer->name, nullptr);
  if (fd.get() < 0) return nullptr;
  auto conn = std::make_shared<Conn>(std::move(fd));
  conn->channel = true;
  socklen_t length = sizeof(conn->cred);
  if (getsockopt(conn->fd.get(), SOL_SOCKET, SO_PEERCRED, &conn->cred, &length) != 0 ||
      conn->cred.pid != peer->pid) {
    return nullptr;
  }
  {
    std::lock_guard lock(conn->mutex);
    conn->peer = peer;
  }
  Message open;
  open.type = Type::kChannel;
  open.endpoint = endpoint;
  if (Send(conn, binder_wire::Encode(open)) != STATUS_OK) return nullptr;
  own[peer.get()] = conn;
  return conn;
}

// Waits on the channel for the reply to the call just sent, running the calls that come back to
// this thread meanwhile, on the channel or routed from other connections.
binder_status_t Transport::CallOnChannel(const std::shared_ptr<Conn>& conn, Message& message,
                                         std::unique_ptr<AParcel>* reply, bool* unsent) {
  const std::shared_ptr<ThreadState>& self = Self();
  // Null on a channel opened to a service link: the peer's hello names it.
  std::shared_ptr<Peer> peer = conn->GetPeer();
  message.transaction_id = NextTransactionId();
  int wake = -1;
  {
    std::lock_guard lock(self->mutex);
    if (self->wake.get() < 0) self->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    wake = self->wake.get();
    ++self->remote_calls;
  }
  binder_status_t status = Send(conn, binder_wire::Encode(message));
  if (unsent != nullptr) *unsent = status != STATUS_OK;
  bool lost = false;  // the channel can no longer be trusted to carry calls
  while (status == STATUS_OK) {
    std::shared_ptr<Transaction> routed;
    {
      std::lock_guard lock(self->mutex);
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
    if (!conn->reader.Buffered()) {
      pollfd fds[2] = {{conn->fd.get(), POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = poll(fds, wake >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno != EINTR) lost = true;
      if (lost) break;
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(wake, &count, sizeof(count));
      }
      if (ready <= 0 || fds[0].revents == 0) continue;
    }
    std::optional<Message> in = conn->NextMessage();
    if (in && !conn->greeted) {
      // The opener's side hears the peer's hello first; its pid must be the one the kernel gives.
      pid_t pid = 0;
      if (peer == nullptr && in->type == Type::kHello &&
          binder_wire::ValidEndpoint(in->endpoint, &pid) && pid == conn->cred.pid &&
          in->endpoint != EndpointName()) {
        peer = PeerFor(in->endpoint);  // connected to, so its death is noticed
        std::lock_guard lock(conn->mutex);
        conn->peer = peer;
      }
      conn->greeted = peer != nullptr && in->type == Type::kHello && in->endpoint == peer->name;
      if (conn->greeted) continue;
    } else if (in && in->type == Type::kTransaction && (in->flags & FLAG_ONEWAY) == 0) {
      HandleTransaction(conn, peer, *in, RunOn::kWaitingThread);
      continue;
    } else if (in && in->type == Type::kReply && in->transaction_id == message.transaction_id) {
      status = in->status > 0 ? STATUS_BAD_VALUE : in->status;
      if (status == STATUS_OK) {
        *reply = Unflatten(in->parcel, peer);
        if (*reply == nullptr) status = STATUS_BAD_VALUE;
      }
      break;
    }
    lost = true;  // closed, or a frame that has no place here
    break;
  }
  {
    std::lock_guard lock(self->mutex);
    --self->remote_calls;
  }
  if (lost) {
    status = STATUS_DEAD_OBJECT;
    conn->Break();
  }
  return status;
}

binder_status_t Transport::LendTo(AIBinder* proxy, const std::string& holder, uint32_t code) {
  AParcel request;
  AParcel_writeString(&request, holder.data(), static_cast<int32_t>(holder.size()));
  std::unique_ptr<AParcel> reply;
  return TransportCall(proxy, code, &reply, std::move(request.data));
}

binder_status_t TransportCall(AIBinder* proxy, uint32_t code, std::unique_ptr<AParcel>* reply,
                              std::vector<uint8_t> data) {
  const RemoteProxy& remote = *proxy->remote;
  if (remote.peer->Dead()) return STATUS_DEAD_OBJECT;
  std::shared_ptr<Conn> conn = Transport::Get().ChannelFor(remote.peer);
  if (conn == nullptr) return STATUS_DEAD_OBJECT;
  Message message;
  message.type = Type::kTransaction;
  message.object = remote.id;
  message.code = code;
  message.parcel.data = std::move(data);
  return Transport::Get().CallOnChannel(conn, message, reply);
}

}  // namespace

binder_status_t RemoteTransact(AIBinder* proxy, transaction_code_t code,
                               std::unique_ptr<AParcel> data, std::unique_ptr<AParcel>* reply,
                               binder_flags_t flags) {
  Transport& transport = Transport::Get();
  const RemoteProxy& remote = *proxy->remote;
  std::shared_ptr<Conn> conn = remote.peer->Primary();
  if (conn == nullptr) return STATUS_DEAD_OBJECT;
  Message message;
  message.type = Type::kTransaction;
  message.object = remote.id;
  message.code = code;
  message.flags = flags;
  binder_status_t status = transport.Flatten(*data, *remote.peer, &message.parcel);
  if (status != STATUS_OK) return status;
  const bool oneway = (flags & FLAG_ONEWAY) != 0;
  if (oneway) {
    status = Send(conn, binder_wire::Encode(message));
    if (status != STATUS_OK) {
      transport.ReleaseUnsent(*data, message.parcel, *remote.peer, message.parcel.objects.size());
      return status;
    }
    // Releases follow on the same connection, so the objects in it may go now.
    data.reset();
    *reply = NewParcel(proxy);
    return STATUS_OK;
  }
  // The chain of threads waiting on this call, so a call back into one of them runs on it.
  const std::shared_ptr<ThreadState>& self = Self();
  if (!self->frames.empty()) {
    const std::shared_ptr<Transaction>& parent = self->frames.back().transaction;
    if (parent != nullptr && !parent->oneway) message.chain = parent->remote_chain;
  }
  for (auto it = message.chain.rbegin(); it != message.chain.rend(); ++it) {
    if (it->endpoint == remote.peer->name) {
      message.route_thread = it->thread;
      break;
    }
  }
  if (message.chain.size() < binder_wire::kMaxChain) {
    transport.RegisterThread(self);
    message.chain.push_back({transport.EndpointName(), self->token});
  }
  std::shared_ptr<Conn> channel = transport.ChannelFor(remote.peer);
  bool unsent = true;
  std::unique_ptr<AParcel> out;
  // The request's objects stay held until the reply: a release of one of them goes on another
  // connection and must not reach the owner before the call does.
  status = channel == nullptr ? STATUS_DEAD_OBJECT
                              : transport.CallOnChannel(channel, message, &out, &unsent);
  if (unsent) {
    transport.ReleaseUnsent(*data, message.parcel, *remote.peer, message.parcel.objects.size());
  }
  data.reset();
  if (status != STATUS_OK) return status;
  IncStrong(proxy);
  out->binder = proxy;
  out->pos = 0;
  *reply = std::move(out);
  return STATUS_OK;
}

bool RemoteAlive(const AIBinder* proxy) { return !proxy->remote->peer->Dead(); }

binder_status_t RemotePing(AIBinder* proxy) {
  std::unique_ptr<AParcel> reply;
  return TransportCall(proxy, binder_wire::kPingCode, &reply);
}

bool RemoteDescriptor(AIBinder* proxy, std::string* descriptor) {
  RemoteProxy& remote = *proxy->remote;
  {
    std::lock_guard lock(remote.mutex);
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
  std::lock_guard lock(remote.mutex);
  remote.descriptor = text;
  *descriptor = std::move(text);
  return true;
}

int32_t RemoteStability(const AIBinder* proxy) { return proxy->remote->stability; }

void ReleaseRemoteProxy(AIBinder* proxy) {
  RemoteProxy& remote = *proxy->remote;
  Peer& peer = *remote.peer;
  uint32_t receipts = 0;
  bool listed = false;
  {
    std::lock_guard lock(peer.mutex);
    auto it = peer.proxies.find(remote.id);
    if (it != peer.proxies.end() && it->second == proxy) {
      peer.proxies.erase(it);
      listed = true;
    }
    receipts = std::exchange(remote.receipts, 0);
  }
  if (listed) DecWeak(proxy);
  if (receipts == 0) return;
  if (std::shared_ptr<Conn> conn = peer.Primary()) {
    Message release;
    release.type = Type::kRelease;
    release.object = remote.id;
    release.count = receipts;
    Send(conn, binder_wire::Encode(release));
  }
}

binder_exception_t PublishService(AIBinder* node, const std::string& instance) {
  return Transport::Get().Publish(node, instance);
}

AIBinder* LookupService(const std::string& instance) {
  Transport& transport = Transport::Get();
  std::string endpoint;
  if (!transport.EnsureEndpoint(&endpoint)) return nullptr;
  // A channel to the service link, used for this one call like any other two-way call.
  unique_fd fd = ConnectSocket(kServicesDir, ServiceFileName(instance), nullptr);
  if (fd.get() < 0) return nullptr;
  auto conn = std::make_shared<Conn>(std::move(fd));
  conn->channel = true;
  socklen_t length = sizeof(conn->cred);
  if (getsockopt(conn->fd.get(), SOL_SOCKET, SO_PEERCRED, &conn->cred, &length) != 0) {
    return nullptr;
  }
  Message open;
  open.type = Type::kChannel;
  open.endpoint = endpoint;
  if (Send(conn, binder_wire::Encode(open)) != STATUS_OK) return nullptr;
  Message message;
  message.type = Type::kTransaction;
  message.object = binder_wire::kContextObject;
  message.code = binder_wire::kGetServiceCode;
  AParcel request;
  AParcel_writeString(&request, instance.data(), static_cast<int32_t>(instance.size()));
  message.parcel.data = request.data;
  std::unique_ptr<AParcel> reply;
  AIBinder* binder = nullptr;
  if (transport.CallOnChannel(conn, message, &reply) == STATUS_OK && reply != nullptr) {
    if (AParcel_readStrongBinder(reply.get(), &binder) != STATUS_OK) binder = nullptr;
  }
  conn->Break();
  return binder;
}

int WatchServices() {
  if (!MakeDirs()) return -1;
  unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd.get() < 0) return -1;
  if (inotify_add_watch(fd.get(), corvane::RootPath(kServicesDir).c_str(),
                        IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
    return -1;
  }
  return fd.release();
}

void SetStallTimeout(std::chrono::milliseconds timeout) {
  stall_timeout_ms.store(std::max<int64_t>(1, timeout.count()));
}

}  // namespace binder_internal

namespace binder_sim {

void SetStallTimeout(std::chrono::milliseconds timeout) {
  binder_internal::SetStallTimeout(timeout);
}

}  // namespace binder_sim
