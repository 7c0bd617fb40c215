#pragma once

#include <unordered_map>

#include "pw_bytes/span.h"
#include "pw_function/function.h"
#include "pw_status/status.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform {

// Pending synchronous calls of the pw_rpc route, one per client channel id. A completion runs
// under the manager's lock, so once DeregisterCallback has returned it never runs again.
class CallbackManager {
 public:
  using Completion = pw::Function<void(pw::ConstByteSpan)>;

  CallbackManager() { callbacks_.max_load_factor(1.0); }

  // INTERNAL when the channel already has a pending call.
  pw::Status RegisterCallback(int channel_id, Completion completion) PW_LOCKS_EXCLUDED(mutex_);
  void DeregisterCallback(int channel_id) PW_LOCKS_EXCLUDED(mutex_);
  // NOT_FOUND when no call is pending on the channel.
  pw::Status InvokeCallback(int channel_id, pw::ConstByteSpan packet) PW_LOCKS_EXCLUDED(mutex_);

 private:
  pw::sync::Mutex mutex_;
  std::unordered_map<int, Completion> callbacks_ PW_GUARDED_BY(mutex_);
};

}  // namespace norrel_modem::corvane_platform
