#include "corvane/accept_backoff.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace corvane {

AcceptBackoff::Step AcceptBackoff::Failed(int error, LogRateLimit::Clock::time_point now) {
  Step step;
  if (error == EINTR) return step;
  if (const std::optional<std::string> end = log_.DueLineEnd(now)) {
    step.log_text = std::string(strerror(error)) + " (errno " + std::to_string(error) + ")" + *end;
  }
  if (error == ECONNABORTED || error == EPROTO) return step;
  step.wait = next_wait_;
  next_wait_ = std::min(options_.max_wait, next_wait_ * 2);
  return step;
}

}  // namespace corvane
