#pragma once

// Stream-style logging over liblog.
//
//   LOG(INFO) << "Some text; " << some_value;
//   PLOG(ERROR) << "open failed";   // appends ": " and strerror(errno)
//   CHECK_EQ(a, b) << "context";    // FATAL (abort) when the check fails
//
// The severity names are looked up in ::android::base only inside the macros, so code in a
// namespace that has its own INFO or ERROR (protobuf enum values, for example) still logs at the
// platform's severity. A severity held in a variable works too: LOG(severity_variable).
//
// Define LOG_TAG before including this header to tag a source file's lines; without it they carry
// the default tag (SetDefaultTag, initially the program's name).

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

namespace android {
namespace base {

enum LogSeverity {
  VERBOSE,
  DEBUG,
  INFO,
  WARNING,
  ERROR,
  FATAL_WITHOUT_ABORT,
  FATAL,
};

enum LogId {
  DEFAULT,  // the logger's own default buffer
  MAIN,
  SYSTEM,
  RADIO,
  CRASH,
};

using LogFunction = std::function<void(LogId, LogSeverity, const char* tag, const char* file,
                                       unsigned int line, const char* message)>;
using AbortFunction = std::function<void(const char* abort_message)>;

// Terse lines on standard error: "tag L MM-DD HH:MM:SS pid tid file:line] message".
void StderrLogger(LogId log_id, LogSeverity severity, const char* tag, const char* file,
                  unsigned int line, const char* message);
// Writes to standard output for INFO and below, standard error above, without any prefix.
void StdioLogger(LogId log_id, LogSeverity severity, const char* tag, const char* file,
                 unsigned int line, const char* message);
void DefaultAborter(const char* abort_message);

// Sends lines to the log daemon; DEFAULT entries go to the buffer given here.
class LogdLogger {
 public:
  explicit LogdLogger(LogId default_log_id = MAIN);
  void operator()(LogId id, LogSeverity severity, const char* tag, const char* file,
                  unsigned int line, const char* message);

 private:
  LogId default_log_id_;
};

// Hands every line to both loggers, first l1 then l2.
class TeeLogger {
 public:
  TeeLogger(LogFunction&& l1, LogFunction&& l2);
  void operator()(LogId id, LogSeverity severity, const char* tag, const char* file,
                  unsigned int line, const char* message);

 private:
  LogFunction l1_;
  LogFunction l2_;
};

// Replaces the process's logger and returns the previous one. Covers liblog calls too
// (__android_log_print and friends reach the logger without a source file).
LogFunction SetLogger(LogFunction&& logger);
// Called with the message after a FATAL line; the process aborts if it returns.
AbortFunction SetAborter(AbortFunction&& aborter);

void SetDefaultTag(std::string_view tag);

// Lines below the minimum are dropped. Initially INFO for LOG and VERBOSE for liblog calls;
// setting it applies to both. Returns the previous minimum.
LogSeverity SetMinimumLogSeverity(LogSeverity new_severity);
LogSeverity GetMinimumLogSeverity();
bool ShouldLog(LogSeverity severity, const char* tag);

// The kernel's id of the calling thread.
uint64_t GetThreadId();

// Sets the minimum severity for its lifetime.
class ScopedLogSeverity {
 public:
  explicit ScopedLogSeverity(LogSeverity new_severity);
  ~ScopedLogSeverity();
  ScopedLogSeverity(const ScopedLogSeverity&) = delete;
  ScopedLogSeverity& operator=(const ScopedLogSeverity&) = delete;

 private:
  LogSeverity old_;
};

// The text of a line being built. The first bytes stay inside the object, so a short line costs
// no allocation (a string stream allocates, and copies its text out once more).
class LogLineBuffer : public std::streambuf {
 public:
  LogLineBuffer() { setp(inline_, inline_ + sizeof(inline_) - 1); }  // one byte kept for the NUL
  LogLineBuffer(const LogLineBuffer&) = delete;
  LogLineBuffer& operator=(const LogLineBuffer&) = delete;

  // The text so far, NUL-terminated; valid until the next write.
  const char* c_str();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  void Spill();

  char inline_[256];
  bool spilled_ = false;
  std::string spill_;  // the whole text, once it outgrew inline_
};

// One line being built; written (and, for FATAL, the process aborted) when it is destroyed.
class LogMessage {
 public:
  // error: an errno value to append as ": strerror(error)", or -1.
  LogMessage(const char* file, unsigned int line, LogSeverity severity, const char* tag, int error);
  LogMessage(const char* file, unsigned int line, LogId id, LogSeverity severity, const char* tag,
             int error);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return *stream_; }

  static void LogLine(const char* file, unsigned int line, LogSeverity severity, const char* tag,
                      const char* msg);

 private:
  void Write();

  LogLineBuffer buffer_;
  // Borrowed from a process-wide pool and pointed at buffer_: setting up a new stream's locale
  // costs more than the rest of a line.
  std::ostream* stream_;
  const char* file_;
  unsigned int line_;
  LogId id_;
  LogSeverity severity_;
  const char* tag_;
  int error_;
};

// Keeps errno unchanged across logging.
class ErrnoRestorer {
 public:
  ErrnoRestorer() : saved_(errno) {}
  ~ErrnoRestorer() { errno = saved_; }
  ErrnoRestorer(const ErrnoRestorer&) = delete;
  ErrnoRestorer& operator=(const ErrnoRestorer&) = delete;

 private:
  int saved_;
};

// Operands of CHECK_EQ and friends, evaluated once and kept for the failure message.
template <typename L, typename R>
struct EagerEvaluator {
  L lhs;
  R rhs;
};
template <typename L, typename R>
EagerEvaluator<std::decay_t<L>, std::decay_t<R>> MakeEagerEvaluator(L&& lhs, R&& rhs) {
  return {std::forward<L>(lhs), std::forward<R>(rhs)};
}

// Prints values of CHECK_EQ and friends; a null C string prints as "(null)".
template <typename T>
const T& LogNullGuard(const T& v) {
  return v;
}
inline const char* LogNullGuard(const char* v) { return v != nullptr ? v : "(null)"; }
inline const char* LogNullGuard(char* v) { return v != nullptr ? v : "(null)"; }

}  // namespace base
}  // namespace android

#ifdef LOG_TAG
#define ANDROID_BASE_LOG_TAG LOG_TAG
#else
#define ANDROID_BASE_LOG_TAG nullptr
#endif

// Resolves a severity name in ::android::base, hiding any same-named enumerator of the caller's
// namespace; an expression of type LogSeverity passes through.
#define SEVERITY_LAMBDA(severity)                               \
  ([&]() {                                                      \
    using ::android::base::VERBOSE;                             \
    using ::android::base::DEBUG;                               \
    using ::android::base::INFO;                                \
    using ::android::base::WARNING;                             \
    using ::android::base::ERROR;                               \
    using ::android::base::FATAL_WITHOUT_ABORT;                 \
    using ::android::base::FATAL;                               \
    return static_cast<::android::base::LogSeverity>(severity); \
  }())

// FATAL is always built so that it aborts even when not printed.
#define WOULD_LOG(severity)                                                       \
  (::android::base::ShouldLog(SEVERITY_LAMBDA(severity), ANDROID_BASE_LOG_TAG) || \
   SEVERITY_LAMBDA(severity) == ::android::base::FATAL)

#define LOG_STREAM(severity)                                                                       \
  ::android::base::LogMessage(__FILE__, __LINE__, SEVERITY_LAMBDA(severity), ANDROID_BASE_LOG_TAG, \
                              -1)                                                                  \
      .stream()

#define LOG(severity) WOULD_LOG(severity) && LOG_STREAM(severity)

#define LOG_TO(dest, severity)                                                         \
  WOULD_LOG(severity) &&                                                               \
      ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::dest,           \
                                  SEVERITY_LAMBDA(severity), ANDROID_BASE_LOG_TAG, -1) \
          .stream()

#define LOG_IF(severity, condition) (condition) && WOULD_LOG(severity) && LOG_STREAM(severity)

#define PLOG(severity)                                                           \
  WOULD_LOG(severity) &&                                                         \
      ::android::base::LogMessage(__FILE__, __LINE__, SEVERITY_LAMBDA(severity), \
                                  ANDROID_BASE_LOG_TAG, errno)                   \
          .stream()

#define CHECK(x)                                                              \
  (__builtin_expect(static_cast<bool>(x), true)) ||                           \
      ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::FATAL, \
                                  ANDROID_BASE_LOG_TAG, -1)                   \
              .stream()                                                       \
          << "Check failed: " #x << " "

#define PCHECK(x)                                                             \
  (__builtin_expect(static_cast<bool>(x), true)) ||                           \
      ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::FATAL, \
                                  ANDROID_BASE_LOG_TAG, errno)                \
              .stream()                                                       \
          << "Check failed: " #x << " "

// The failing branch aborts in LogMessage's destructor, so the loop body runs at most once.
#define CHECK_OP(LHS, RHS, OP)                                                                  \
  for (auto _values = ::android::base::MakeEagerEvaluator(LHS, RHS);                            \
       __builtin_expect(!(_values.lhs OP _values.rhs), false);)                                 \
  ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::FATAL, ANDROID_BASE_LOG_TAG, \
                              -1)                                                               \
          .stream()                                                                             \
      << "Check failed: " << #LHS << " " << #OP << " " << #RHS << " (" #LHS "="                 \
      << ::android::base::LogNullGuard(_values.lhs) << ", " #RHS "="                            \
      << ::android::base::LogNullGuard(_values.rhs) << ") "

#define CHECK_EQ(x, y) CHECK_OP(x, y, ==)
#define CHECK_NE(x, y) CHECK_OP(x, y, !=)
#define CHECK_LE(x, y) CHECK_OP(x, y, <=)
#define CHECK_LT(x, y) CHECK_OP(x, y, <)
#define CHECK_GE(x, y) CHECK_OP(x, y, >=)
#define CHECK_GT(x, y) CHECK_OP(x, y, >)

#define CHECK_STROP(s1, s2, sense)                                                             \
  (__builtin_expect((strcmp(s1, s2) == 0) == (sense), true)) ||                                \
      ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::FATAL,                  \
                                  ANDROID_BASE_LOG_TAG, -1)                                    \
              .stream()                                                                        \
          << "Check failed: \"" << (s1) << "\"" << ((sense) ? " == " : " != ") << "\"" << (s2) \
          << "\" "

#define CHECK_STREQ(s1, s2) CHECK_STROP(s1, s2, true)
#define CHECK_STRNE(s1, s2) CHECK_STROP(s1, s2, false)

#ifdef NDEBUG
#define DCHECK(x) \
  while (false) CHECK(x)
#define DCHECK_OP(x, y, op) \
  while (false) CHECK_OP(x, y, op)
#else
#define DCHECK(x) CHECK(x)
#define DCHECK_OP(x, y, op) CHECK_OP(x, y, op)
#endif
#define DCHECK_EQ(x, y) DCHECK_OP(x, y, ==)
#define DCHECK_NE(x, y) DCHECK_OP(x, y, !=)
#define DCHECK_LE(x, y) DCHECK_OP(x, y, <=)
#define DCHECK_LT(x, y) DCHECK_OP(x, y, <)
#define DCHECK_GE(x, y) DCHECK_OP(x, y, >=)
#define DCHECK_GT(x, y) DCHECK_OP(x, y, >)
