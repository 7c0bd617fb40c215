/*
 * Keeps at most one pending completion per client channel id in a map guarded by one mutex; an
 * answer is handed to the completion of its channel, and deregistering removes it.
 */
#include "corvane_platform/aidl/pw_rpc/callback_manager.h"

namespace norrel_modem::corvane_platform {

pw::Status CallbackManager::RegisterCallback(int channel_id, Completion completion) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing completion in place, so a second call on a busy channel fails
  // and its own completion is dropped.
  if (!callbacks_.try_emplace(channel_id, std::move(completion)).second) {
    return pw::Status::Internal();
  }
  return pw::OkStatus();
}

void CallbackManager::DeregisterCallback(int channel_id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(channel_id);
}

pw::Status CallbackManager::InvokeCallback(int channel_id, pw::ConstByteSpan packet) {
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(channel_id);
  if (it == callbacks_.end()) return pw::Status::NotFound();
  // The entry stays after running; only DeregisterCallback removes it.
  it->second(packet);
  return pw::OkStatus();
}

}  // namespace norrel_modem::corvane_platform
