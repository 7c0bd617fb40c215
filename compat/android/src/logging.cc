#include "android-base/logging.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "android/log.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace android {
namespace base {
namespace {

int32_t SeverityToPriority(LogSeverity severity) {
  switch (severity) {
    case VERBOSE:
      return ANDROID_LOG_VERBOSE;
    case DEBUG:
      return ANDROID_LOG_DEBUG;
    case INFO:
      return ANDROID_LOG_INFO;
    case WARNING:
      return ANDROID_LOG_WARN;
    case ERROR:
      return ANDROID_LOG_ERROR;
    case FATAL_WITHOUT_ABORT:
    case FATAL:
      return ANDROID_LOG_FATAL;
  }
  return ANDROID_LOG_FATAL;
}

LogSeverity PriorityToSeverity(int32_t priority) {
  switch (priority) {
    case ANDROID_LOG_DEFAULT:
      return INFO;
    case ANDROID_LOG_DEBUG:
      return DEBUG;
    case ANDROID_LOG_INFO:
      return INFO;
    case ANDROID_LOG_WARN:
      return WARNING;
    case ANDROID_LOG_ERROR:
      return ERROR;
    default:
      return priority <= ANDROID_LOG_VERBOSE ? VERBOSE : FATAL;
  }
}

int32_t LogIdToBuffer(LogId id) {
  switch (id) {
    case MAIN:
      return LOG_ID_MAIN;
    case SYSTEM:
      return LOG_ID_SYSTEM;
    case RADIO:
      return LOG_ID_RADIO;
    case CRASH:
      return LOG_ID_CRASH;
    case DEFAULT:
      break;
  }
  return LOG_ID_DEFAULT;
}

LogId BufferToLogId(int32_t buffer_id) {
  switch (buffer_id) {
    case LOG_ID_MAIN:
      return MAIN;
    case LOG_ID_SYSTEM:
      return SYSTEM;
    case LOG_ID_RADIO:
      return RADIO;
    case LOG_ID_CRASH:
      return CRASH;
    default:
      return DEFAULT;
  }
}

// The installed logger and aborter. Never destroyed, so threads and static initialisers can log
// at any time; a call takes a reference under the lock and runs without it, so a logger may log.
struct Hooks {
  pw::sync::Mutex mutex;
  std::shared_ptr<LogFunction> logger PW_GUARDED_BY(mutex);
  std::shared_ptr<AbortFunction> aborter PW_GUARDED_BY(mutex);
};

Hooks& GetHooks() {
  static pw::NoDestructor<Hooks> hooks;
  return *hooks;
}

void LoggerTrampoline(const __android_log_message* m) {
  std::shared_ptr<LogFunction> logger;
  {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    logger = hooks.logger;
  }
  if (logger == nullptr || !*logger) {
    __android_log_logd_logger(m);
    return;
  }
  (*logger)(BufferToLogId(m->buffer_id), PriorityToSeverity(m->priority), m->tag, m->file, m->line,
            m->message);
}

void AborterTrampoline(const char* abort_message) {
  std::shared_ptr<AbortFunction> aborter;
  {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    aborter = hooks.aborter;
  }
  if (aborter != nullptr && *aborter) (*aborter)(abort_message);
  DefaultAborter(abort_message);
}

}  // namespace

void StderrLogger(LogId id, LogSeverity severity, const char* tag, const char* file,
                  unsigned int line, const char* message) {
  __android_log_message m = {
      sizeof(m), LogIdToBuffer(id), SeverityToPriority(severity), tag, file, line, message};
  __android_log_stderr_logger(&m);
}

void StdioLogger(LogId, LogSeverity severity, const char*, const char*, unsigned int,
                 const char* message) {
  if (severity >= WARNING) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, message);
  } else {
    fprintf(stdout, "%s\n", message);
  }
}

void DefaultAborter(const char*) { abort(); }

LogdLogger::LogdLogger(LogId default_log_id) : default_log_id_(default_log_id) {}

void LogdLogger::operator()(LogId id, LogSeverity severity, const char* tag, const char* file,
                            unsigned int line, const char* message) {
  __android_log_message m = {sizeof(m),
                             LogIdToBuffer(id == DEFAULT ? default_log_id_ : id),
                             SeverityToPriority(severity),
                             tag,
                             file,
                             line,
                             message};
  __android_log_logd_logger(&m);
}

TeeLogger::TeeLogger(LogFunction&& l1, LogFunction&& l2) : l1_(std::move(l1)), l2_(std::move(l2)) {}

void TeeLogger::operator()(LogId id, LogSeverity severity, const char* tag, const char* file,
                           unsigned int line, const char* message) {
  if (l1_) l1_(id, severity, tag, file, line, message);
  if (l2_) l2_(id, severity, tag, file, line, message);
}

LogFunction SetLogger(LogFunction&& logger) {
  auto next = std::make_shared<LogFunction>(std::move(logger));
  std::shared_ptr<LogFunction> previous;
  {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    previous = std::move(hooks.logger);
    hooks.logger = std::move(next);
  }
  __android_log_set_logger(&LoggerTrampoline);
  if (previous == nullptr) return LogdLogger();
  // A copy: other threads may still be running the previous logger through their references.
  return *previous;
}

AbortFunction SetAborter(AbortFunction&& aborter) {
  auto next = std::make_shared<AbortFunction>(std::move(aborter));
  std::shared_ptr<AbortFunction> previous;
  {
    Hooks& hooks = GetHooks();
    std::lock_guard lock(hooks.mutex);
    previous = std::move(hooks.aborter);
    hooks.aborter = std::move(next);
  }
  __android_log_set_aborter(&AborterTrampoline);
  if (previous == nullptr) return DefaultAborter;
  return *previous;
}

void SetDefaultTag(std::string_view tag) {
  std::string copy(tag);
  __android_log_set_default_tag(copy.c_str());
}

LogSeverity SetMinimumLogSeverity(LogSeverity new_severity) {
  return PriorityToSeverity(__android_log_set_minimum_priority(SeverityToPriority(new_severity)));
}

LogSeverity GetMinimumLogSeverity() {
  return PriorityToSeverity(__android_log_get_minimum_priority());
}

bool ShouldLog(LogSeverity severity, const char* tag) {
  return __android_log_is_loggable(SeverityToPriority(severity), tag, ANDROID_LOG_INFO) != 0;
}

uint64_t GetThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

ScopedLogSeverity::ScopedLogSeverity(LogSeverity new_severity)
    : old_(SetMinimumLogSeverity(new_severity)) {}

ScopedLogSeverity::~ScopedLogSeverity() { SetMinimumLogSeverity(old_); }

const char* LogLineBuffer::c_str() {
  if (spilled_) return spill_.c_str();
  *pptr() = '\0';
  return pbase();
}

void LogLineBuffer::Spill() {
  if (spilled_) return;
  spill_.assign(pbase(), pptr());
  spilled_ = true;
  setp(nullptr, nullptr);  // every further write comes through overflow or xsputn
}

LogLineBuffer::int_type LogLineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  Spill();
  spill_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize LogLineBuffer::xsputn(const char* s, std::streamsize n) {
  if (!spilled_ && n <= epptr() - pptr()) {
    memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  Spill();
  spill_.append(s, static_cast<size_t>(n));
  return n;
}

LogMessage::LogMessage(const char* file, unsigned int line, LogSeverity severity, const char* tag,
                       int error)
    : LogMessage(file, line, DEFAULT, severity, tag, error) {}

namespace {

// Streams of finished lines, kept for the next ones. Each one is handed back with the default
// format, so a line never inherits another's manipulators.
class StreamPool {
 public:
  std::ostream* Take(std::streambuf* buffer) PW_LOCKS_EXCLUDED(mutex_) {
    std::ostream* stream = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) stream = free_[--count_];
    }
    if (stream == nullptr) return new std::ostream(buffer);
    stream->rdbuf(buffer);  // also clears the state
    return stream;
  }

  void Give(std::ostream* stream) PW_LOCKS_EXCLUDED(mutex_) {
    stream->rdbuf(nullptr);
    stream->flags(std::ios_base::skipws | std::ios_base::dec);
    stream->precision(6);
    stream->width(0);
    stream->fill(' ');
    {
      std::lock_guard lock(mutex_);
      if (count_ < kKept) {
        free_[count_++] = stream;
        return;
      }
    }
    delete stream;
  }

 private:
  static constexpr size_t kKept = 16;
  pw::sync::Mutex mutex_;
  std::ostream* free_[kKept] PW_GUARDED_BY(mutex_) = {};
  size_t count_ PW_GUARDED_BY(mutex_) = 0;
};

StreamPool& Streams() {
  static pw::NoDestructor<StreamPool> pool;  // lines are logged until the very end
  return *pool;
}

}  // namespace

LogMessage::LogMessage(const char* file, unsigned int line, LogId id, LogSeverity severity,
                       const char* tag, int error)
    : stream_(Streams().Take(&buffer_)),
      file_(file),
      line_(line),
      id_(id),
      severity_(severity),
      tag_(tag),
      error_(error) {}

LogMessage::~LogMessage() {
  Write();
  Streams().Give(stream_);
}

void LogMessage::Write() {
  ErrnoRestorer restorer;
  if (severity_ != FATAL && !ShouldLog(severity_, tag_)) return;
  if (error_ != -1) *stream_ << ": " << strerror(error_);
  const char* message = buffer_.c_str();
  __android_log_message m = {
      sizeof(m), LogIdToBuffer(id_), SeverityToPriority(severity_), tag_, file_, line_, message};
  __android_log_write_log_message(&m);
  if (severity_ == FATAL) {
    __android_log_call_aborter(message);
    abort();
  }
}

void LogMessage::LogLine(const char* file, unsigned int line, LogSeverity severity, const char* tag,
                         const char* msg) {
  __android_log_message m = {
      sizeof(m), LOG_ID_DEFAULT, SeverityToPriority(severity), tag, file, line, msg};
  __android_log_write_log_message(&m);
}

}  // namespace base
}  // namespace android
