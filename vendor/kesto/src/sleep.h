#pragma once

#include <time.h>

#include <chrono>

namespace norrel_modem::kesto {

// Sleeps for `duration`, or less when a signal arrives: the worker stop signal must be able to cut
// a pause short (std::this_thread::sleep_for would resume it).
inline void InterruptibleSleep(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec ts{static_cast<time_t>(duration.count() / 1000),
              static_cast<long>((duration.count() % 1000) * 1000000)};
  nanosleep(&ts, nullptr);
}

}  // namespace norrel_modem::kesto
