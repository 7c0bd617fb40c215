/*
 * Serves the state, wait and wait_ready commands from the modem state that the message core
 * reports. The state command answers with the one line that ModemStateLine builds. Both waits use
 * WaitModemReady, which plugs the real state getter, a real sleep and the UMI hang-up check into
 * WaitModemReadyWith. That loop polls until the modem is RPC_READY, the client hangs up
 * (CANCELLED) or the time-out runs out (DEADLINE_EXCEEDED).
 */
#include <android-base/logging.h>

#include <limits>
#include <thread>

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

unsigned long SaturatingMultiply(unsigned long a, unsigned long b) {
  // When a is 0 the result is 0, with no division. Otherwise any product above the maximum
  // saturates, so ULONG_MAX seconds times 1000 stays ULONG_MAX ms instead of wrapping.
  if (a != 0 && b > std::numeric_limits<unsigned long>::max() / a) {
    return std::numeric_limits<unsigned long>::max();
  }
  return a * b;
}

unsigned long SaturatingAdd(unsigned long a, unsigned long b) {
  // Clamping keeps elapsed_ms from wrapping back below a limit of ULONG_MAX, which keeps such a
  // wait in the loop.
  return b > std::numeric_limits<unsigned long>::max() - a
             ? std::numeric_limits<unsigned long>::max()
             : a + b;
}

ModemStateTypeCommon CurrentModemState() { return GetMessageCoreInstance()->GetModemState(); }

const UmiCommandRegister kState("state", "", QueryModemState, false);
// wait and wait_ready are two names for the same handler.
const UmiCommandRegister kWaitReady("wait_ready", "", WaitModemReady, false);
const UmiCommandRegister kWait("wait", "", WaitModemReady, false);

}  // namespace

std::string ModemStateLine(ModemStateTypeCommon state) {
  switch (state) {
    case ModemStateTypeCommon::OFFLINE:
      return "Modem State: Offline.";
    case ModemStateTypeCommon::CRASH:
      return "Modem State: Crash.";
    case ModemStateTypeCommon::BOOTING:
      return "Modem State: Booting.";
    case ModemStateTypeCommon::ONLINE:
      return "Modem State: Online.";
    case ModemStateTypeCommon::RPC_READY:
      return "Modem State: Online (RPC Ready).";
    default:
      return "Modem State: Invalid.";
  }
}

UmiLines QueryModemState(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  std::string line = ModemStateLine(CurrentModemState());
  LOG(INFO) << line;
  return std::vector<std::string>{std::move(line)};
}

UmiLines WaitModemReadyWith(unsigned long timeout_seconds, const WaitModemReadyOptions& options) {
  // A huge time-out waits (practically) for ever rather than wrapping to a short one.
  const unsigned long limit_ms = SaturatingMultiply(timeout_seconds, 1000);
  // Elapsed time is counted in poll steps, not measured, so time spent inside get_state or sleep
  // beyond the interval does not count against the limit.
  const auto step = static_cast<unsigned long>(options.poll_interval.count());
  unsigned long elapsed_ms = 0;
  // With a 100 ms interval, a 1 s limit polls at 0, 100, ..., 900 ms, which is ten polls. A zero
  // limit skips the loop and times out with no poll.
  while (elapsed_ms < limit_ms) {
    // The state is checked before the hang-up, so a ready modem is reported even to a client that
    // has already gone.
    if (options.get_state() == ModemStateTypeCommon::RPC_READY) {
      LOG(INFO) << "Modem is Online.";
      return std::vector<std::string>{"Modem is Online."};
    }
    // Without this a client that gave up would hold its connection thread until the modem is
    // back, and enough of them would leave no thread for anyone else.
    if (options.client_gone()) {
      LOG(INFO) << "UMI client hung up, wait for modem online ended.";
      return pw::Status::Cancelled();
    }
    // The sleep comes after both checks, so a wait that succeeds costs no final sleep.
    options.sleep(options.poll_interval);
    elapsed_ms = SaturatingAdd(elapsed_ms, step);
  }
  LOG(ERROR) << "Timeout waiting for modem online.";
  return pw::Status::DeadlineExceeded();
}

UmiLines WaitModemReady(const std::string& /*parameter*/, unsigned long timeout_seconds) {
  WaitModemReadyOptions options;
  options.get_state = CurrentModemState;
  options.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  options.client_gone = UmiClientHungUp;
  return WaitModemReadyWith(timeout_seconds, options);
}

}  // namespace norrel_modem::corvane_platform_core::internal
