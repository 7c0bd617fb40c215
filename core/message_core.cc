#include "corvane_platform/core/message_core.h"

#include <android-base/logging.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <utility>

#include "corvane_platform/core/persist_config.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform_core {
namespace {

// The order servers are started, waited for and asked for the active handler. A hash map's
// iteration order is not a contract, so the order is spelled out.
constexpr std::array<MessageServerType, 2> kServerOrder = {MessageServerType::RPC,
                                                           MessageServerType::LEGACY};

MessageCoreOptions WithDefaults(MessageCoreOptions options) {
  if (!options.sleep) {
    options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  if (!options.get_device_info) {
    options.get_device_info = [] { return GetDeviceInfo(); };
  }
  if (!options.is_feature_enabled) {
    options.is_feature_enabled = [](Feature f) { return IsFeatureEnabled(f); };
  }
  return options;
}

}  // namespace

MessageCore::MessageCore(ModemStateMonitorBase* monitor, MessageServerMap& servers,
                         CommandQueue& command_queue, UartLoggerBase* uart_logger,
                         MessageCoreOptions options)
    : monitor_(monitor),
      servers_(servers),
      uart_logger_(uart_logger),
      command_queue_(command_queue),
      options_(WithDefaults(std::move(options))) {
  if (monitor_ == nullptr) {
    return;
  }
  monitor_->SetCommandHandler(StateMonitorCommandHandler{
      .start_message_server = [this] { StartMessageServer(); },
      .stop_message_server = [this] { StopMessageServer(); },
      .on_modem_state_changed = [this](ModemStateTypeCommon state) { OnModemStateChanged(state); },
      .on_resource_ready = [this](std::string resource) { OnResourceReady(resource); },
  });
}

MessageCore::~MessageCore() { Stop().IgnoreError(); }

template <typename Fn>
void MessageCore::ForEachServer(Fn&& fn) const {
  for (MessageServerType type : kServerOrder) {
    auto it = servers_.find(type);
    if (it == servers_.end()) {
      continue;
    }
    for (MessageServerBase* server : it->second) {
      if (server != nullptr) {
        fn(*server);
      }
    }
  }
}

pw::Status MessageCore::Start() {
  PersistConfig::GetInstance().LoadConfig(kTestConfigFile);

  pw::Result<DeviceProfile> profile = options_.get_device_info();
  if (profile.ok()) {
    device_profile_ = *profile;
    LOG(INFO) << "Device info: " << (device_profile_.name != nullptr ? device_profile_.name : "");
  } else {
    LOG(ERROR) << "Failed to get the device info from cdt!";
  }

  if (uart_logger_ != nullptr && uart_logger_->IsUartSupported(device_profile_)) {
    if (!uart_logger_->Start().ok()) {
      LOG(ERROR) << "Failed to start UART logger, not supported!";
    }
  }

  pw::Status status = monitor_ != nullptr ? monitor_->Start() : pw::Status::FailedPrecondition();
  if (status.ok()) {
    StartMessageServer();
  } else {
    LOG(ERROR) << "Failed to start modem state monitor thread.";
  }
  return status;
}

void MessageCore::StartMessageServer() {
  ForEachServer([](MessageServerBase& server) {
    if (!server.Start().ok()) {
      LOG(ERROR) << "Failed to start message server: " << server.name();
    }
  });
}

void MessageCore::StopMessageServer() {
  ForEachServer([](MessageServerBase& server) {
    if (!server.Stop().ok()) {
      LOG(ERROR) << "Failed to stop message server: " << server.name();
    }
  });
}

pw::Status MessageCore::Stop() {
  if (uart_logger_ != nullptr && uart_logger_->IsUartSupported(device_profile_)) {
    uart_logger_->Stop().IgnoreError();
  }
  if (monitor_ != nullptr && !monitor_->Stop().ok()) {
    LOG(ERROR) << "Failed to stop State Monitor!";
  }
  StopMessageServer();
  return pw::OkStatus();
}

void MessageCore::WaitForServersReady() {
  for (int polls = 0;; ++polls) {
    bool all_ready = true;
    ForEachServer([&all_ready](MessageServerBase& server) {
      if (all_ready && !server.IsReady()) {
        all_ready = false;
      }
    });
    if (all_ready) {
      LOG(INFO) << "All message servers are ready.";
      return;
    }
    if (polls >= options_.ready_max_polls) {
      LOG(ERROR) << "Timed out waiting for message servers to be ready after "
                 << options_.ready_poll_interval.count() * options_.ready_max_polls
                 << "ms. One or more servers may not have initialized correctly.";
      LOG(ERROR) << "Message servers not ready after modem online, proceeding with requests "
                    "anyway. Some initial requests might fail.";
      return;
    }
    options_.sleep(options_.ready_poll_interval);
  }
}

void MessageCore::OnModemStateChanged(ModemStateTypeCommon new_state) {
  if (uart_logger_ != nullptr && uart_logger_->IsUartSupported(device_profile_)) {
    uart_logger_->UpdateModemStatus(new_state);
  }
  if (!ModemStateMonitorBase::IsOnlineState(new_state) && monitor_ != nullptr) {
    // Read now, not when the change was seen: calls the modem opened after coming back (while
    // this change waited in the queue) carry the current count and stay open.
    const uint64_t sessions_ended = monitor_->ModemSessionsEnded();
    ForEachServer(
        [sessions_ended](MessageServerBase& server) { server.EndModemSessions(sessions_ended); });
  }
  if (new_state != ModemStateTypeCommon::RPC_READY) {
    return;
  }

  WaitForServersReady();

  bool rpc_capable = false;
  if (auto it = servers_.find(MessageServerType::RPC); it != servers_.end()) {
    for (MessageServerBase* server : it->second) {
      if (server != nullptr && server->CheckCapability()) {
        rpc_capable = true;
        break;
      }
    }
  }
  const MessageServerType active = rpc_capable ? MessageServerType::RPC : MessageServerType::LEGACY;
  active_type_.store(active, std::memory_order_release);
  UpdateActiveConfigFile(active);
  LOG(INFO) << "Set active handler to " << (rpc_capable ? "Rpc" : "Legacy") << "!";

  // Failures are logged by SendServiceRequest.
  SendServiceRequest("ModemStatEnable", "").IgnoreError();
  SendServiceRequest("UserspaceLogEnable", "").IgnoreError();
  SendServiceRequest("ConfigureGnssCoex", "").IgnoreError();
  if (options_.is_feature_enabled(Feature::DEBUG_POLICY)) {
    SendServiceRequest("DebugPolicy", "").IgnoreError();
  }
}

pw::Status MessageCore::SendServiceRequest(std::string_view request_name,
                                           const std::string& params) {
  const MessageServerType type = active_type_.load(std::memory_order_acquire);
  auto it = servers_.find(type);
  if (it == servers_.end()) {
    LOG(ERROR) << "Active handler (" << GetMessageServerTypeName(type)
               << ") is not registered! Request: " << request_name;
    return pw::Status::FailedPrecondition();
  }

  bool any_ok = false;
  pw::Status first_failure = pw::OkStatus();
  for (MessageServerBase* server : it->second) {
    if (server == nullptr) {
      continue;
    }
    const pw::Status status = server->SendServiceRequest(request_name, params);
    if (status.ok()) {
      any_ok = true;
    } else if (!status.IsNotFound()) {
      LOG(ERROR) << server->name() << " failed to send request: " << request_name
                 << ", Error: " << status.str();
      if (first_failure.ok()) {
        first_failure = status;
      }
    }
  }
  if (any_ok) {
    return pw::OkStatus();
  }
  PW_TRY(first_failure);
  LOG(ERROR) << "Failed to send service request: " << request_name
             << ", Error: " << pw::Status::NotFound().str();
  return pw::Status::NotFound();
}

bool MessageCore::IsModemOnline() const { return monitor_ != nullptr && monitor_->IsModemOnline(); }

uint64_t MessageCore::ModemSessionsEnded() const {
  return monitor_ != nullptr ? monitor_->ModemSessionsEnded() : 0;
}

ModemStateTypeCommon MessageCore::GetModemState() const {
  return monitor_ != nullptr ? monitor_->GetModemState() : ModemStateTypeCommon::INVALID;
}

pw::Result<const std::vector<MessageServerBase*>*> MessageCore::GetServerList(
    MessageServerType type) const {
  auto it = servers_.find(type);
  if (it == servers_.end()) {
    return pw::Status::NotFound();
  }
  return &it->second;
}

void MessageCore::OnResourceReady(std::string_view resource_name) {
  ForEachServer(
      [resource_name](MessageServerBase& server) { server.NotifyResourceReady(resource_name); });
}

void MessageCore::UpdateActiveConfigFile(MessageServerType type) {
  // Failures are deliberately silent: the file is advisory for the command line. Replaced whole
  // (a full disk keeps the old verdict), keeping the old file's mode; a link in any component
  // below the root or anything but a regular file at the path is refused, never written through.
  const FileInDirectory at = OpenDirectoryOf(kActiveHandlerFile);
  if (at.ok()) {
    ReplaceFileBelow(at.dir.get(), at.name, GetMessageServerTypeName(type),
                     ReplaceOptions{.mode = 0666, .keep_existing = true});
  }
}

}  // namespace norrel_modem::corvane_platform_core
