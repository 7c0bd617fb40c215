#include "corvane/accept_backoff.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace corvane {

AcceptBackoff::Step AcceptBackoff::Failed(int error) {
  Step step;
  if (error == EINTR) return step;
  uint64_t unlogged = 0;
  if (log_.Due(&unlogged)) {
    step.log_text = std::string(strerror(error)) + " (errno " + std::to_string(error) + ")";
    if (unlogged > 0) {
      step.log_text += ", " + std::to_string(unlogged) + " more since the last report";
    }
  }
  if (error == ECONNABORTED || error == EPROTO) return step;
  step.wait = next_wait_;
  next_wait_ = std::min(options_.max_wait, next_wait_ * 2);
  return step;
}

}  // namespace corvane
