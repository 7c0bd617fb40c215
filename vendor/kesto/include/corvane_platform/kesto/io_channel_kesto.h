#pragma once

#include <android-base/unique_fd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/rate_limit.h"
#include "corvane/shared_mutex.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

struct IoChannelTimings {
  // Pause before retrying a read or write that failed with EINTR or EAGAIN.
  std::chrono::milliseconds retry_pause{10};
  // Pause between closing a faulty node and opening it again.
  std::chrono::milliseconds reopen_pause{20};
  // The node's peer can make a line repeat at will (each reopen, each read fault, each frame the
  // receiver refuses): at most log_lines lines of each kind per log_interval, the lines left out
  // counted in the next one.
  std::chrono::milliseconds log_interval{1000};
  size_t log_lines = 5;
  // The clock of those limits; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// One kind of log line a node's peer can repeat at will, limited as `timings` says.
inline corvane::LogRateLimit NodeLogLimit(const IoChannelTimings& timings) {
  return corvane::LogRateLimit(timings.log_interval, timings.log_lines, timings.now);
}

// One modem IPC device node. Writers are serialised, so two never interleave their frames; every
// change of the descriptor (open, close, reopen) excludes all I/O on it, so nobody reads or writes
// a descriptor that another thread is replacing. Reading and one write may overlap, so a writer
// held up by a full peer never stops the reader. Each change also bumps a generation and signals a
// wake-up descriptor, so a reader waiting on the old descriptor notices it.
class IoChannelKesto {
 public:
  // `path`: the device path (before the root is applied), NUL-terminated, `length` bytes long.
  IoChannelKesto(const char* path, size_t length, IoChannelTimings timings = {});
  ~IoChannelKesto();
  IoChannelKesto(const IoChannelKesto&) = delete;
  IoChannelKesto& operator=(const IoChannelKesto&) = delete;

  // 0 when open (already or now), -1 when the node cannot be opened.
  int OpenChannel() PW_LOCKS_EXCLUDED(fd_mutex_);
  int CloseChannel() PW_LOCKS_EXCLUDED(fd_mutex_);
  // One read of up to `size` bytes: the byte count, 0 at end of file, negative on error, -1 when
  // the buffer is null or the node is closed.
  int ReadFromChannel(char* buffer, int size) PW_LOCKS_EXCLUDED(fd_mutex_);
  // Writes the whole frame: 0, or -1 (null data, closed node, or a write fault after which the
  // node has been reopened).
  int WriteToChannel(const char* data, int size) PW_LOCKS_EXCLUDED(write_mutex_, fd_mutex_);
  std::string_view GetChannelName() const { return std::string_view(path_, length_); }

  // For the reader: the current descriptor (-1 when closed) and its generation.
  struct Snapshot {
    int fd;
    uint64_t generation;
  };
  Snapshot GetSnapshot() const PW_LOCKS_EXCLUDED(fd_mutex_);
  // Becomes readable whenever the descriptor changes; drained by the reader.
  int wake_fd() const { return wake_fd_.get(); }
  void DrainWakeups() const;
  // ReadFromChannel, unless the descriptor is no longer the one of `generation` (then -2).
  static constexpr int kDescriptorChanged = -2;
  int ReadFromChannel(uint64_t generation, char* buffer, int size) PW_LOCKS_EXCLUDED(fd_mutex_);
  // Closes, pauses and reopens, unless the descriptor already changed since `generation`.
  void ReopenChannel(uint64_t generation) PW_LOCKS_EXCLUDED(fd_mutex_);

 private:
  // With fd_mutex_ held exclusively.
  int OpenLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(fd_mutex_);
  void CloseLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(fd_mutex_);
  void ReopenLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(fd_mutex_);
  // A new generation, and a wake-up for the reader waiting on the old descriptor.
  void DescriptorChangedLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(fd_mutex_);
  // With fd_mutex_ held (shared is enough).
  int ReadLocked(char* buffer, int size) PW_SHARED_LOCKS_REQUIRED(fd_mutex_);

  const char* path_;
  size_t length_;
  IoChannelTimings timings_;
  pw::sync::Mutex write_mutex_;            // one writer at a time, for a whole frame
  mutable corvane::SharedMutex fd_mutex_;  // shared: I/O on fd_; exclusive: changing it
  android::base::unique_fd fd_ PW_GUARDED_BY(fd_mutex_);
  uint64_t generation_ PW_GUARDED_BY(fd_mutex_) = 0;
  android::base::unique_fd wake_fd_;
  corvane::LogRateLimit opened_log_{NodeLogLimit(timings_)};
  corvane::LogRateLimit open_failed_log_{NodeLogLimit(timings_)};
};

}  // namespace norrel_modem::kesto
