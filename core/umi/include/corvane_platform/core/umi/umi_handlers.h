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
// "modemdp" "query": the modem's debug-policy state as lines, or the failed status of the link or
// of the query.
UmiLines QueryState(const std::string& parameter, unsigned long timeout_seconds);
UmiLines QueryStateWith(std::chrono::milliseconds query_timeout);
// "log" "set", "file" "add", "file" "remove", "level" "change": userspace-log control on the
// modem, with the parameter as type, file name or level. One line names the outcome; without the
// modem link the link's status and no line.
UmiLines UserspaceLogSetReq(const std::string& parameter, unsigned long timeout_seconds);
UmiLines UserspaceLogFileConfigAdd(const std::string& parameter, unsigned long timeout_seconds);
UmiLines UserspaceLogFileConfigRemove(const std::string& parameter, unsigned long timeout_seconds);
UmiLines UserspaceLogSetLogLevel(const std::string& parameter, unsigned long timeout_seconds);

// The line QueryModemState answers for a state.
std::string ModemStateLine(ModemStateTypeCommon state);

// The readiness wait with its state source and its pause between polls.
struct WaitModemReadyOptions {
  std::function<ModemStateTypeCommon()> get_state;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds poll_interval{100};
  // True once nobody waits for the answer any more; the wait then ends (CANCELLED).
  std::function<bool()> client_gone = [] { return false; };
};
UmiLines WaitModemReadyWith(unsigned long timeout_seconds, const WaitModemReadyOptions& options);

// The versions report with the modem's configuration version lines given ("RAWOTA ..." lines or
// one entry line each).
std::vector<std::string> VersionsReport(const std::vector<std::string>& raw_ota_lines);
// The modem's configuration version lines of the versions report, asked over the modem link.
std::vector<std::string> RawOtaVersionLines(std::chrono::milliseconds query_timeout);

// (project name, image label) of an MCF configuration file; "Unknown" for what is missing.
std::pair<std::string, std::string> ParseMcfFile(const std::string& path);

}  // namespace norrel_modem::corvane_platform_core::internal
