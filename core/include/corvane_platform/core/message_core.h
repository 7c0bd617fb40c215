#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane_platform/core/message_server_base.h"
#include "corvane_platform/core/modem_state_monitor.h"
#include "corvane_platform/core/thread_safe_queue.h"
#include "corvane_platform/core/uart_logger_base.h"
#include "corvane_platform/device_info/device_info.h"
#include "corvane_platform/device_info/feature_control.h"
#include "pw_result/result.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform_core {

using MessageServerMap = std::unordered_map<MessageServerType, std::vector<MessageServerBase*>>;
using CommandQueue = ThreadSafeQueue<std::function<void()>>;

// Where the daemon records the active handler type: "RPC" or "LEGACY", no newline.
inline constexpr const char* kActiveHandlerFile = "/data/vendor/radio/corvane_platform_config";
inline constexpr const char* kTestConfigFile = "/data/vendor/radio/test_config.json";

// Fixed waits and the device lookups, replaceable so tests can run without sleeping and without a
// device profile.
struct MessageCoreOptions {
  // Readiness wait at RPC_READY: poll every `ready_poll_interval`, give up after `ready_max_polls`.
  std::chrono::milliseconds ready_poll_interval{100};
  int ready_max_polls = 100;
  // Defaults: std::this_thread::sleep_for, GetDeviceInfo, IsFeatureEnabled.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<pw::Result<DeviceProfile>()> get_device_info;
  std::function<bool(Feature)> is_feature_enabled;
};

// The hub of the daemon: starts the monitor and the message servers, picks the active handler
// type each time the modem reaches RPC_READY, and routes named service requests to the servers
// of that type.
class MessageCore {
 public:
  // `servers` and `command_queue` must outlive the core (they live for the whole process).
  MessageCore(ModemStateMonitorBase* monitor, MessageServerMap& servers,
              CommandQueue& command_queue, UartLoggerBase* uart_logger = nullptr,
              MessageCoreOptions options = {});
  virtual ~MessageCore();

  MessageCore(const MessageCore&) = delete;
  MessageCore& operator=(const MessageCore&) = delete;

  // The monitor's start status; the rest of start-up is logged and goes on.
  pw::Status Start();
  void StartMessageServer();
  void StopMessageServer();
  pw::Status Stop();

  // Main thread only.
  virtual void OnModemStateChanged(ModemStateTypeCommon new_state);

  // OK when a server of the active type ran it; FAILED_PRECONDITION when no server of that type
  // is registered; NOT_FOUND when none knows the name; otherwise the first failure.
  pw::Status SendServiceRequest(std::string_view request_name, const std::string& params);

  bool IsModemOnline() const;
  ModemStateTypeCommon GetModemState() const;
  // ModemStateMonitorBase::ModemSessionsEnded of the monitor (0 without one).
  uint64_t ModemSessionsEnded() const;
  // NOT_FOUND when no server of that type is registered.
  pw::Result<const std::vector<MessageServerBase*>*> GetServerList(MessageServerType type) const;
  void OnResourceReady(std::string_view resource_name);

  MessageServerType GetActiveHandlerType() const {
    return active_type_.load(std::memory_order_acquire);
  }
  // The main command queue, drained by MainThreadLoop.
  CommandQueue& GetCommandQueue() { return command_queue_; }

 private:
  // Servers in the order they are started, waited for and asked: RPC before LEGACY.
  template <typename Fn>
  void ForEachServer(Fn&& fn) const;
  void WaitForServersReady();
  static void UpdateActiveConfigFile(MessageServerType type);

  ModemStateMonitorBase* monitor_;
  MessageServerMap& servers_;
  std::atomic<MessageServerType> active_type_{MessageServerType::LEGACY};
  DeviceProfile device_profile_ = kUnknownDeviceProfile;
  UartLoggerBase* uart_logger_;
  CommandQueue& command_queue_;
  MessageCoreOptions options_;
};

// The daemon's message core, built by the composition root on first use; never destroyed.
MessageCore* GetMessageCoreInstance();

}  // namespace norrel_modem::corvane_platform_core
