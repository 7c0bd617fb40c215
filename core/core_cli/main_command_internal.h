#pragma once

// Shared between the files of the command line front end; not part of its interface.

#include <signal.h>

#include <string>

#include "corvane_platform/core_cli/main_command.h"
#include "corvane_platform/core_cli/main_command_helper.h"

namespace main_command::detail {

inline constexpr int kSignalModemStat = 10;    // SIGUSR1
inline constexpr int kSignalExtendedLog = 12;  // SIGUSR2
inline constexpr int kSignalTputTest = 28;     // "SIGUSR3"
inline constexpr int kDaemonSignals[] = {kSignalModemStat, kSignalExtendedLog, kSignalTputTest};

sigset_t DaemonSignalSet();

inline void LogInfo(const std::string& text) {
  norrel_modem::corvane_platform_core::Log(norrel_modem::corvane_platform_core::LogSeverity::INFO,
                                           text);
}
inline void LogError(const std::string& text) {
  norrel_modem::corvane_platform_core::Log(norrel_modem::corvane_platform_core::LogSeverity::ERROR,
                                           text);
}

// Client side: signals the daemon named in the pid file, logging the outcome.
void SignalDaemon(int signo, const char* sent_text, const char* failed_text);
// `--ipctputtest`: nothing is sent while RPC is the active handler.
void RequestTputTest();

// `--server`.
CommandResult StartServer();

}  // namespace main_command::detail
