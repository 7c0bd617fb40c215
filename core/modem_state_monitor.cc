#include "corvane_platform/core/modem_state_monitor.h"

#include <android-base/logging.h>

#include <vector>

namespace norrel_modem::corvane_platform_core {

pw::Result<uint32_t> ModemStateMonitorBase::RegisterModemStateCallback(
    ModemStateCallback callback) {
  uint32_t id;
  {
    std::lock_guard lock(id_mutex_);
    if (!released_callback_ids_.empty()) {
      id = released_callback_ids_.front();
      released_callback_ids_.pop_front();
    } else {
      id = next_callback_id_.load(std::memory_order_relaxed);
      if (id == kNoMoreIds) {
        return pw::Status::ResourceExhausted();
      }
      next_callback_id_.store(id + 1, std::memory_order_relaxed);
    }
  }
  std::lock_guard lock(callbacks_mutex_);
  auto [it, inserted] =
      callbacks_.try_emplace(id, std::make_shared<ModemStateCallback>(std::move(callback)));
  if (!inserted) {
    return pw::Status::Internal();
  }
  return id;
}

void ModemStateMonitorBase::UnregisterModemStateCallback(uint32_t callback_id) {
  std::lock_guard lock(callbacks_mutex_);
  // Releasing an id that is not registered would hand it out twice.
  if (callbacks_.erase(callback_id) == 0) {
    return;
  }
  std::lock_guard id_lock(id_mutex_);
  released_callback_ids_.push_back(callback_id);
}

void ModemStateMonitorBase::NotifyModemStateListeners(ModemStateTypeCommon old_state,
                                                      ModemStateTypeCommon new_state) {
  if (command_handler_.on_modem_state_changed) {
    command_handler_.on_modem_state_changed(new_state);
  }
  std::vector<std::shared_ptr<ModemStateCallback>> snapshot;
  {
    std::lock_guard lock(callbacks_mutex_);
    snapshot.reserve(callbacks_.size());
    for (const auto& [id, callback] : callbacks_) {
      snapshot.push_back(callback);
    }
  }
  for (const std::shared_ptr<ModemStateCallback>& callback : snapshot) {
    LOG(DEBUG) << "Notifying modem state listeners, old modem state: "
               << static_cast<int>(old_state)
               << " new modem state: " << static_cast<int>(new_state);
    if (*callback) {
      (*callback)(old_state, new_state);
    }
  }
}

}  // namespace norrel_modem::corvane_platform_core
