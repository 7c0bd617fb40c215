#pragma once

#include <android-base/properties.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvane_platform/core/thread.h"
#include "pw_function/function.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {

// The platform-neutral modem state.
enum class ModemStateTypeCommon : int {
  INVALID = 0,
  OFFLINE = 1,
  CRASH = 2,
  BOOTING = 3,
  ONLINE = 4,
  RPC_READY = 5,  // running, and the RPC link usable
};

// How the monitor tells the message core about changes; filled by the MessageCore constructor.
struct StateMonitorCommandHandler {
  std::function<void()> start_message_server;
  std::function<void()> stop_message_server;
  std::function<void(ModemStateTypeCommon)> on_modem_state_changed;
  std::function<void(std::string)> on_resource_ready;
};

// The modem-state source. A vendor monitor watches the hardware on its own thread and delivers
// each change to the main thread by enqueuing one task that calls NotifyModemStateListeners.
class ModemStateMonitorBase : public Runnable {
 public:
  using ModemStateCallback =
      fit::function<void(ModemStateTypeCommon old_state, ModemStateTypeCommon new_state)>;

  ModemStateMonitorBase() = default;
  ~ModemStateMonitorBase() override = default;

  ModemStateMonitorBase(const ModemStateMonitorBase&) = delete;
  ModemStateMonitorBase& operator=(const ModemStateMonitorBase&) = delete;

  // Runnable::Run is the vendor monitor's thread body.
  virtual pw::Status Start() = 0;
  virtual pw::Status Stop() = 0;
  virtual ModemStateTypeCommon GetModemState() = 0;
  virtual void HandleModemStateChanged(ModemStateTypeCommon old_state,
                                       ModemStateTypeCommon new_state) = 0;

  // The callback's id: released ids first, then fresh ones from 0 up to 0xFFFFFFFE.
  // RESOURCE_EXHAUSTED when every id is taken.
  virtual pw::Result<uint32_t> RegisterModemStateCallback(ModemStateCallback callback)
      PW_LOCKS_EXCLUDED(id_mutex_, callbacks_mutex_);

  // Removes the callback; its id is handed out again. An id that is not registered is ignored.
  void UnregisterModemStateCallback(uint32_t callback_id)
      PW_LOCKS_EXCLUDED(id_mutex_, callbacks_mutex_);

  // Runs on the main thread: the core's hook first, then every registered callback.
  void NotifyModemStateListeners(ModemStateTypeCommon old_state, ModemStateTypeCommon new_state)
      PW_LOCKS_EXCLUDED(callbacks_mutex_);

  // Installed once, before the monitor starts.
  void SetCommandHandler(StateMonitorCommandHandler handler) {
    command_handler_ = std::move(handler);
  }
  const StateMonitorCommandHandler& command_handler() const { return command_handler_; }

  // How many times the modem has left online (crash, offline, booting, invalid), counted on the
  // monitor thread as it sees the change, before the change reaches the main thread. Things the
  // modem opened, or sent to it, are tagged with it, so a change handled late ends only what came
  // before it, and what was sent before it is known never to be answered. Any thread.
  uint64_t ModemSessionsEnded() const { return sessions_ended_.load(std::memory_order_acquire); }

  bool IsModemOnline() { return IsOnlineState(GetModemState()); }
  static bool IsOnlineState(ModemStateTypeCommon state) {
    return state == ModemStateTypeCommon::ONLINE || state == ModemStateTypeCommon::RPC_READY;
  }

  bool IsModemBoardPlugged() const {
    const std::string value =
        android::base::GetProperty("persist.vendor.radio.no_modem_board", "0");
    return value.empty() || value[0] != '1';
  }

 protected:
  // The vendor monitor calls this for every change it sees, on its own thread, before handing
  // the change on.
  void CountModemStateChange(ModemStateTypeCommon old_state, ModemStateTypeCommon new_state) {
    if (IsOnlineState(old_state) && !IsOnlineState(new_state)) {
      sessions_ended_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  StateMonitorCommandHandler command_handler_;

 private:
  static constexpr uint32_t kNoMoreIds = 0xFFFFFFFF;

  std::atomic<uint64_t> sessions_ended_{0};

  pw::sync::Mutex id_mutex_;
  std::atomic<uint32_t> next_callback_id_{0};
  std::deque<uint32_t> released_callback_ids_ PW_GUARDED_BY(id_mutex_);

  // Shared so that a notification's snapshot keeps a callback alive while it runs even if it is
  // unregistered meanwhile.
  pw::sync::Mutex callbacks_mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<ModemStateCallback>> callbacks_
      PW_GUARDED_BY(callbacks_mutex_);
};

}  // namespace norrel_modem::corvane_platform_core
