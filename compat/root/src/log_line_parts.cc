#include "corvane/log_line_parts.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>

namespace corvane {
namespace {

std::atomic<int> g_cached_pid{0};
std::atomic<unsigned> g_fork_generation{0};

void ForgetIdsInChild() {
  g_cached_pid.store(0, std::memory_order_relaxed);
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

// Without the fork handler the caches could outlive a fork; then every call looks the ids up.
bool ForkHandlerRegistered() {
  static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetIdsInChild) == 0;
  return registered;
}

}  // namespace

const char* LocalSecondText(time_t second) {
  struct Cached {
    time_t second = -1;
    char text[32] = {};
  };
  thread_local Cached last;
  if (second != last.second) {
    tm local{};
    localtime_r(&second, &local);
    if (strftime(last.text, sizeof(last.text), "%m-%d %H:%M:%S", &local) == 0) last.text[0] = 0;
    last.second = second;
  }
  return last.text;
}

void AppendPadded(std::string& out, long long value, size_t width) {
  char digits[24];
  const auto size = static_cast<size_t>(FormatPadded(digits, value, 0) - digits);
  if (size < width) out.append(width - size, ' ');
  out.append(digits, size);
}

char* FormatPadded(char* out, long long value, size_t width) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  const auto size = static_cast<size_t>(end.ptr - digits);
  const size_t pad = size < width ? width - size : 0;
  memset(out, ' ', pad);
  memcpy(out + pad, digits, size);
  return out + pad + size;
}

int CachedPid() {
  int pid = g_cached_pid.load(std::memory_order_relaxed);
  if (pid == 0 || !ForkHandlerRegistered()) {
    pid = static_cast<int>(getpid());
    g_cached_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

unsigned long CachedThreadId() {
  if (!ForkHandlerRegistered()) return static_cast<unsigned long>(syscall(SYS_gettid));
  thread_local unsigned generation = ~0u;
  thread_local unsigned long tid = 0;
  const unsigned current = g_fork_generation.load(std::memory_order_relaxed);
  if (generation != current) {
    tid = static_cast<unsigned long>(syscall(SYS_gettid));
    generation = current;
  }
  return tid;
}

}  // namespace corvane
