#pragma once

#include <ctime>
#include <string>

namespace corvane {

// Pieces of a log line's header, shared by the log-daemon stand-in and the daemon's log ring.
// printf, localtime_r, getpid and gettid cost more than the rest of a line, so these avoid them.

// "%m-%d %H:%M:%S" of `second` in local time. The text changes once a second: each thread keeps
// the last one it made, and a thread new to the second takes it from the process-wide cache below.
const char* LocalSecondText(time_t second);

// "%m-%d %H:%M:%S.mmm" of `now` in local time, at most kLocalMillisecondTextLimit characters
// written to `out` (no NUL); returns the end. Made once per millisecond for the whole process:
// every thread logging in the same millisecond copies it, so a fresh thread costs no time
// conversion.
constexpr size_t kLocalMillisecondTextLimit = 24;
char* LocalMillisecondText(const timespec& now, char* out);

// `value` right-aligned in `width` columns, as "%<width>lld" prints it.
void AppendPadded(std::string& out, long long value, size_t width);
// The same into `out`, which has room for max(width, 20) characters; returns the end.
char* FormatPadded(char* out, long long value, size_t width);

// The process and thread ids, cached; a forked child looks them up again.
int CachedPid();
unsigned long CachedThreadId();

// "%5d %5lu " of the process and thread ids, kept per thread: the same in every line a thread
// writes. Valid until the thread's next call; `size` gets its length.
const char* CachedIdsText(size_t& size);

}  // namespace corvane
