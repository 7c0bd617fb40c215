// liblog on the host: the process's logger function, the minimum priority, the default tag and the
// log daemon stand-in, which prints logcat "threadtime" lines on standard error.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "android/log.h"
#include "corvane/log_line_parts.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace {

// Plain atomics and function-local statics only: logging must work from static initialisers of
// any translation unit, in any order.
std::atomic<__android_logger_function> g_logger{&__android_log_logd_logger};
std::atomic<__android_aborter_function> g_aborter{&__android_log_default_aborter};
std::atomic<int32_t> g_minimum_priority{ANDROID_LOG_DEFAULT};

pw::sync::Mutex& TagMutex() {
  static pw::NoDestructor<pw::sync::Mutex> m;
  return *m;
}
std::string& DefaultTag() PW_EXCLUSIVE_LOCKS_REQUIRED(TagMutex()) {
  static pw::NoDestructor<std::string> tag(program_invocation_short_name);
  return *tag;
}

class ErrnoSaver {
 public:
  ErrnoSaver() : saved_(errno) {}
  ~ErrnoSaver() { errno = saved_; }

 private:
  int saved_;
};

constexpr char kPriorityChars[] = "??VDIWEFS";

char PriorityChar(int32_t priority) {
  if (priority < 0 || priority > ANDROID_LOG_SILENT) return '?';
  return kPriorityChars[priority];
}

// A line being built: on the stack while it fits (every line the daemon logs in passing), on the
// heap beyond, so a line costs no allocation.
class LineBuffer {
 public:
  void Append(const char* data, size_t size) { memcpy(Grow(size), data, size); }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Append(size_t count, char c) { memset(Grow(count), c, count); }
  void Push(char c) { Append(1, c); }
  // `value` right-aligned in `width` columns (width at most 20).
  void AppendNumber(long long value, size_t width = 0) {
    char digits[24];
    Append(digits, static_cast<size_t>(corvane::FormatPadded(digits, value, width) - digits));
  }
  // Appends a copy of the first `size` bytes built so far.
  void AppendPrefix(size_t size) {
    char* to = Grow(size);
    memcpy(to, data(), size);  // after Grow: the heap copy may have moved
  }
  size_t size() const { return spilled_ ? spill_.size() : used_; }
  const char* data() const { return spilled_ ? spill_.data() : inline_; }

 private:
  // Room for `size` more bytes at the end: on the stack while they fit, else on the heap.
  char* Grow(size_t size) {
    if (!spilled_ && size <= sizeof(inline_) - used_) {
      used_ += size;
      return inline_ + used_ - size;
    }
    if (!spilled_) {
      spill_.assign(inline_, used_);
      spilled_ = true;
    }
    const size_t at = spill_.size();
    spill_.resize(at + size);
    return spill_.data() + at;
  }

  char inline_[1024];
  size_t used_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

// "%5d %5ld " of the process and thread ids.
void AppendIds(LineBuffer& out) {
  size_t size = 0;
  const char* ids = corvane::CachedIdsText(size);
  out.Append(ids, size);
}

// Writes the whole text with as few write calls as possible so lines of different threads and
// processes do not interleave.
void WriteAll(int fd, const char* text, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, text + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// `out` holds the prefix of every line (its first `prefix_size` bytes) and takes message as
// logcat shows a multi-line entry: the prefix again before each further line, a line feed after
// each; trailing line feeds end the entry and print nothing.
void AppendLines(LineBuffer& out, size_t prefix_size, const char* message, size_t len) {
  while (len > 0 && message[len - 1] == '\n') --len;
  size_t start = 0;
  while (true) {
    const char* nl = static_cast<const char*>(memchr(message + start, '\n', len - start));
    size_t end = nl != nullptr ? static_cast<size_t>(nl - message) : len;
    if (start != 0) out.AppendPrefix(prefix_size);
    out.Append(message + start, end - start);
    out.Push('\n');
    if (nl == nullptr) break;
    start = end + 1;
  }
}

int WriteBuffer(int buf_id, int prio, const char* tag, const char* text) {
  ErrnoSaver saver;
  if (!__android_log_is_loggable(prio, tag, ANDROID_LOG_VERBOSE)) return -EPERM;
  __android_log_message message = {sizeof(__android_log_message), buf_id, prio, tag, nullptr, 0,
                                   text != nullptr ? text : ""};
  __android_log_write_log_message(&message);
  return 1;
}

}  // namespace

extern "C" {

void __android_log_set_logger(__android_logger_function logger) {
  g_logger.store(logger != nullptr ? logger : &__android_log_logd_logger);
}

void __android_log_set_aborter(__android_aborter_function aborter) {
  g_aborter.store(aborter != nullptr ? aborter : &__android_log_default_aborter);
}

void __android_log_call_aborter(const char* abort_message) {
  g_aborter.load()(abort_message);
  abort();
}

void __android_log_default_aborter(const char*) { abort(); }

int32_t __android_log_set_minimum_priority(int32_t priority) {
  return g_minimum_priority.exchange(priority);
}

int32_t __android_log_get_minimum_priority(void) { return g_minimum_priority.load(); }

int __android_log_is_loggable(int prio, const char* tag, int default_prio) {
  return __android_log_is_loggable_len(prio, tag, tag != nullptr ? strlen(tag) : 0, default_prio);
}

int __android_log_is_loggable_len(int prio, const char*, size_t, int default_prio) {
  int32_t minimum = g_minimum_priority.load();
  if (minimum == ANDROID_LOG_DEFAULT) minimum = default_prio;
  if (minimum == ANDROID_LOG_DEFAULT) minimum = ANDROID_LOG_INFO;
  return prio >= minimum ? 1 : 0;
}

void __android_log_set_default_tag(const char* tag) {
  std::lock_guard lock(TagMutex());
  DefaultTag() = tag != nullptr ? tag : "";
}

void __android_log_write_log_message(__android_log_message* log_message) {
  if (log_message == nullptr) return;
  ErrnoSaver saver;
  // A copy: the default tag may change while the logger runs. Names fit the stack copy.
  char short_tag[64];
  std::string long_tag;
  const bool default_tag = log_message->tag == nullptr;
  if (default_tag) {
    std::lock_guard lock(TagMutex());
    const std::string& tag = DefaultTag();
    if (tag.size() < sizeof(short_tag)) {
      memcpy(short_tag, tag.c_str(), tag.size() + 1);
      log_message->tag = short_tag;
    } else {
      long_tag = tag;
      log_message->tag = long_tag.c_str();
    }
  }
  g_logger.load()(log_message);
  if (default_tag) log_message->tag = nullptr;
}

void __android_log_logd_logger(const __android_log_message* log_message) {
  ErrnoSaver saver;
  const char* tag = log_message->tag != nullptr ? log_message->tag : "";
  const char* text = log_message->message != nullptr ? log_message->message : "";
  // The daemon keeps at most one payload per entry: priority byte, tag and NUL, message and NUL.
  size_t tag_len = strlen(tag);
  size_t room = LOGGER_ENTRY_MAX_PAYLOAD > tag_len + 3 ? LOGGER_ENTRY_MAX_PAYLOAD - tag_len - 3 : 0;
  size_t len = strnlen(text, room);

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // "%s.%03ld %5d %5ld %c ", formatted by hand: printf costs more than the rest of the line.
  // The fixed-size part first, in one piece.
  char head[corvane::kLocalMillisecondTextLimit + 64];
  char* end = corvane::LocalMillisecondText(now, head);
  *end++ = ' ';
  size_t ids_size = 0;
  const char* ids = corvane::CachedIdsText(ids_size);
  memcpy(end, ids, ids_size);
  end += ids_size;
  *end++ = PriorityChar(log_message->priority);
  *end++ = ' ';
  LineBuffer out;
  out.Append(head, static_cast<size_t>(end - head));
  out.Append(tag, tag_len);
  if (tag_len < 8) out.Append(8 - tag_len, ' ');
  out.Append(": ", 2);

  // A fatal line names its source so the abort can be traced.
  if (log_message->priority == ANDROID_LOG_FATAL && log_message->file != nullptr) {
    out.Append(log_message->file);
    out.Push(':');
    out.AppendNumber(log_message->line);
    out.Append("] ", 2);
  }

  AppendLines(out, out.size(), text, len);
  WriteAll(STDERR_FILENO, out.data(), out.size());
}

void __android_log_stderr_logger(const __android_log_message* log_message) {
  ErrnoSaver saver;
  // "<tag> %c %s %5d %5ld ".
  LineBuffer out;
  out.Append(log_message->tag != nullptr ? log_message->tag : "nullptr");
  out.Push(' ');
  out.Push(PriorityChar(log_message->priority));
  out.Push(' ');
  out.Append(corvane::LocalSecondText(time(nullptr)));
  out.Push(' ');
  AppendIds(out);
  if (log_message->file != nullptr) {
    out.Append(log_message->file);
    out.Push(':');
    out.AppendNumber(log_message->line);
    out.Append("] ", 2);
  }
  const char* text = log_message->message != nullptr ? log_message->message : "";
  AppendLines(out, out.size(), text, strlen(text));
  WriteAll(STDERR_FILENO, out.data(), out.size());
}

int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text) {
  return WriteBuffer(bufID, prio, tag, text);
}

int __android_log_write(int prio, const char* tag, const char* text) {
  return WriteBuffer(LOG_ID_MAIN, prio, tag, text);
}

// Formatted messages are cut at 1023 bytes, as on the device.
#define LOG_BUF_SIZE 1024

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  ErrnoSaver saver;
  if (!__android_log_is_loggable(prio, tag, ANDROID_LOG_VERBOSE)) return -EPERM;
  char buf[LOG_BUF_SIZE];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  return WriteBuffer(LOG_ID_MAIN, prio, tag, buf);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
  ErrnoSaver saver;
  if (!__android_log_is_loggable(prio, tag, ANDROID_LOG_VERBOSE)) return -EPERM;
  char buf[LOG_BUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return WriteBuffer(bufID, prio, tag, buf);
}

void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
  char buf[LOG_BUF_SIZE];
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
  } else if (cond != nullptr) {
    snprintf(buf, sizeof(buf), "Assertion failed: %s", cond);
  } else {
    snprintf(buf, sizeof(buf), "Unspecified assertion failed");
  }
  __android_log_message message = {
      sizeof(__android_log_message), LOG_ID_CRASH, ANDROID_LOG_FATAL, tag, nullptr, 0, buf};
  __android_log_write_log_message(&message);
  __android_log_call_aborter(buf);
  abort();
}

}  // extern "C"
