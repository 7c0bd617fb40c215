#include "corvane_platform/core_cli/main_command_helper.h"

#include <android-base/logging.h>

#include <cstdio>

#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/trace_categories.h"

namespace norrel_modem::corvane_platform_core {

void Log(LogSeverity severity, const std::string& message) {
  const int value = static_cast<int>(severity);
  std::printf("LOG(%d) -> %s", value, message.c_str());
  std::fflush(stdout);
  const auto platform_severity = static_cast<android::base::LogSeverity>(value);
  if (android::base::ShouldLog(platform_severity, nullptr)) {
    LOG(platform_severity) << message.c_str();
  }
}

void InitializePerfetto() {
  perfetto::TracingInitArgs args;
  args.backends = perfetto::kSystemBackend;
  perfetto::Tracing::Initialize(args);
  perfetto::TrackEvent::Register();
}

bool StartMessageCore() {
  if (!GetMessageCoreInstance()->Start().ok()) {
    LOG(INFO) << "Failed to start message core";
    return false;
  }
  return true;
}

std::string GetMessageCoreConfigFile() { return kActiveHandlerFile; }

std::string GetRpcHandlerName() {
  return std::string(GetMessageServerTypeName(MessageServerType::RPC));
}

void SendRequestModemStatReport() {
  GetMessageCoreInstance()->SendServiceRequest("ModemStatReport", "").IgnoreError();
}

void SendRequestExtendedLog() {
  GetMessageCoreInstance()->SendServiceRequest("ExtendedLog", "").IgnoreError();
}

void SendRequestIpcTputTest() {
  GetMessageCoreInstance()->SendServiceRequest("TriggerIpcTputTest", "").IgnoreError();
}

}  // namespace norrel_modem::corvane_platform_core
