#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvane_platform/core/file_access.h"
#include "corvane_platform/core/modem_state_monitor.h"
#include "corvane_platform/core/thread_safe_queue.h"
#include "corvane_platform/kesto/io_handler_kesto.h"

// The one place that builds the daemon's concrete objects. Each getter builds its object on first
// use and never destroys it. GetMessageCoreInstance (declared with MessageCore) is defined here
// too.
namespace norrel_modem::kesto {

// The one table of what an outsider (the modem, a binder or UMI client) may do where; installed as
// the daemon's before any link or client can name a path.
const corvane_platform_core::FileAccess& DaemonFileAccessTable();
// The host paths of the trace outputs the trace configuration file at `config_path` names (the
// value of CORVANE_TRACE_CONFIG; none when it is unset or unreadable): files of the daemon's own.
std::vector<std::string> TraceOutputsOf(const char* config_path);

// The main command queue, drained by the main thread.
ThreadSafeQueue<std::function<void()>>& GetCommandQueue();
// The I/O handler of the legacy link ("/dev/oem_ipc1").
IoHandlerKesto* GetLegacyIoHandler();
// The I/O handler of the RPC link ("/dev/oem_ipc3").
IoHandlerKesto* GetOsselIoHandler();
// The vendor modem-state monitor over the main command queue.
corvane_platform_core::ModemStateMonitorBase* GetModemStateMonitorInstance();

// Tests change the fixed waits through the environment, as they move the filesystem root with
// CORVANE_ROOT (CORVANE_RPC_CAPABILITY_WAIT_MS, CORVANE_LEGACY_REQUEST_WAIT_MS,
// CORVANE_DISRUPTIVE_OPERATION_WAIT_MS, ...): the variable's positive number of milliseconds, or
// `fallback`.
std::chrono::milliseconds WaitFromEnvironment(const char* name, std::chrono::milliseconds fallback);

}  // namespace norrel_modem::kesto
