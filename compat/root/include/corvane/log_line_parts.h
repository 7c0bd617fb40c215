#pragma once

#include <ctime>
#include <string>

namespace corvane {

// Pieces of a log line's header, shared by the log-daemon stand-in and the daemon's log ring.
// printf, localtime_r, getpid and gettid cost more than the rest of a line, so these avoid them.

// "%m-%d %H:%M:%S" of `second` in local time. The text changes once a second: each thread keeps
// the last one it made.
const char* LocalSecondText(time_t second);

// `value` right-aligned in `width` columns, as "%<width>lld" prints it.
void AppendPadded(std::string& out, long long value, size_t width);
// The same into `out`, which has room for max(width, 20) characters; returns the end.
char* FormatPadded(char* out, long long value, size_t width);

// The process and thread ids, cached; a forked child looks them up again.
int CachedPid();
unsigned long CachedThreadId();

}  // namespace corvane
