#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane {

// Threads started for an outsider (a connection, a request, a signal) must not end the daemon when
// the system has no thread to give: the starter reports it, and the caller refuses that one piece
// of work. `kind` names the thread for the test seam below.
//
// Whether the seam refuses this start (test tooling; false unless a test asked for it).
bool ThreadStartRefused(std::string_view kind);

// Starts `body` on `thread`. False, with `body` dropped (what it holds is released), when no thread
// could be started; never throws.
template <typename F>
bool StartThread(std::string_view kind, std::thread& thread, F&& body) {
  if (ThreadStartRefused(kind)) return false;
  try {
    thread = std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The same for a thread that nobody joins.
template <typename F>
bool StartDetachedThread(std::string_view kind, F&& body) {
  std::thread thread;
  if (!StartThread(kind, thread, std::forward<F>(body))) return false;
  thread.detach();
  return true;
}

namespace testing {

// Refuses the next `count` starts of threads of `kind` (every kind when empty) in this program
// module. A shared library has its own copy of the seam and its own hook to reach it.
void RefuseThreadStarts(std::string_view kind, int count);

}  // namespace testing
}  // namespace corvane
