#include "corvane_platform/core/circular_log_buffer.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "corvane/log_line_parts.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using android::base::LogId;
using android::base::LogSeverity;

constexpr char kSeverityLetters[] = "VDIWEFF";
constexpr std::size_t kTimeTextLimit = 22;
constexpr std::size_t kWriteChunk = 64 * 1024;

// Local wall-clock time as "%m-%d %H:%M:%S.uuuuuu", at most kTimeTextLimit characters.
void FormatTime(char (&out)[kTimeTextLimit + 1]) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char* second = corvane::LocalSecondText(now.tv_sec);
  const std::size_t length = std::strlen(second);
  std::memcpy(out, second, length);
  // ".uuuuuu", as "%06ld" of the microseconds would print it.
  char* micro = out + length;
  *micro++ = '.';
  long value = static_cast<long>(now.tv_nsec / 1000);
  for (int i = 5; i >= 0; --i, value /= 10) micro[i] = static_cast<char>('0' + value % 10);
  micro[6] = '\0';
}

pw::Status DirectoryError(const std::string& parent, int error) {
  // Streaming a path quotes it.
  std::ostringstream quoted;
  quoted << std::filesystem::path(parent);
  LOG(ERROR) << "Failed to create directory " << quoted.str()
             << ", error: " << std::strerror(error);
  return pw::Status::InvalidArgument();
}

}  // namespace

CircularLogBuffer::CircularLogBuffer(std::size_t capacity, const FileAccess* access)
    : capacity_(capacity), access_(access) {}

void CircularLogBuffer::Log(LogId /*id*/, LogSeverity severity, const char* tag, const char* file,
                            unsigned int line, const char* message) {
  char time_text[kTimeTextLimit + 1];
  FormatTime(time_text);
  const auto index = static_cast<std::size_t>(severity);
  const char letter = index < sizeof(kSeverityLetters) - 1 ? kSeverityLetters[index] : 'F';
  const char* tag_text = tag != nullptr ? tag : "NOTAG";

  // "%s %5d %5lu %c %-8s: " and, with a file, "%s:%u " after it, formatted by hand: printf costs
  // more than the rest of the line. The message is appended unchanged. Built in this thread's
  // scratch text, which takes over the storage of the line the ring lets go, so a full ring
  // costs no allocation per line.
  const std::size_t message_size = message != nullptr ? std::strlen(message) : 0;
  const std::size_t tag_size = std::strlen(tag_text);
  thread_local std::string text;
  text.clear();
  text.reserve(kTimeTextLimit + 16 + tag_size + 12 +
               (file != nullptr ? std::strlen(file) + 12 : 0) + message_size);
  text.append(time_text);
  text.push_back(' ');
  size_t ids_size = 0;
  const char* ids = corvane::CachedIdsText(ids_size);
  text.append(ids, ids_size);
  text.push_back(letter);
  text.push_back(' ');
  text.append(tag_text, tag_size);
  if (tag_size < 8) text.append(8 - tag_size, ' ');
  text.append(": ");
  if (file != nullptr) {
    text.append(file);
    text.push_back(':');
    corvane::AppendPadded(text, line, 0);
    text.push_back(' ');
  }
  if (message != nullptr) text.append(message, message_size);

  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  if (lines_.size() >= capacity_) {
    std::string evicted = std::move(lines_.front());
    lines_.pop_front();
    lines_.push_back(std::move(text));
    text = std::move(evicted);
    return;
  }
  lines_.push_back(std::move(text));
}

void CircularLogBuffer::RegisterToLoggingFramework() {
  android::base::SetLogger(android::base::TeeLogger(
      [this](LogId id, LogSeverity severity, const char* tag, const char* file, unsigned int line,
             const char* message) { Log(id, severity, tag, file, line, message); },
      android::base::LogdLogger(android::base::MAIN)));
}

pw::Status CircularLogBuffer::DumpToFile(const std::string& path) const {
  const std::string_view dump_dir = kDumpDirectory;
  const std::string normalised = std::filesystem::path(path).lexically_normal().string();
  if (path.find('\0') != std::string::npos || normalised.size() <= dump_dir.size() ||
      normalised.compare(0, dump_dir.size(), dump_dir) != 0 || normalised.back() == '/') {
    LOG(ERROR) << "Refusing to dump trisk log to unauthorized path: " << path;
    return pw::Status::PermissionDenied();
  }

  // Normalisation left no ".", ".." or empty components.
  const std::size_t last_slash = normalised.rfind('/');
  const std::string file_name = normalised.substr(last_slash + 1);
  const std::string parent = normalised.substr(0, last_slash);

  // Neither the dump directory nor anything on the way to it or below it is reached through a
  // symbolic link: each component is opened without following one (and made when missing).
  const std::string below_dump_dir =
      parent.size() > dump_dir.size() ? parent.substr(dump_dir.size()) : std::string();
  android::base::unique_fd dir = OpenBaseDirectory(dump_dir, /*create=*/true);
  if (dir.ok()) dir = OpenDirectoryBelow(dir.get(), below_dump_dir, /*create=*/true);
  if (!dir.ok()) return DirectoryError(parent, errno);

  // A FIFO or device planted at the name is refused instead of blocking the dump or being
  // truncated; an existing file keeps its mode. The file is judged once open and cut only then,
  // so one the table refuses (another name of a daemon's own file) stays as it was.
  const FileAccess& access = FileAccessOr(access_);
  FileBelow out;
  errno = EACCES;
  if (access.Allows(FileCaller::kLogDump, kFileWrite, normalised)) {
    out = FileBelow::Open(dir.get(), file_name, O_WRONLY | O_CREAT, 0640);
  }
  if (out.ok() && !access.AllowsOpen(FileCaller::kLogDump, kFileWrite, normalised, out.get())) {
    out = FileBelow();
    errno = EACCES;
  }
  if (out.ok() && ftruncate(out.get(), 0) != 0) out = FileBelow();
  if (!out.ok()) {
    LOG(ERROR) << "Failed to open file " << normalised << ": " << std::strerror(errno);
    return pw::Status::InvalidArgument();
  }

  std::deque<std::string> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = lines_;
  }

  std::string chunk;
  chunk.reserve(kWriteChunk);
  auto flush = [&]() {
    const bool ok = android::base::WriteFully(out.fd(), chunk.data(), chunk.size());
    chunk.clear();
    return ok;
  };
  for (const std::string& line : snapshot) {
    chunk.append(line);
    chunk.push_back('\n');
    if (chunk.size() >= kWriteChunk && !flush()) {
      LOG(ERROR) << "Failed to write to file " << normalised << ": " << std::strerror(errno);
      return pw::Status::Internal();
    }
  }
  if (!chunk.empty() && !flush()) {
    LOG(ERROR) << "Failed to write to file " << normalised << ": " << std::strerror(errno);
    return pw::Status::Internal();
  }
  out = FileBelow();
  LOG(INFO) << "Successfully dumped trisk logs to " << normalised;
  return pw::OkStatus();
}

CircularLogBuffer* GetCircularLogBufferInstance() {
  static pw::NoDestructor<CircularLogBuffer> instance(CircularLogBuffer::kDefaultCapacity);
  return instance.get();
}

}  // namespace norrel_modem::corvane_platform_core
