#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace corvane::testing {

// Plays a full disk in this process while it lives: a write past `bytes` fails part way with
// EFBIG, as it would with ENOSPC. The limit and SIGXFSZ's disposition are process-wide, so both
// are put back afterwards; a test that holds one starts no thread that writes files meanwhile.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    action_saved_ = sigaction(SIGXFSZ, &ignore, &previous_action_) == 0;
    limit_saved_ = getrlimit(RLIMIT_FSIZE, &previous_limit_) == 0;
    if (!action_saved_ || !limit_saved_) return;
    struct rlimit limit = previous_limit_;
    limit.rlim_cur =
        limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes ? limit.rlim_max : bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    if (limit_saved_) setrlimit(RLIMIT_FSIZE, &previous_limit_);
    if (action_saved_) sigaction(SIGXFSZ, &previous_action_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // False when the limit could not be set.
  bool ok() const { return ok_; }

 private:
  struct sigaction previous_action_ {};
  struct rlimit previous_limit_ {};
  bool action_saved_ = false;
  bool limit_saved_ = false;
  bool ok_ = false;
};

}  // namespace corvane::testing
