#include "corvane/log_line_parts.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// The local time text of one millisecond: the second's text, then ".mmm".
struct TimeText {
  static_assert(kLocalMillisecondTextLimit % 8 == 0);
  static constexpr size_t kWords = kLocalMillisecondTextLimit / 8;
  int64_t millisecond = -1;
  time_t second = -1;
  uint32_t second_size = 0;  // the text of the second alone
  uint32_t size = 0;
  char text[kWords * 8] = {};
};

// The last TimeText made by any thread, behind a sequence lock: readers never wait, and a writer
// that finds another one writing leaves the update to it. Data stores release and data loads
// acquire (no fences, which ThreadSanitizer cannot follow): a reader that sees any new word also
// sees the odd sequence that preceded it.
class SharedTimeText {
 public:
  // `out` is left alone when the text changed meanwhile.
  bool Load(TimeText& out) const {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const int64_t millisecond = millisecond_.load(std::memory_order_acquire);
    const time_t second = second_.load(std::memory_order_acquire);
    const uint64_t sizes = sizes_.load(std::memory_order_acquire);
    uint64_t words[TimeText::kWords];
    for (size_t i = 0; i < TimeText::kWords; ++i) {
      words[i] = words_[i].load(std::memory_order_acquire);
    }
    if (sequence_.load(std::memory_order_relaxed) != before) return false;
    out.millisecond = millisecond;
    out.second = second;
    out.second_size = static_cast<uint32_t>(sizes >> 32);
    out.size = static_cast<uint32_t>(sizes);
    memcpy(out.text, words, sizeof(words));
    return true;
  }

  void Store(const TimeText& in) {
    uint32_t before = sequence_.load(std::memory_order_relaxed);
    if ((before & 1) != 0 ||
        !sequence_.compare_exchange_strong(before, before + 1, std::memory_order_relaxed)) {
      return;
    }
    millisecond_.store(in.millisecond, std::memory_order_release);
    second_.store(in.second, std::memory_order_release);
    sizes_.store(uint64_t{in.second_size} << 32 | in.size, std::memory_order_release);
    uint64_t words[TimeText::kWords];
    memcpy(words, in.text, sizeof(words));
    for (size_t i = 0; i < TimeText::kWords; ++i) {
      words_[i].store(words[i], std::memory_order_release);
    }
    sequence_.store(before + 2, std::memory_order_release);
  }

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int64_t> millisecond_{-1};
  std::atomic<time_t> second_{-1};
  std::atomic<uint64_t> sizes_{0};
  std::atomic<uint64_t> words_[TimeText::kWords] = {};
};

SharedTimeText g_time_text;  // constant-initialised: usable from any static initialiser

// The text of `second` into `out` (room for kLocalMillisecondTextLimit): from the shared text when
// it is of the same second, else converted here. Returns its size.
uint32_t SecondText(time_t second, char* out) {
  TimeText shared;
  if (g_time_text.Load(shared) && shared.second == second) {
    memcpy(out, shared.text, shared.second_size);
    return shared.second_size;
  }
  tm local{};
  localtime_r(&second, &local);
  char text[32];
  size_t size = strftime(text, sizeof(text), "%m-%d %H:%M:%S", &local);
  // Room for ".mmm" after it; the format never comes near.
  size = std::min(size, static_cast<size_t>(kLocalMillisecondTextLimit - 4));
  memcpy(out, text, size);
  return static_cast<uint32_t>(size);
}

}  // namespace

const char* LocalSecondText(time_t second) {
  struct Cached {
    time_t second = -1;
    char text[kLocalMillisecondTextLimit + 1] = {};
  };
  thread_local Cached last;
  if (second != last.second) {
    last.text[SecondText(second, last.text)] = 0;
    last.second = second;
  }
  return last.text;
}

char* LocalMillisecondText(const timespec& now, char* out) {
  const int64_t millisecond = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  TimeText text;
  if (!g_time_text.Load(text) || text.millisecond != millisecond) {
    if (text.second != now.tv_sec) text.second_size = SecondText(now.tv_sec, text.text);
    const long millis = now.tv_nsec / 1000000;
    char* fraction = text.text + text.second_size;
    fraction[0] = '.';
    fraction[1] = static_cast<char>('0' + millis / 100);
    fraction[2] = static_cast<char>('0' + millis / 10 % 10);
    fraction[3] = static_cast<char>('0' + millis % 10);
    text.millisecond = millisecond;
    text.second = now.tv_sec;
    text.size = text.second_size + 4;
    g_time_text.Store(text);
  }
  memcpy(out, text.text, text.size);
  return out + text.size;
}

void AppendPadded(std::string& out, long long value, size_t width) {
  char digits[24];
  const auto size = static_cast<size_t>(FormatPadded(digits, value, 0) - digits);
  if (size < width) out.append(width - size, ' ');
  out.append(digits, size);
}

char* FormatPadded(char* out, long long value, size_t width) {
  // By hand: std::to_chars and the library's memcpy cost more than a line's few digits.
  char digits[24];
  char* const end = digits + sizeof(digits);
  char* first = end;
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  for (size_t size = static_cast<size_t>(end - first); size < width; ++size) *out++ = ' ';
  while (first != end) *out++ = *first++;
  return out;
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

const char* CachedIdsText(size_t& size) {
  struct Cached {
    int pid = 0;
    unsigned long tid = 0;
    char text[48] = {};
    size_t size = 0;
  };
  thread_local Cached ids;
  const int pid = CachedPid();
  const unsigned long tid = CachedThreadId();
  if (ids.size == 0 || pid != ids.pid || tid != ids.tid) {
    char* end = FormatPadded(ids.text, pid, 5);
    *end++ = ' ';
    end = FormatPadded(end, static_cast<long long>(tid), 5);
    *end++ = ' ';
    ids.size = static_cast<size_t>(end - ids.text);
    ids.pid = pid;
    ids.tid = tid;
  }
  size = ids.size;
  return ids.text;
}

}  // namespace corvane
