#include "corvane/thread_start.h"

#include <atomic>
#include <mutex>
#include <string>

#include "pw_toolchain/no_destructor.h"

namespace corvane {
namespace {

struct Seam {
  std::mutex mutex;
  std::string kind;
  int count = 0;
};

// Set only by tests; read with one atomic load on every start.
std::atomic<bool> armed{false};

Seam& GetSeam() {
  static pw::NoDestructor<Seam> seam;  // never destroyed: threads may start during exit
  return *seam;
}

}  // namespace

bool ThreadStartRefused(std::string_view kind) {
  if (!armed.load(std::memory_order_acquire)) return false;
  Seam& seam = GetSeam();
  std::lock_guard lock(seam.mutex);
  if (seam.count <= 0 || (!seam.kind.empty() && seam.kind != kind)) return false;
  if (--seam.count == 0) armed.store(false, std::memory_order_release);
  return true;
}

namespace testing {

void RefuseThreadStarts(std::string_view kind, int count) {
  Seam& seam = GetSeam();
  std::lock_guard lock(seam.mutex);
  seam.kind = std::string(kind);
  seam.count = count;
  armed.store(count > 0, std::memory_order_release);
}

}  // namespace testing
}  // namespace corvane
