#pragma once

// Android logging C API (liblog). On this host the log daemon is a stand-in that writes logcat
// "threadtime" lines to standard error.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,  // Only for SetMinPriority().
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,  // Only for SetMinPriority(); must be last.
} android_LogPriority;

typedef enum log_id {
  LOG_ID_MIN = 0,
  LOG_ID_MAIN = 0,
  LOG_ID_RADIO = 1,
  LOG_ID_EVENTS = 2,
  LOG_ID_SYSTEM = 3,
  LOG_ID_CRASH = 4,
  LOG_ID_STATS = 5,
  LOG_ID_SECURITY = 6,
  LOG_ID_KERNEL = 7,
  LOG_ID_MAX,
  // Lets the logger pick its own default buffer.
  LOG_ID_DEFAULT = 0x7FFFFFFF
} log_id_t;

// Longest payload (priority byte, tag, NUL, message, NUL) that one log entry carries; longer
// messages are cut.
#define LOGGER_ENTRY_MAX_PAYLOAD 4068

int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((__format__(printf, 3, 0)));
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((__noreturn__, __format__(printf, 3, 4)));
int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text);
int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 4, 5)));

// One log entry as handed to the process's logger function.
struct __android_log_message {
  size_t struct_size;   // sizeof(struct __android_log_message)
  int32_t buffer_id;    // log_id_t or -1 for the default buffer
  int32_t priority;     // android_LogPriority
  const char* tag;      // NULL means the process's default tag
  const char* file;     // source file or NULL
  uint32_t line;        // source line, 0 when file is NULL
  const char* message;  // the text, NUL-terminated
};

typedef void (*__android_logger_function)(const struct __android_log_message* log_message);
typedef void (*__android_aborter_function)(const char* abort_message);

// Writes the entry through the process's logger function (the default tag fills a NULL tag).
void __android_log_write_log_message(struct __android_log_message* log_message);
// Replaces the process's logger function; the default is __android_log_logd_logger.
void __android_log_set_logger(__android_logger_function logger);
// Sends the entry to the log daemon (here: a "threadtime" line per text line on standard error).
void __android_log_logd_logger(const struct __android_log_message* log_message);
// Writes the entry to standard error in the terse form used by command-line tools.
void __android_log_stderr_logger(const struct __android_log_message* log_message);

void __android_log_set_aborter(__android_aborter_function aborter);
void __android_log_call_aborter(const char* abort_message);
void __android_log_default_aborter(const char* abort_message) __attribute__((__noreturn__));

// Nonzero when an entry of this priority and tag would be written. default_prio applies while no
// minimum priority has been set.
int __android_log_is_loggable(int prio, const char* tag, int default_prio);
int __android_log_is_loggable_len(int prio, const char* tag, size_t len, int default_prio);

// Returns the previous minimum priority (ANDROID_LOG_DEFAULT when none was set).
int32_t __android_log_set_minimum_priority(int32_t priority);
int32_t __android_log_get_minimum_priority(void);

// The tag used for entries without one; initially the program's short name.
void __android_log_set_default_tag(const char* tag);

#ifdef __cplusplus
}
#endif
