#pragma once

#include <android-base/unique_fd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/core/at_command.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {
class MessageCore;

// The daemon's AT command sender (the composition root's AtCommandKesto); never destroyed.
AtCommand* GetAtCommandInstance();
}  // namespace norrel_modem::corvane_platform_core

namespace norrel_modem::kesto {

inline constexpr uint16_t kAtCommandPort = 60002;
inline constexpr int kAtCommandTimeoutMs = 10000;

// The AT server's port: CORVANE_AT_PORT when set to a valid port (host tests), 60002 otherwise.
uint16_t AtCommandPort();

struct AtCommandKestoOptions {
  uint16_t port = kAtCommandPort;
  // Each receive waits timeout_ms / 1000 seconds; a reply may take timeout_ms / 1000 receives that
  // bring nothing, and that many receive waits in all.
  int timeout_ms = kAtCommandTimeoutMs;
  // Tests shorten the single receive's wait (zero: timeout_ms / 1000 seconds).
  std::chrono::milliseconds receive_timeout{0};
};

// AT commands through the modem's local AT command server: one TCP connection per command, verbose
// result codes switched on, the answer collected until a final "OK" or "ERROR".
class AtCommandKesto : public corvane_platform_core::AtCommand {
 public:
  AtCommandKesto(corvane_platform_core::MessageCore* message_core,
                 AtCommandKestoOptions options = {});
  AtCommandKesto(ModemOnlineQuery is_modem_online, AtCommandKestoOptions options);

  // The response chunks as received, the last one holding the final result.
  pw::Result<std::vector<std::string>> SendAtCommand(std::string_view command) override
      PW_LOCKS_EXCLUDED(mutex_);

  pw::Status WriteToSocket(std::string_view data) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  pw::Result<std::vector<std::string>> ReadUntilOk() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

 private:
  pw::Result<std::vector<std::string>> Exchange(std::string_view command)
      PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  pw::Status Connect() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SetReceiveTimeout(std::chrono::milliseconds timeout) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  AtCommandKestoOptions options_;
  // One exchange at a time: the connection lives in socket_fd_.
  pw::sync::Mutex mutex_;
  android::base::unique_fd socket_fd_ PW_GUARDED_BY(mutex_);
};

namespace internal {

// UMI "atcmd" (action "set" or empty): sends the parameter as an AT command, only while
// "ro.boot.selinux" is "permissive"; PERMISSION_DENIED otherwise.
pw::Result<std::vector<std::string>> AtCommandSet(const std::string& parameter,
                                                  unsigned long timeout_seconds);

}  // namespace internal
}  // namespace norrel_modem::kesto
