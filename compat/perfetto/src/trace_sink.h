#pragma once

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pw_sync/mutex.h"

namespace perfetto::internal {

// Opens (creating) a session's trace file, held by that session alone: an advisory lock on it is
// taken before it is truncated, so a second session naming the same file neither truncates nor
// writes it. On failure, -1 and *error says why.
android::base::unique_fd OpenTraceFile(const std::string& path, std::string* error);

// Where one session's packets go: a file descriptor, written one whole packet record at a time so
// that what is on disk is a complete trace after every packet, or memory.
class TraceSink {
 public:
  // Takes |fd|; -1 keeps the trace in memory.
  TraceSink(int fd, std::string description);
  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  void WritePacket(const uint8_t* data, size_t size) PW_LOCKS_EXCLUDED(mu_);
  // Later packets are dropped; the descriptor is closed.
  void Close() PW_LOCKS_EXCLUDED(mu_);
  std::vector<char> Contents() const PW_LOCKS_EXCLUDED(mu_);

 private:
  void WriteToFd(const uint8_t* header, size_t header_size, const uint8_t* data, size_t size)
      PW_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable pw::sync::Mutex mu_;
  android::base::unique_fd fd_ PW_GUARDED_BY(mu_);
  const bool in_memory_;
  const std::string description_;
  off_t offset_ PW_GUARDED_BY(mu_) = -1;
  bool closed_ PW_GUARDED_BY(mu_) = false;
  // A write failed: the file ends on the last whole packet and is not written again.
  bool failed_ PW_GUARDED_BY(mu_) = false;
  std::vector<char> data_ PW_GUARDED_BY(mu_);
};

}  // namespace perfetto::internal
