#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {

enum class MessageServerType : int {
  LEGACY = 0,
  RPC = 1,
};

// Indexed by MessageServerType; the active-handler file holds one of these.
inline constexpr std::array<std::string_view, 2> kMessageServerTypeNames = {"LEGACY", "RPC"};

constexpr std::string_view GetMessageServerTypeName(MessageServerType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kMessageServerTypeNames.size() ? kMessageServerTypeNames[index] : "UNKNOWN";
}

// A server that talks to the modem over one link (legacy or RPC).
class MessageServerBase {
 public:
  // `name` must refer to static text ("KestoLegacy", "Ossel").
  explicit MessageServerBase(std::string_view name) : name_(name) {}
  virtual ~MessageServerBase() = default;

  MessageServerBase(const MessageServerBase&) = delete;
  MessageServerBase& operator=(const MessageServerBase&) = delete;

  virtual pw::Status Start() = 0;
  // Called by the server's I/O handler for every block read from the device node.
  virtual pw::Status ProcessReceivedMessage(pw::ConstByteSpan data) = 0;
  // NOT_FOUND: the request name is not this server's.
  virtual pw::Status SendServiceRequest(std::string_view request_name,
                                        const std::string& params) = 0;
  virtual pw::Status Stop() = 0;
  // Whether this server can be the active handler.
  virtual bool CheckCapability() = 0;
  virtual void NotifyResourceReady(std::string_view resource_name) = 0;
  virtual bool IsReady() const { return true; }
  // The modem has left online: what it opened before `sessions_ended` (ModemStateMonitorBase::
  // ModemSessionsEnded) is gone with it. Runs on the main thread, possibly long after the change.
  virtual void EndModemSessions(uint64_t /*sessions_ended*/) {}

  std::string_view name() const { return name_; }

 protected:
  pw::sync::Mutex mutex_;
  bool started_ PW_GUARDED_BY(mutex_) = false;
  std::string_view name_;
};

}  // namespace norrel_modem::corvane_platform_core
