#pragma once

#include <cstdint>
#include <string>

// The functions through which the command line reaches the core.
namespace norrel_modem::corvane_platform_core {

// The platform logging library's numbering.
enum class LogSeverity : uint8_t {
  VERBOSE = 0,
  DEBUG = 1,
  INFO = 2,
  WARNING = 3,
  ERROR = 4,
  FATAL_WITHOUT_ABORT = 5,
  FATAL = 6,
};

// Prints "LOG(<severity>) -> <message>" on standard output, then logs the message when that
// severity is logged.
void Log(LogSeverity severity, const std::string& message);

// Tracing with the system backend and this program's track-event categories.
void InitializePerfetto();

// MessageCore::Start on the daemon's message core; false (and an INFO line) when it fails.
bool StartMessageCore();

std::string GetMessageCoreConfigFile();
std::string GetRpcHandlerName();

// The named requests behind the daemon's signals; failures are logged by the message core.
void SendRequestModemStatReport();
void SendRequestExtendedLog();
void SendRequestIpcTputTest();

// One UMI request to the running daemon.
bool ProcessMtiCommand(const std::string& command, const std::string& action,
                       const std::string& parameter, uint64_t timeout_seconds, bool quiet);

}  // namespace norrel_modem::corvane_platform_core
