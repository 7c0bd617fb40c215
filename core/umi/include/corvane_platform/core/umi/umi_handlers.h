#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_platform/core/modem_state_monitor.h"
#include "pw_result/result.h"

// The built-in UMI commands of the core. Each has the registry's handler signature (parameter,
// time-out in seconds) and is registered next to its definition.
namespace norrel_modem::corvane_platform_core::internal {

using UmiLines = pw::Result<std::vector<std::string>>;

// "state": one line naming the modem state.
UmiLines QueryModemState(const std::string& parameter, unsigned long timeout_seconds);
// "wait_ready" and "wait": "Modem is Online." once the modem is RPC_READY; DEADLINE_EXCEEDED when
// it is not within the time-out.
UmiLines WaitModemReady(const std::string& parameter, unsigned long timeout_seconds);
// "trisk_log" "dump": writes the log ring to the parameter's path (below the dump directory).
UmiLines DumpTriskLog(const std::string& parameter, unsigned long timeout_seconds);
// "tea" "flush" and "extendedlog" "flush": the named service requests.
UmiLines TeaFlushEventsReq(const std::string& parameter, unsigned long timeout_seconds);
UmiLines ExtendedLogFlushReq(const std::string& parameter, unsigned long timeout_seconds);
// "versions": device, software and modem configuration versions.
UmiLines QueryVersions(const std::string& parameter, unsigned long timeout_seconds);

// The line QueryModemState answers for a state.
std::string ModemStateLine(ModemStateTypeCommon state);

// The readiness wait with its state source and its pause between polls.
struct WaitModemReadyOptions {
  std::function<ModemStateTypeCommon()> get_state;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds poll_interval{100};
};
UmiLines WaitModemReadyWith(unsigned long timeout_seconds, const WaitModemReadyOptions& options);

// The versions report with the modem's configuration version lines given ("RAWOTA ..." lines or
// one entry line each).
std::vector<std::string> VersionsReport(const std::vector<std::string>& raw_ota_lines);

// (project name, image label) of an MCF configuration file; "Unknown" for what is missing.
std::pair<std::string, std::string> ParseMcfFile(const std::string& path);

}  // namespace norrel_modem::corvane_platform_core::internal
