// One socket to another process: whole frames in, frames out without blocking the sender.
//
// Owns the socket, its read buffer, its send queue and the flusher thread that drains the queue.
// Threads: one thread reads a connection (a main connection's reader thread, or the thread
// serving or waiting on a channel); any thread sends, under write_mutex; a flusher runs while
// frames wait to be written and ends when they are, or when the peer stops taking them.
#pragma once

#include <android-base/unique_fd.h>
#include <android/binder_status.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "wire.h"

namespace binder_internal {

struct Peer;

// Reads whole frames from a stream socket. A frame not whole within the stall time-out of its
// first byte is given up on, however its bytes trickle in.
class FrameReader {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Result { kFrame, kClosed, kBad };

  // Whether Next returns without reading: a whole frame, or a header that is not ours, is here.
  bool Buffered() const;
  // kBad also when the frame is not whole by `deadline` (the wait for its first byte included).
  Result Next(int fd, binder_wire::Type* type, const uint8_t** body, size_t* size,
              std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  Clock::time_point last_read_{};
  // When the first byte buffered arrived (at the latest).
  Clock::time_point frame_begun_{};
};

// The time-out of a poll() that is to end by `deadline` (-1 without one; 0 once it has passed),
// rounded up so that the wait never ends just before the deadline and spins.
int PollWaitMs(std::optional<FrameReader::Clock::time_point> deadline);

// Calls go both ways on a connection. A channel is a connection that carries the two-way calls
// of one thread of the process that opened it: that thread writes its call and reads the reply
// itself, and the thread at the other end that reads the call runs it, so a call passes no thread
// on either side. Calls back to the waiting thread come on the same channel.
struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(android::base::unique_fd socket) : fd(std::move(socket)) {}

  const android::base::unique_fd fd;
  bool channel = false;  // set before the connection is shared with other threads
  ucred cred{};
  std::atomic<bool> closing{false};  // a goodbye was sent or received
  // Read only by the one thread reading the connection.
  FrameReader reader;
  bool greeted = false;  // the peer's hello has been read
#ifndef NDEBUG
  std::atomic<std::thread::id> reading_thread{};  // the first thread that read the connection
#endif

  pw::sync::Mutex mutex;
  std::shared_ptr<Peer> peer PW_GUARDED_BY(mutex);
  // Channels: the last reply sent that named objects of the peer, kept until the peer sends
  // again, so a release sent on another connection cannot reach the peer before the reply does.
  std::unique_ptr<AParcel> kept PW_GUARDED_BY(mutex);

  pw::sync::Mutex write_mutex;
  // What the socket would not take at once, written by the flusher thread.
  std::vector<uint8_t> queued PW_GUARDED_BY(write_mutex);
  bool flushing PW_GUARDED_BY(write_mutex) = false;
  bool broken PW_GUARDED_BY(write_mutex) = false;

  // Checks, in debug builds, that a connection is read by one thread only.
  void AssertReadingThread();
  // Asks the kernel who is at the other end; false when it will not say.
  bool ReadCredentials();
  std::shared_ptr<Peer> GetPeer() PW_LOCKS_EXCLUDED(mutex);
  void SetPeer(std::shared_ptr<Peer> new_peer) PW_LOCKS_EXCLUDED(mutex);
  bool Broken() PW_LOCKS_EXCLUDED(write_mutex);
  // No more frames go out, and whoever reads the socket sees it end.
  void Break() PW_LOCKS_EXCLUDED(write_mutex);
  // The next message, or nothing once the socket ends, sends what cannot be decoded or has not
  // sent it whole by the deadline. Anything the peer sends answers the last kept reply, whose
  // objects may go now.
  std::optional<binder_wire::Message> NextMessage(
      std::optional<FrameReader::Clock::time_point> deadline = std::nullopt)
      PW_LOCKS_EXCLUDED(mutex);
  void DropKept() PW_LOCKS_EXCLUDED(mutex);
};

// Writes the frame, or queues what the socket will not take at once for the flusher thread.
binder_status_t Send(const std::shared_ptr<Conn>& conn, const std::vector<uint8_t>& frame)
    PW_LOCKS_EXCLUDED(conn->write_mutex);
inline binder_status_t Send(const std::shared_ptr<Conn>& conn, const binder_wire::Message& message)
    PW_LOCKS_EXCLUDED(conn->write_mutex) {
  return Send(conn, binder_wire::Encode(message));
}

// How long a peer may stall, in the middle of a frame or not taking what is queued for it.
int StallTimeoutMs();

// Kinds of the threads the transport starts for its peers (the names the test seam refuses).
inline constexpr char kConnectionThread[] = "binder connection";
inline constexpr char kFlusherThread[] = "binder flusher";
inline constexpr char kPoolThread[] = "binder pool";
// A thread the system would not start: what was refused, in one rate-limited log line.
void LogNoThread(const char* refused);

// A folder below the root, opened as a path descriptor.
android::base::unique_fd OpenDir(const std::string& device_path);
// A socket connected to the file in the folder below the root; *error, when given, says why not.
android::base::unique_fd ConnectSocket(const std::string& device_dir, const std::string& file,
                                       int* error);

}  // namespace binder_internal
