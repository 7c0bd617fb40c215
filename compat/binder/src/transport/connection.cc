/*
 * Moves binder frames over Unix stream sockets. Send writes a frame straight to the socket when
 * nothing is queued and parks the rest in Conn::queued. It then starts a detached flusher thread
 * that polls for writability and drains the queue, or breaks the connection once the peer stalls
 * past the stall time-out. FrameReader::Next buffers reads until a whole header-plus-body frame is
 * present, bounding both the caller's deadline and the time a partial frame may take to complete,
 * and Conn::NextMessage decodes what it returns. write_mutex guards queued, flushing and broken
 * across senders and the flusher, while Flushers counts running flushers so process exit can wait
 * for them.
 */
#include "transport/connection.h"

#include <android-base/logging.h>
#include <corvane/file_open.h>
#include <corvane/rate_limit.h>
#include <corvane/root.h>
#include <corvane/thread_start.h>
#include <corvane/unix_socket_path.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "pw_sync/condition_variable.h"
#include "pw_toolchain/no_destructor.h"
#include "transport.h"

namespace binder_internal {

using android::base::unique_fd;
using binder_wire::Type;

namespace {

// Bytes a peer that does not read may leave queued before its calls fail.
constexpr size_t kMaxQueuedBytes = 8u << 20;

// Read by every poll that waits on a peer and written by SetStallTimeout; atomic so the time-out
// can change while flushers and readers run.
std::atomic<int64_t> stall_timeout_ms{5000};

// A frame queued for a flusher was reported as sent (a one-way call returned OK), as a device's
// driver takes it at the call: the process waits for its flushers before it ends, at most one
// stall time-out, instead of dropping what they still hold.
class Flushers {
 public:
  static Flushers& Get() {
    // Lives as long as the program: its exit handler runs after static objects may be gone.
    static pw::NoDestructor<Flushers> flushers;
    return *flushers;
  }

  void Begin() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    // A differing pid means the first flusher of this process, or the first in a child after fork;
    // the atexit registration happens once for the program and a forked child inherits it.
    if (pid_ != getpid()) {
      pid_ = getpid();
      active_ = 0;  // a forked child's copy of its parent's count
      static const bool registered = std::atexit(&WaitAtExit) == 0;
      (void)registered;
    }
    // Paired with End by Send: Begin runs before the thread is started, End when Flush returns or
    // when the start fails.
    ++active_;
  }
  void End() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    --active_;
    // Wakes WaitAtExit, which rechecks for a count of zero.
    done_.notify_all();
  }

 private:
  static void WaitAtExit() {
    Flushers& self = Get();
    std::unique_lock lock(self.mutex_);
    // A process whose pid was never recorded started no flusher, so it does not wait.
    if (self.pid_ != getpid()) return;
    // Bounded by one stall time-out, 5000 ms unless changed, so a peer that never drains cannot
    // hold exit forever.
    self.done_.wait_for(lock, std::chrono::milliseconds(StallTimeoutMs()),
                        [&]()
                            PW_EXCLUSIVE_LOCKS_REQUIRED(self.mutex_) { return self.active_ == 0; });
  }

  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable done_;
  pid_t pid_ PW_GUARDED_BY(mutex_) = 0;
  int active_ PW_GUARDED_BY(mutex_) = 0;
};

// Writes what the socket takes without waiting; false when the connection broke.
bool WriteNow(int fd, const uint8_t* data, size_t size, size_t* sent) {
  // Partial sends advance *sent, so the caller learns how much went out even when this stops
  // early; MSG_DONTWAIT keeps a full socket from blocking under write_mutex, and MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
  while (*sent < size) {
    ssize_t n = send(fd, data + *sent, size - *sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full socket is not a failure: *sent tells the caller what remains to queue.
      return true;
    } else if (!(n < 0 && errno == EINTR)) {
      // A send of 0 bytes or any error other than EINTR counts as a broken connection; EINTR alone
      // retries.
      return false;
    }
  }
  return true;
}

// Holds the connection and ends once the queue is written or the peer stops taking it.
void Flush(const std::shared_ptr<Conn>& conn) {
  // Waits for writability without write_mutex, so senders can keep queuing meanwhile, and takes
  // the lock only to write.
  for (;;) {
    pollfd fds{conn->fd.get(), POLLOUT, 0};
    int ready = poll(&fds, 1, StallTimeoutMs());
    std::lock_guard lock(conn->write_mutex);
    // A poll time-out means the peer took nothing for a whole stall time-out; it and any poll
    // error but EINTR end the connection, and shutdown makes its reader see the socket close.
    if (ready <= 0 && !(ready < 0 && errno == EINTR)) {
      conn->broken = true;
      conn->flushing = false;
      shutdown(conn->fd.get(), SHUT_RDWR);
      return;
    }
    size_t written = 0;
    bool ok = WriteNow(conn->fd.get(), conn->queued.data(), conn->queued.size(), &written);
    // Drops the written prefix; e.g. 100 bytes queued and 60 written leaves the last 40 for the
    // next poll.
    conn->queued.erase(conn->queued.begin(),
                       conn->queued.begin() + static_cast<std::ptrdiff_t>(written));
    if (!ok) {
      // Everything queued is dropped, so the empty check below ends the flusher.
      conn->broken = true;
      conn->queued.clear();
    }
    if (conn->queued.empty()) {
      // Cleared under write_mutex, so the next Send that has to queue sees no flusher and starts
      // one.
      conn->flushing = false;
      return;
    }
  }
}

}  // namespace

int StallTimeoutMs() { return static_cast<int>(stall_timeout_ms.load()); }

void LogNoThread(const char* refused) {
  static pw::NoDestructor<corvane::LogRateLimit> limit(std::chrono::seconds(5));
  // Logs only when the five-second limiter lets a line through; the text it returns ends the line.
  if (const std::optional<std::string> end = limit->DueLineEnd()) {
    LOG(ERROR) << "binder: no thread could be started, refused " << refused << *end;
  }
}

void SetStallTimeout(std::chrono::milliseconds timeout) {
  // Clamped to at least 1 ms, since 0 would make poll return at once and a negative value would
  // make it wait forever; e.g. 0 ms stores 1.
  stall_timeout_ms.store(std::max<int64_t>(1, timeout.count()));
}

bool FrameReader::Buffered() const {
  size_t available = end_ - begin_;
  // Fewer bytes than a header means Next would have to read.
  if (available < binder_wire::kHeaderBytes) return false;
  Type type;
  std::optional<uint32_t> body_size = binder_wire::DecodeHeader(buffer_.data() + begin_, &type);
  // An undecodable header also counts, since Next returns kBad for it without reading.
  return !body_size || available >= binder_wire::kHeaderBytes + *body_size;
}

namespace {

enum class Readable { kYes, kTimedOut, kFailed };

Readable WaitReadable(int fd, FrameReader::Clock::time_point until) {
  for (;;) {
    // Recomputed on each pass, so a retry after EINTR waits only the time that is left.
    const int wait_ms = PollWaitMs(until);
    if (wait_ms == 0) return Readable::kTimedOut;
    pollfd fds{fd, POLLIN, 0};
    const int ready = poll(&fds, 1, wait_ms);
    // Any ready descriptor, including one that hung up, returns kYes and lets the following read
    // report the end.
    if (ready > 0) return Readable::kYes;
    if (ready < 0 && errno != EINTR) return Readable::kFailed;
  }
}

}  // namespace

int PollWaitMs(std::optional<FrameReader::Clock::time_point> deadline) {
  // -1 makes poll wait without limit.
  if (!deadline) return -1;
  // Rounded up: 0.2 ms left gives 1, not 0, so the wait is not mistaken for a passed deadline.
  const int64_t left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - FrameReader::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

FrameReader::Result FrameReader::Next(int fd, Type* type, const uint8_t** body, size_t* size,
                                      std::optional<Clock::time_point> deadline) {
  for (;;) {
    // Unparsed bytes are buffer_[begin_, end_).
    size_t available = end_ - begin_;
    size_t needed = binder_wire::kHeaderBytes;
    if (available >= binder_wire::kHeaderBytes) {
      std::optional<uint32_t> body_size = binder_wire::DecodeHeader(buffer_.data() + begin_, type);
      // A rejected header consumes nothing and ends reading with kBad.
      if (!body_size) return Result::kBad;
      needed += *body_size;
      if (available >= needed) {
        *body = buffer_.data() + begin_ + binder_wire::kHeaderBytes;
        *size = *body_size;
        // body points into buffer_ and stays valid only until the next call, which may move or
        // overwrite those bytes.
        begin_ += needed;
        frame_begun_ = last_read_;  // what is left came with the last read
        return Result::kFrame;
      }
    }
    // Moves the partial frame to the front so the read below appends to it contiguously.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, available);
      begin_ = 0;
      end_ = available;
    }
    // Room for the whole frame once its header is known, never less than 16 KiB; e.g. a header
    // announcing a 40000-byte body grows the buffer to 40000 plus the header size.
    size_t want = std::max<size_t>(needed, 16 * 1024);
    if (buffer_.size() < want) buffer_.resize(want);
    std::optional<Clock::time_point> until = deadline;
    // A partial frame must complete within one stall time-out of its first byte, so the earlier of
    // that and the caller's deadline bounds the wait; with nothing buffered only the deadline
    // applies.
    if (available > 0) {
      const Clock::time_point frame_due =
          frame_begun_ + std::chrono::milliseconds(StallTimeoutMs());
      if (!until || frame_due < *until) until = frame_due;
    }
    // Without any bound the read below blocks until data arrives or the stream ends.
    if (until) {
      const Readable readable = WaitReadable(fd, *until);
      // A missed deadline gives the same result as an undecodable header.
      if (readable == Readable::kTimedOut) return Result::kBad;
      if (readable == Readable::kFailed) return Result::kClosed;
    }
    ssize_t n = read(fd, buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) return Result::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Result::kClosed;
    }
    last_read_ = Clock::now();
    // frame_begun_ moves only when this read starts a fresh frame, so bytes trickling into a
    // partial frame cannot extend its time-out.
    if (available == 0) frame_begun_ = last_read_;
    end_ += static_cast<size_t>(n);
  }
}

void Conn::AssertReadingThread() {
#ifndef NDEBUG
  std::thread::id owner;
  const std::thread::id self = std::this_thread::get_id();
  // The first caller records itself; any later caller must be that same thread, else the assert
  // fires.
  if (!reading_thread.compare_exchange_strong(owner, self)) assert(owner == self);
#endif
}

bool Conn::ReadCredentials() {
  socklen_t length = sizeof(cred);
  // Fills cred with the peer's pid, uid and gid as the kernel recorded them at connect.
  return getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
}

std::shared_ptr<Peer> Conn::GetPeer() {
  std::lock_guard lock(mutex);
  return peer;
}

void Conn::SetPeer(std::shared_ptr<Peer> new_peer) {
  std::lock_guard lock(mutex);
  peer = std::move(new_peer);
}

bool Conn::Broken() {
  std::lock_guard lock(write_mutex);
  return broken;
}

void Conn::Break() {
  {
    std::lock_guard lock(write_mutex);
    broken = true;
  }
  // Done outside write_mutex; a blocked read then returns end of stream, and later Send calls see
  // broken.
  shutdown(fd.get(), SHUT_RDWR);
}

std::optional<binder_wire::Message> Conn::NextMessage(
    std::optional<FrameReader::Clock::time_point> deadline) {
  AssertReadingThread();
  Type type;
  const uint8_t* body = nullptr;
  size_t size = 0;
  const bool framed =
      reader.Next(fd.get(), &type, &body, &size, deadline) == FrameReader::Result::kFrame;
  // Runs whether or not a frame came: once the peer has sent anything, or the socket ended, the
  // kept reply can go.
  DropKept();
  if (!framed) return std::nullopt;
  // DecodeBody may still reject the body, which also yields nothing.
  return binder_wire::DecodeBody(type, body, size);
}

void Conn::DropKept() {
  std::unique_ptr<AParcel> dropped;  // released after the lock: it may send a release
  std::lock_guard lock(mutex);
  // The lock is declared after dropped, so it is released first and the old parcel is destroyed
  // without mutex held.
  dropped = std::move(kept);
}

binder_status_t Send(const std::shared_ptr<Conn>& conn, const std::vector<uint8_t>& frame) {
  std::lock_guard lock(conn->write_mutex);
  // Nothing is written or queued once the connection broke.
  if (conn->broken) return STATUS_DEAD_OBJECT;
  size_t sent = 0;
  // Writes directly only when nothing waits, so a frame never overtakes queued bytes.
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
  // Queues only the unsent tail; e.g. a 1000-byte frame of which 600 went out queues 400.
  conn->queued.insert(conn->queued.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent),
                      frame.end());
  // At most one flusher per connection: flushing stays true until Flush empties the queue under
  // write_mutex.
  if (!conn->flushing) {
    Flushers::Get().Begin();
    // Flush takes write_mutex, which this call still holds, before it can touch flushing, so it
    // cannot clear the flag before the line below sets it.
    if (!corvane::StartDetachedThread(kFlusherThread, [conn] {
          Flush(conn);
          Flushers::Get().End();
        })) {
      Flushers::Get().End();
      // As with a peer that stops reading: the connection ends, and only it.
      LogNoThread("a connection's writer; the connection is closed");
      conn->broken = true;
      conn->queued.clear();
      shutdown(conn->fd.get(), SHUT_RDWR);
      return STATUS_DEAD_OBJECT;
    }
    conn->flushing = true;
  }
  return STATUS_OK;
}

unique_fd OpenDir(const std::string& device_path) {
  return unique_fd(corvane::OpenDirectoryAt(AT_FDCWD, corvane::RootPath(device_path).c_str(),
                                            O_PATH | O_NOFOLLOW));
}

unique_fd ConnectSocket(const std::string& device_dir, const std::string& file, int* error) {
  unique_fd dir = OpenDir(device_dir);
  unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  socklen_t length;
  // Failing to open the folder, make the socket or build the address is each reported as ENOENT.
  if (dir.get() < 0 || fd.get() < 0 ||
      !corvane::SocketAddressIn(dir.get(), file, &address, &length)) {
    if (error != nullptr) *error = ENOENT;
    return {};
  }
  int result;
  // connect is retried while a signal interrupts it.
  do {
    result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (error != nullptr) *error = errno;
    return {};
  }
  return fd;
}

}  // namespace binder_internal

namespace binder_sim {

// Forwards to the transport's setter, with the same 1 ms floor.
void SetStallTimeout(std::chrono::milliseconds timeout) {
  binder_internal::SetStallTimeout(timeout);
}

}  // namespace binder_sim
