#pragma once

#include <android-base/unique_fd.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "corvane/thread_owner.h"
#include "corvane_platform/core/modem_state_monitor.h"
#include "corvane_platform/core/thread.h"
#include "corvane_platform/core/thread_safe_queue.h"
#include "corvane_platform/kesto/modem_state_checker_kesto.h"

namespace norrel_modem::kesto {

struct ModemStateMonitorOptions {
  // poll time-outs by raw state: OFFLINE, SILENT RESET, CRASH EXIT and unknown values; BOOTING.
  std::chrono::milliseconds offline_timeout{2000};
  std::chrono::milliseconds booting_timeout{100};
  // Pause after an unexpected poll result, and after the modem went down (crash or reset).
  std::chrono::milliseconds fault_pause{3000};
  std::chrono::milliseconds crash_pause{3000};
  // Pause at the end of every pass.
  std::chrono::milliseconds pass_pause{100};
};

// Follows the modem boot driver ("/dev/umts_boot0") on a thread of its own and hands every change
// to the main command queue. ONLINE from the driver is turned into RPC_READY at once.
class ModemStateMonitor : public corvane_platform_core::ModemStateMonitorBase {
 public:
  using CommandQueue = ThreadSafeQueue<std::function<void()>>;
  // The raw state before the first read: INVALID.
  static constexpr int kInitialRawState = 6;
  static constexpr int kRpcReadyRawState = 5;

  ModemStateMonitor(CommandQueue& command_queue, ModemStateCheckerKesto& checker,
                    ModemStateMonitorOptions options = {});
  ~ModemStateMonitor() override;

  void Run() override;
  pw::Status Start() override;
  pw::Status Stop() override;
  corvane_platform_core::ModemStateTypeCommon GetModemState() override;
  void HandleModemStateChanged(corvane_platform_core::ModemStateTypeCommon old_state,
                               corvane_platform_core::ModemStateTypeCommon new_state) override;

  int raw_state() const { return raw_state_.load(); }

 private:
  int PollTimeoutMs(int raw_state) const;
  bool IsStopRequested() const;
  // Reads the driver's state and announces a change; a failed read keeps the state.
  void ReadState();
  // Stores a new driver state and announces it.
  void Announce(int old_state, int driver_state);

  corvane::ThreadOwner monitor_thread_{"modem state monitor thread"};
  android::base::unique_fd fd_ PW_GUARDED_BY(monitor_thread_);
  std::atomic<int> raw_state_{kInitialRawState};
  // What the driver reported last. Changes are judged against it, not against the stored state,
  // which holds RPC_READY where the driver says ONLINE.
  int last_driver_state_ PW_GUARDED_BY(monitor_thread_) = kInitialRawState;
  corvane_platform_core::Thread* thread_ = nullptr;
  CommandQueue& command_queue_;
  ModemStateCheckerKesto& checker_;
  ModemStateMonitorOptions options_;
};

}  // namespace norrel_modem::kesto
