#include "trace_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "corvane/file_open.h"
#include "perfetto/protozero/proto_utils.h"

namespace perfetto::internal {

namespace {

// Only a file nobody else can have opened is kept: a descriptor opened while the file was
// readable by others keeps its access, and its holder could hold the lock, whatever the mode now.
bool IsPrivateOutput(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0600 &&
         st.st_nlink == 1;
}

// The existing output when it is private, else a new one in its place (exclusive create, 0600).
// No link is followed and nothing blocks: a FIFO or a link at the path is replaced, never used.
android::base::unique_fd OpenPrivateOutput(const std::string& path) {
  struct stat st {};
  android::base::unique_fd fd(
      corvane::OpenRegularFileAt(AT_FDCWD, path.c_str(), O_WRONLY | O_NOFOLLOW, 0, &st));
  if (fd.ok() && IsPrivateOutput(st)) return fd;
  fd.reset();
  // Whatever else is there goes (a directory stays, and refuses the session).
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return {};
  fd.reset(corvane::OpenRegularFileAt(AT_FDCWD, path.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  // The umask may have taken bits off; the output is 0600 exactly.
  if (fd.ok() && fchmod(fd.get(), 0600) != 0) return {};
  return fd;
}

}  // namespace

android::base::unique_fd OpenTraceFile(const std::string& path, std::string* error) {
  android::base::unique_fd fd = OpenPrivateOutput(path);
  if (!fd.ok()) {
    *error = std::string("cannot open the trace file ") + path + ": " + std::strerror(errno);
    return {};
  }
  // Held for as long as the descriptor lives: the lock goes with the session's sink.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK
                 ? "the trace file " + path + " is held by another session"
                 : std::string("cannot lock the trace file ") + path + ": " + std::strerror(errno);
    return {};
  }
  if (ftruncate(fd.get(), 0) != 0) {
    *error = std::string("cannot truncate the trace file ") + path + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

TraceSink::TraceSink(int fd, std::string description)
    : fd_(fd), in_memory_(fd < 0), description_(std::move(description)) {
  std::lock_guard lock(mu_);
  if (fd_.ok()) offset_ = lseek(fd_.get(), 0, SEEK_CUR);
}

TraceSink::~TraceSink() = default;

void TraceSink::WritePacket(const uint8_t* data, size_t size) {
  // Record of the Trace message: field 1, length-delimited.
  uint8_t header[1 + protozero::proto_utils::kMaxVarIntSize];
  header[0] = 0x0A;
  const size_t header_size =
      static_cast<size_t>(protozero::proto_utils::WriteVarInt(size, header + 1) - header);
  std::lock_guard lock(mu_);
  if (closed_ || failed_) return;
  if (in_memory_) {
    data_.insert(data_.end(), header, header + header_size);
    data_.insert(data_.end(), data, data + size);
    return;
  }
  WriteToFd(header, header_size, data, size);
}

void TraceSink::WriteToFd(const uint8_t* header, size_t header_size, const uint8_t* data,
                          size_t size) {
  if (!fd_.ok()) return;
  iovec iov[2] = {{const_cast<uint8_t*>(header), header_size}, {const_cast<uint8_t*>(data), size}};
  const size_t total = header_size + size;
  size_t written = 0;
  int error = 0;
  while (written < total) {
    // Skip what an earlier partial write already took.
    iovec rest[2];
    int count = 0;
    size_t skip = written;
    for (const iovec& v : iov) {
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      rest[count++] = {static_cast<uint8_t*>(v.iov_base) + skip, v.iov_len - skip};
      skip = 0;
    }
    const ssize_t n = writev(fd_.get(), rest, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error == 0) {
    if (offset_ >= 0) offset_ += static_cast<off_t>(total);
    return;
  }
  // A torn record would spoil every packet after it: cut the file back to the last whole one.
  // Later packets are not tried: a retry that a kill cuts short would leave a torn record.
  if (written > 0 && offset_ >= 0 && ftruncate(fd_.get(), offset_) == 0) {
    lseek(fd_.get(), offset_, SEEK_SET);
  }
  failed_ = true;
  std::fprintf(stderr, "perfetto: cannot write the trace to %s: %s (the trace ends here)\n",
               description_.c_str(), std::strerror(error));
}

void TraceSink::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  fd_.reset();
}

std::vector<char> TraceSink::Contents() const {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace perfetto::internal
