/*
 * Builds and wires the Kesto daemon's long-lived objects: the file-access table, the two
 * device-node IO handlers, the legacy and Ossel RPC message servers, the modem state monitor, the
 * message core and the native services the binder side uses. Each getter builds its object on
 * first call in a function-local static held by pw::NoDestructor, so nothing is destroyed and
 * getters can call one another without setup calls. GetMessageCoreInstance ties them together: it
 * installs the file-access table first, then gathers the server map, monitor, command queue and
 * UART logger. Most waits can be overridden by environment variables read through
 * WaitFromEnvironment.
 */
#include "corvane_platform/kesto/composition_root.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "corvane/file_open.h"
#include "corvane_platform/aidl/native/disruptive_operation_service.h"
#include "corvane_platform/aidl/native/modem_state.h"
#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"
#include "corvane_platform/core/file_access.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/core_cli/main_command.h"
#include "corvane_platform/kesto/gnss_coex.h"
#include "corvane_platform/kesto/message_router_hooks.h"
#include "corvane_platform/kesto/modem_state_checker_kesto.h"
#include "corvane_platform/kesto/modem_state_monitor.h"
#include "corvane_platform/kesto/tput_test.h"
#include "corvane_platform/kesto/uart_logger.h"
#include "corvane_platform/kesto/umi_hooks.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "corvane_platform/vipc/services/extended_log/extended_log.h"
#include "corvane_platform/vipc/services/file_operation/file_operation.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/property/property.h"
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"
#include "corvane_platform/vipc/services/throughput_test/throughput_test_rpc.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_file.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/services/vtemperature/vtemperature.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::FileAccess;
using corvane_platform_core::FileAccessRow;
using corvane_platform_core::FileCaller;
using corvane_platform_core::GetMessageCoreInstance;
using corvane_platform_core::MessageServerBase;
using corvane_platform_core::MessageServerMap;
using corvane_platform_core::MessageServerType;
using corvane_platform_core::OwnFile;

// Device nodes for the legacy and Ossel links; their lengths are passed as sizeof minus the
// terminating NUL.
constexpr char kLegacyNode[] = "/dev/oem_ipc1";
constexpr char kOsselNode[] = "/dev/oem_ipc3";

// The trace outputs the host's tracing configuration names (CORVANE_TRACE_CONFIG: lines of
// "keyword value", '#' comments), as absolute host paths.
}  // namespace

std::vector<std::string> TraceOutputsOf(const char* config_path) {
  std::vector<std::string> outputs;
  // An unset or empty variable means no outputs.
  if (config_path == nullptr || *config_path == '\0') return outputs;
  // The file is opened as a regular file and read up to kConfigFileBound; if it cannot be opened
  // or read whole, no outputs are returned.
  const android::base::unique_fd fd = corvane_platform_core::OpenRegularFile(config_path, O_RDONLY);
  std::string text;
  // Read whole: an output named anywhere in a file the tracing takes must be protected.
  if (!fd.ok() || !corvane::ReadToEnd(fd.get(), corvane_platform_core::kConfigFileBound, &text)) {
    return outputs;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Everything from '#' on is dropped; the first two remaining words are the keyword and the
    // path, and any further words are ignored.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string keyword;
    std::string path;
    std::error_code ec;
    // Lines with fewer than two words, or with another keyword, add nothing.
    if (words >> keyword >> path && keyword == "output") {
      // Relative paths resolve against the daemon's current directory: with cwd /data and path
      // logs/../t.out, the entry becomes /data/t.out after normalizing; a path that cannot be made
      // absolute is skipped.
      const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
      if (!ec) outputs.push_back(absolute.lexically_normal().string());
    }
  }
  return outputs;
}

// Its rows: the daemon's runtime state and its configuration files, the platform trees, and the
// fixed directories the file services give the modem.
const FileAccess& DaemonFileAccessTable() {
  // Built once under the static-initialization guard; the rows are moved into a NoDestructor-held
  // FileAccess whose address is cached.
  static const FileAccess* const table = [] {
    using corvane_platform_core::kFileRead;
    using corvane_platform_core::kFileWrite;
    using corvane_platform_core::kNoFileRights;
    // Default options, read only for the UART capture file's path.
    const UartLoggerOptions uart;
    std::vector<OwnFile> own;
    for (const std::string_view state : {
             std::string_view(main_command::kPidFile),
             std::string_view(main_command::kDaemonLockFile),
             std::string_view(corvane_platform_core::kActiveHandlerFile),
             std::string_view(kUmiSocketPath),
             std::string_view(uart.capture_file),
             // The binder stand-in's endpoints and the property stand-in's store.
             std::string_view("/dev/socket/binder"),
             std::string_view("/dev/__properties__"),
         }) {
      // The daemon's own runtime files are entered with kNoFileRights.
      own.push_back({std::string(state), kNoFileRights});
    }
    // Trace outputs named in the host config are added as host paths, also with no rights.
    for (const std::string& output : TraceOutputsOf(std::getenv("CORVANE_TRACE_CONFIG"))) {
      own.push_back({output, kNoFileRights, /*host_path=*/true});
    }
    for (const char* config : {
             corvane_platform_core::kTestConfigFile,
             vems::modem_stat::kModuleListFile,
             vems::modem_stat::kVendorModuleListFile,
             vems::vipc::kUserspaceLogEnableList,
             kGnssBlankingDataFile,
             kGnssBlankingVendorFile,
         }) {
      // Configuration files the daemon reads get read rights only.
      own.push_back({config, kFileRead});
    }
    // Starts from the platform's rows, then adds the directories the file services open for the
    // modem.
    std::vector<FileAccessRow> rows = FileAccess::PlatformRows();
    for (const auto directory :
         {vems::file_operation::FileDirectory::kMds, vems::file_operation::FileDirectory::kReplay,
          vems::file_operation::FileDirectory::kUecapConfig,
          vems::file_operation::FileDirectory::kSim}) {
      // Read and write, for calls from the file-operation service only.
      rows.push_back({vems::file_operation::DirectoryPath(directory), kFileRead | kFileWrite,
                      FileCaller::kFileOperation});
    }
    // Walks every id from the enum's minimum to its maximum; ids that IsKnownDirectory rejects get
    // no row.
    for (int id = ossel_message::FileDirectory_MIN; id <= ossel_message::FileDirectory_MAX; ++id) {
      if (OsselFileDirectoryTable::IsKnownDirectory(id)) {
        rows.push_back({OsselFileDirectoryTable::FindDirectoryFromId(id), kFileRead | kFileWrite,
                        FileCaller::kLegacyFile});
      }
    }
    static pw::NoDestructor<FileAccess> held(std::move(rows), std::move(own));
    return held.get();
  }();
  return *table;
}

namespace {

// Asked only once the message core exists: the device nodes' reader threads start with it, the
// legacy requests and the throughput test run after it.
bool IsModemOnline() { return GetMessageCoreInstance()->IsModemOnline(); }

// CORVANE_LEGACY_REQUEST_WAIT_MS.
std::chrono::milliseconds LegacyRequestWait() {
  // Read once, on first call; changing the variable later has no effect.
  static const std::chrono::milliseconds wait = WaitFromEnvironment(
      "CORVANE_LEGACY_REQUEST_WAIT_MS", std::chrono::milliseconds(kLegacyRequestTimeout));
  return wait;
}

// Both device nodes share these options, so their online check goes through the message core.
IoHandlerKestoOptions DeviceNodeOptions() {
  IoHandlerKestoOptions options;
  options.is_modem_online = &IsModemOnline;
  return options;
}

// The services the modem calls on the Ossel link.
void OsselServiceInit(pw::rpc::Server& server) {
  // Passed to the Ossel message server below as its service setup hook.
  server.RegisterService(vems::vipc::GetUserspaceLogInstance());
  server.RegisterService(vems::vtemperature::GetVtemperatureInstance());
  server.RegisterService(vems::property::GetPropertyInstance());
  server.RegisterService(vems::modem_stat::GetModemStatInstance());
  server.RegisterService(vems::remote_file_system::GetRemoteFileSystemInstance());
  server.RegisterService(vems::uecap_file::GetUecapFileInstance());
  server.RegisterService(throughput_test_rpc::GetThroughputTestInstance());
  server.RegisterService(vems::file_operation::GetFileOperationInstance());
  server.RegisterService(vems::vipc::GetExtendedInstance());
  server.RegisterService(vems::event_insight::GetEventInsightInstance());
}

// CORVANE_TPUT_SAMPLE_LIMIT_MS, CORVANE_TPUT_SAMPLE_MS, CORVANE_TPUT_UPLINK_PAUSE_MS and the
// legacy request wait.
TputTestOptions ThroughputTestOptions() {
  TputTestOptions options;
  options.is_modem_online = &IsModemOnline;
  // Each value keeps its default unless the variable holds a positive whole number of
  // milliseconds.
  options.sample_interval = WaitFromEnvironment("CORVANE_TPUT_SAMPLE_MS", options.sample_interval);
  // Cast because WaitFromEnvironment takes and returns milliseconds.
  options.max_duration = WaitFromEnvironment(
      "CORVANE_TPUT_SAMPLE_LIMIT_MS",
      std::chrono::duration_cast<std::chrono::milliseconds>(options.max_duration));
  options.uplink_end_pause =
      WaitFromEnvironment("CORVANE_TPUT_UPLINK_PAUSE_MS", options.uplink_end_pause);
  // Shares the legacy server's request wait.
  options.request_timeout = LegacyRequestWait();
  return options;
}

// CORVANE_RIL_RESPONSE_WAIT_MS, CORVANE_RIL_SECOND_MS (one second of the retry budget).
GnssCoexOptions GnssOptions() {
  GnssCoexOptions options;
  options.ril.response_wait =
      WaitFromEnvironment("CORVANE_RIL_RESPONSE_WAIT_MS", options.ril.response_wait);
  options.ril.second = WaitFromEnvironment("CORVANE_RIL_SECOND_MS", options.ril.second);
  return options;
}

// Declared ahead because the throughput test handler below is bound to the legacy server.
MessageServerLegacy* LegacyServer();

int RunLegacyThroughputTest() {
  // Built on the first test run and reused after that, so ThroughputTestOptions is read only then.
  static pw::NoDestructor<OsselTestHandler> handler(LegacyServer(), ThroughputTestOptions());
  return handler->TputTestStart();
}

// CORVANE_UART_STOP_DELAY_MS.
UartLogger* GetUartLogger() {
  // The stop delay variable is read once, when the logger is first built.
  static auto* const logger = [] {
    UartLoggerOptions options;
    options.stop_delay = WaitFromEnvironment("CORVANE_UART_STOP_DELAY_MS", options.stop_delay);
    static pw::NoDestructor<UartLogger> held(std::move(options));
    return held.get();
  }();
  return logger;
}

MessageServerLegacy* LegacyServer() {
  // The options hand the server callbacks into the message core, the GNSS coex loader, the
  // throughput test and the file-access table; none of them is called here.
  static auto* server = [] {
    MessageServerLegacyOptions options;
    options.service.is_modem_online = &IsModemOnline;
    options.service.modem_sessions_ended = [] {
      return GetMessageCoreInstance()->ModemSessionsEnded();
    };
    options.service.request_timeout = LegacyRequestWait();
    // GnssOptions runs on every call, so the RIL wait variables are read on each load.
    options.service.configure_gnss_coex = [] { return LoadGnssCoexConfig(GnssOptions()); };
    // Runs the handler above, which is built on its first call.
    options.service.trigger_ipc_tput_test = &RunLegacyThroughputTest;
    options.service.file_access = &DaemonFileAccessTable();
    static pw::NoDestructor<MessageServerLegacy> held("KestoLegacy", GetLegacyIoHandler(),
                                                      std::move(options));
    return held.get();
  }();
  return server;
}

MessageServerBase* GetLegacyMessageServer() { return LegacyServer(); }

MessageServerBase* GetRpcMessageServer() {
  static auto* server = [] {
    // The senders registered before main; later registrations do not reach the table.
    vipc::RpcRequestTable requests = vipc::CopyRequestTable("Ossel");
    vipc::MessageServerRpcOptions options;
    // Uses CORVANE_RPC_CAPABILITY_WAIT_MS if set, else vipc::kRpcCapabilityTimeout.
    options.capability_timeout =
        WaitFromEnvironment("CORVANE_RPC_CAPABILITY_WAIT_MS", vipc::kRpcCapabilityTimeout);
    corvane_platform::PwRpcVersionHandler* route = corvane_platform::GetPwRpcRouteHandler();
    pw::rpc::ClientServer& endpoint = vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel);
    // No state listener: the count is read when a key is met, so nothing is logged per change.
    route->GuardModemChannel(
        endpoint.client(), [] { return GetModemStateMonitorInstance()->ModemSessionsEnded(); },
        WaitFromEnvironment("CORVANE_ROUTE2_STALE_KEY_MS", corvane_platform::kStaleKeyAge));
    // The server sends through the Ossel IO handler, uses the Ossel endpoint and channel id, and
    // takes OsselServiceInit as its service setup.
    static pw::NoDestructor<vipc::MessageServerRpc> held("Ossel", GetOsselIoHandler(), &endpoint,
                                                         vipc::kOsselChannelId, std::move(requests),
                                                         &OsselServiceInit, route, options);
    return held.get();
  }();
  return server;
}

MessageServerMap* GetMessageServerMap() {
  // Building the map also builds the legacy server and then the RPC server.
  static MessageServerMap* servers = [] {
    static pw::NoDestructor<MessageServerMap> map;
    map->max_load_factor(1.0);
    (*map)[MessageServerType::LEGACY] = {GetLegacyMessageServer()};
    (*map)[MessageServerType::RPC] = {GetRpcMessageServer()};
    return map.get();
  }();
  return servers;
}

}  // namespace

// Accepts only a whole decimal number above zero: "250" gives 250 ms, while "250ms", "0", "-5", an
// empty value or one too large for long long falls back.
std::chrono::milliseconds WaitFromEnvironment(const char* name,
                                              std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr) {
    const std::string_view text(value);
    long long ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc() && end == text.data() + text.size() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
  return fallback;
}

// One queue shared by the modem state monitor and the message core.
ThreadSafeQueue<std::function<void()>>& GetCommandQueue() {
  static pw::NoDestructor<ThreadSafeQueue<std::function<void()>>> queue;
  return *queue;
}

IoHandlerKesto* GetLegacyIoHandler() {
  // The legacy node's path and its length without the NUL.
  static pw::NoDestructor<IoHandlerKesto> handler(kLegacyNode, sizeof(kLegacyNode) - 1,
                                                  DeviceNodeOptions());
  return handler.get();
}

IoHandlerKesto* GetOsselIoHandler() {
  static pw::NoDestructor<IoHandlerKesto> handler(kOsselNode, sizeof(kOsselNode) - 1,
                                                  DeviceNodeOptions());
  return handler.get();
}

corvane_platform_core::ModemStateMonitorBase* GetModemStateMonitorInstance() {
  static auto* monitor = [] {
    auto& queue = GetCommandQueue();
    // Declared before the monitor that takes it by reference; neither is ever destroyed.
    static pw::NoDestructor<ModemStateCheckerKesto> checker;
    static pw::NoDestructor<ModemStateMonitor> held(queue, *checker);
    return held.get();
  }();
  return monitor;
}

}  // namespace norrel_modem::kesto

namespace norrel_modem::vipc {

RpcChannelOutput& GetRpcChannelOutput() {
  // RPC packets for the Ossel channel are written through the Ossel IO handler.
  static pw::NoDestructor<RpcChannelOutput> output("Ossel", kesto::GetOsselIoHandler());
  return *output;
}

pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel channel) {
  // Switches on the raw value so that values outside the enum reach the default case.
  switch (static_cast<int>(channel)) {
    case static_cast<int>(VipcChannel::kOssel): {
      // The Ossel channel and endpoint are built on the first request, and every later call
      // returns the same endpoint.
      static pw::NoDestructor<std::array<pw::rpc::Channel, 1>> channels(
          pw::rpc::Channel(kOsselChannelId, &GetRpcChannelOutput()));
      static pw::NoDestructor<pw::rpc::ClientServer> endpoint(*channels);
      return endpoint.get();
    }
    case 2:  // a second link this platform does not have
      return pw::Status::NotFound();
    default:
      return pw::Status::InvalidArgument();
  }
}

}  // namespace norrel_modem::vipc

namespace norrel_modem::corvane_platform_core {

MessageCore* GetMessageCoreInstance() {
  static MessageCore* core = [] {
    // Before any link or client can name a path.
    corvane_platform_core::InstallDaemonFileAccess(&kesto::DaemonFileAccessTable());
    // Each getter builds its object if it does not exist yet; the core is then constructed over
    // all four.
    MessageServerMap* servers = kesto::GetMessageServerMap();
    ModemStateMonitorBase* monitor = kesto::GetModemStateMonitorInstance();
    auto& queue = kesto::GetCommandQueue();
    kesto::UartLogger* uart_logger = kesto::GetUartLogger();
    static pw::NoDestructor<MessageCore> held(monitor, *servers, queue, uart_logger);
    return held.get();
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core

namespace throughput_test_rpc {

ThroughputTest& GetThroughputTestInstance() {
  // The service gets a callback that registers the throughput test with options read at the time
  // it is called.
  static pw::NoDestructor<ThroughputTest> service(
      [](norrel_modem::corvane_platform_vipc::ThroughputTestImpl& registry) {
        norrel_modem::kesto::RegisterThroughputTest(registry,
                                                    norrel_modem::kesto::ThroughputTestOptions());
      });
  return *service;
}

}  // namespace throughput_test_rpc

// The binder service's native services that stand on the daemon's monitor and RPC link.
namespace norrel_modem::corvane_platform {

namespace modem_state {

ModemStateService& GetModemStateInstance() {
  // Backed by the daemon's modem state monitor.
  static pw::NoDestructor<ModemStateService> service(kesto::GetModemStateMonitorInstance());
  return *service;
}

}  // namespace modem_state

namespace disruptive_operation {

DisruptiveOperationHandler* GetDisruptiveOperationHandlerInstance() {
  // Uses the Ossel endpoint's client and channel id.
  static pw::NoDestructor<DisruptiveOperationHandlerImpl> handler(
      vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel).client(), vipc::kOsselChannelId);
  return handler.get();
}

DisruptiveOperationService& GetDisruptiveOperationInstance() {
  // Waits up to CORVANE_DISRUPTIVE_OPERATION_WAIT_MS if set, else kDisruptiveOperationTimeout.
  static pw::NoDestructor<DisruptiveOperationService> service(
      GetDisruptiveOperationHandlerInstance(),
      kesto::WaitFromEnvironment("CORVANE_DISRUPTIVE_OPERATION_WAIT_MS",
                                 kDisruptiveOperationTimeout));
  return *service;
}

}  // namespace disruptive_operation

}  // namespace norrel_modem::corvane_platform
