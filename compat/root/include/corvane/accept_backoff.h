#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "corvane/rate_limit.h"

namespace corvane {

// What an accept loop does after accept failed. Out of descriptors or memory, accept fails at once
// and again at every try until some are freed: the loop waits, longer after each failure in a row
// up to a cap, so it neither spins nor floods the log (one line per interval, with the count of
// the failures left out).
class AcceptBackoff {
 public:
  struct Options {
    std::chrono::milliseconds first_wait{100};
    std::chrono::milliseconds max_wait{1000};
    std::chrono::milliseconds log_interval{5000};
  };
  struct Step {
    // Empty when no line is due; otherwise the cause, e.g. "Too many open files (errno 24)", and
    // the count of failures not logged since the last line.
    std::string log_text;
    // How long to wait before the next accept; zero for a failure that does not repeat at once
    // (a peer that gave up before it was accepted, an interrupted call).
    std::chrono::milliseconds wait{0};
  };

  AcceptBackoff() : AcceptBackoff(Options{}) {}
  explicit AcceptBackoff(Options options) : options_(options), log_(options.log_interval) {}

  Step Failed(int error, LogRateLimit::Clock::time_point now = LogRateLimit::Clock::now());
  // A connection was accepted: the next failure waits the first wait again.
  void Accepted() { next_wait_ = options_.first_wait; }

 private:
  Options options_;
  LogRateLimit log_;
  std::chrono::milliseconds next_wait_{options_.first_wait};
};

}  // namespace corvane
