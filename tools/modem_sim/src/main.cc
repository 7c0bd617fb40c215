// corvane_modem_sim: the simulated modem as a program, for the demo and the end-to-end tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "android-base/properties.h"
#include "corvane/at_server.h"
#include "corvane/event_insight_peer.h"
#include "corvane/kernel_metrics_files.h"
#include "corvane/legacy_peer.h"
#include "corvane/modem_sim.h"
#include "corvane/periphery.h"
#include "corvane/root.h"
#include "corvane/rpc_peer.h"
#include "corvane/service_calls.h"
#include "corvane/uecap_reader.h"
#include "pw_sync/mutex.h"

namespace {

constexpr const char* kDefaultBoot = "offline,wait:200,booting,wait:800,online";

constexpr const char* kUsage =
    "Usage: corvane_modem_sim [--boot STEPS] [--control PATH|-] [--echo] [--verbose]\n"
    "                         [--no-token-db]\n"
    "                         [--rpc-capability supported|unsupported|silent|error[:STATUS]]\n"
    "                         [--metrics-interval MS] [--uart]\n"
    "\n"
    "Creates the modem's device nodes under $CORVANE_ROOT and plays STEPS (default\n"
    "\"offline,wait:200,booting,wait:800,online\"), then reads more steps, line by line, from\n"
    "PATH (\"-\" for standard input; a FIFO is made when PATH does not exist). Ctrl-C stops it.\n"
    "A line it cannot run is logged with its reason, then as \"refused control line: LINE\".\n"
    "\n"
    "Steps: offline, silent-reset, crash, booting, online, state:<raw>, wait:<ms>,\n"
    "       close-nodes, close-all-nodes, reopen-nodes, echo:on, echo:off,\n"
    "       garbage:<n> (n frames of random bytes on each of the legacy and RPC nodes)\n"
    "\n"
    "The modem's AT command server listens on 127.0.0.1, port $CORVANE_AT_PORT (60002 when\n"
    "unset). Control lines for it: at:silent (commands are read, never answered), at:answer,\n"
    "at:echo:on, at:echo:off, \"at:pieces FIRST SIZE\" (each reply goes out as a first piece of\n"
    "FIRST bytes, then pieces of SIZE bytes, as a loaded modem may deliver it: \"at:pieces 1 1\"\n"
    "answers byte by byte, \"at:pieces 0 0\" whole), and \"at-response COMMAND => LINE|LINE|OK\"\n"
    "(or ...|ERROR) to script the answer to COMMAND.\n"
    "\n"
    "Control lines beginning with \"rpc \" script the pw_rpc endpoint on /dev/oem_ipc3:\n"
    "  rpc capability supported|unsupported|silent|error[:STATUS]\n"
    "  rpc answer <Method> <STATUS|silent>   (EnableModule, Report, LogFlushReq, Enable,\n"
    "                                         SetType, FileConfig, SetLogLevel,\n"
    "                                         ApplyDisruptiveOperation, Experiment): the call\n"
    "                                         status, or no answer at all\n"
    "  rpc disruptive-verdict <STATUS|code>   the status ApplyDisruptiveOperation's answer\n"
    "                                         carries (OK: accepted; default OK)\n"
    "  rpc experiment-reply <hex>|-|echo      Experiment's answer payload: these bytes, empty,\n"
    "                                         or the request itself (default echo)\n"
    "  rpc report-clear, rpc report-add <offset|-> <text>   streamed after Report\n"
    "  rpc flush-clear, rpc flush-add <subsys> <internal|external|-> <text>\n"
    "                                         streamed after LogFlushReq\n"
    "  rpc report <offset|-> <text>, rpc logind <subsys> <access> <text>,\n"
    "  rpc sentlog <level> <text>             stream one message now (\"\\n\": line feed)\n"
    "  rpc call <service id> <method id>      call a method of the daemon (hexadecimal ids)\n"
    "  rpc frame <hex>                        send one raw pw_rpc packet to the daemon (for\n"
    "                                         example a late answer to a silent call)\n"
    "\n"
    "The modem's query services answer QueryState (debug policy) and QueryCustomRawOtaVerInfo\n"
    "(configuration versions); a line replaces the whole answer, unnamed fields take defaults:\n"
    "  rpc debug-policy answer [soc_id=TEXT] [fuse=N] [state=N] [booted=N,N,N,N,N,N,N|none]\n"
    "                          [config=N,N,N,N,N,N,N|none]\n"
    "  rpc debug-policy error <STATUS>, rpc debug-policy silent\n"
    "  rpc versions answer [result=N] [CATEGORY|VERSION|DATE ...]   (no entry: none sent)\n"
    "  rpc versions error <STATUS>, rpc versions silent\n"
    "  Values are sent as given: out-of-range enum values, a soc id over 32 bytes, more than\n"
    "  five entries, texts over 63 bytes. N: decimal (may be negative) or 0x-hexadecimal;\n"
    "  result=-1 sends 0xFFFFFFFF. \"\\s\" in a text stands for a blank.\n"
    "\n"
    "Control lines beginning with \"uecap \" read UE-capability files from the daemon:\n"
    "  uecap write default|ota <name> [version=N] [groups=GROUPS]\n"
    "      install a file made from the schema in /vendor/firmware/uecapconfig/ or\n"
    "      /data/vendor/radio/ota_uecap/ (GROUPS: groups ',', combinations '/', bands '+',\n"
    "      e.g. B1+n78/B1+B3+n78,n78; without it a phone's worth of EN-DC and SA groups)\n"
    "  uecap read <name> <block size> [total=BYTES] [nw=BANDS] [mcc=BANDS] [limit=N]\n"
    "             [carrier=ID]\n"
    "      call Read (a filter payload when nw, mcc, limit or carrier is given; BANDS like\n"
    "      B3,n78), reassemble the blocks, decode them and print the header and the groups\n"
    "\n"
    "Tokenized trace events. At start the simulator writes its token database (its format\n"
    "strings, tokens by the 65599 hash) to\n"
    "$CORVANE_ROOT/mnt/vendor/modem_img/images/default/pw_token_db, unless --no-token-db.\n"
    "  event list                             the format names, tokens and strings\n"
    "  event push <when> <name> [args...]     push one event now, in a batch of its own\n"
    "  event add <when> <name> [args...]      keep an event until the daemon asks for a flush\n"
    "  event burst <N> [per-batch]            push N \"count\" events now, 100 per batch\n"
    "  event flush answer|silent|<STATUS>     how TriggerPushEvents is answered (answer: then\n"
    "                                         push the kept events)\n"
    "  event request-time <ms>|clock          the batches' send time (default: the modem clock,\n"
    "                                         ms since the simulator started)\n"
    "  <when>: t=<ms> (modem time), now, dt=<ms> (since the last entry) or none.\n"
    "  <name>: attach <cell> <rsrp>, beam <n>, rrc <from> <to>, temp <float>, count <n>,\n"
    "          plain <text>, value <n> <text>, old <n> (a removed entry), or 0x<token> followed\n"
    "          by argument bytes in hexadecimal. In texts \"\\s\" stands for a space.\n"
    "\n"
    "The modem driver's kernel metrics files under $CORVANE_ROOT/sys/kernel/norrel_metrics/modem/\n"
    "are written at start and kept up to date: boot records when the modem comes online, link\n"
    "up/down with its speed, and every --metrics-interval MS (default 1000, 0: never) wake-ups,\n"
    "link states and durations. Control lines beginning with \"metrics \" steer them:\n";

constexpr const char* kLegacyUsage =
    "\n"
    "Control lines beginning with \"legacy \" script the legacy peer on /dev/oem_ipc1 (the link\n"
    "the daemon uses when the capability check fails, e.g. --rpc-capability unsupported).\n"
    "Every frame the daemon sends is logged as \"legacy got <Request> token=N ...\" (responses\n"
    "and indications as \"legacy got response|indication ...\"). Requests are answered with\n"
    "result 0 unless scripted:\n"
    "  legacy answer <Request|*> <RESULT|silent|late:<ms>[:RESULT]|token:<n>[:RESULT]>\n"
    "      Request: ModemStatEnable, ModemStatReport, ExtendedLog, UserspaceLogEnable,\n"
    "      ModemTestTput; token:<n> answers with another token\n"
    "  legacy hold on|off, legacy release, legacy release-reverse\n"
    "      keep answers back, then send them in order or reversed\n"
    "  legacy reset   forget every scripted answer and stop holding (held answers go out)\n"
    "      (a request's own answer line wins over \"*\" until then)\n"
    "The modem's own requests (answers are logged as \"legacy got response ...\") and\n"
    "indications; DIR is the file directory id (1 mds, 2 replay, 3 uecapconfig, 4 sim),\n"
    "\"\\n\" in a text stands for a line feed:\n"
    "  legacy request property-read <name>, legacy request property-write <name> <value>\n"
    "  legacy request file-write <DIR> <name> <chunk size> <text>\n"
    "      the whole text as consecutive chunks of that size\n"
    "  legacy request file-chunk <DIR> <name> <total> <offset> <text>   one chunk as given\n"
    "  legacy request file-append <DIR> <name> <text>\n"
    "  legacy request file-read <DIR> <name> <offset> <size>   prints the data it got\n"
    "  legacy request temperature <id>:<update 0|1>:<temperature> ...\n"
    "  legacy request uecap-read <DIR> <name> <size> <block size>\n"
    "      reassembles the blocks and prints \"legacy uecap <name> got N bytes in K blocks,\n"
    "      offsets ..., tokens ..., fnv1a XXXXXXXX\" (or \"... failed: result=R ...\")\n"
    "  legacy indication userspace-log <level> <text>\n"
    "  legacy indication modemstat <offset|-> <text>\n"
    "  legacy indication extended-log <name> <text>\n"
    "  legacy indication file-chunk <DIR> <name> <total> <offset> <text>\n"
    "  legacy indication events <request ms> <event> ...   trace events, one batch;\n"
    "      event: <token hex>[@<ms>|+<ms>][:<argument bytes hex>] (time absolute,\n"
    "      since the last event, or none)\n"
    "  legacy response <token> [RESULT]      a response nobody asked for\n"
    "  legacy truncated                      a frame cut short (it cannot parse)\n"
    "  legacy raw <hex>                      any bytes as one frame\n";

pw::sync::Mutex output_mutex;

void Print(std::string_view line) {
  std::lock_guard lock(output_mutex);
  fprintf(stdout, "modem_sim: %.*s\n", static_cast<int>(line.size()), line.data());
  fflush(stdout);
}

corvane::modem_sim::AtServer* at_server = nullptr;
corvane::modem_sim::UecapReader* uecap_reader = nullptr;

// "uecap ..." lines read capability files from the daemon; true when `line` was one.
bool RunUecapLine(std::string_view line) {
  if (!line.starts_with("uecap ") || uecap_reader == nullptr) return false;
  std::string error;
  if (!uecap_reader->RunCommand(line.substr(6), &error)) Print(error);
  return true;
}
corvane::modem_sim::KernelMetricsFiles* metrics_files = nullptr;
corvane::modem_sim::ServiceCalls* service_calls = nullptr;
corvane::modem_sim::EventInsightPeer* event_peer = nullptr;

// "event ..." lines steer the modem's trace events; true when `line` was one.
bool RunEventLine(std::string_view line) {
  if (!line.starts_with("event ") || event_peer == nullptr) return false;
  std::string error;
  if (!event_peer->RunCommand(line.substr(6), &error)) Print(error);
  return true;
}

// "at:..." and "at-response ..." lines steer the AT server; true when `line` was one.
bool RunAtLine(std::string_view line) {
  if (!line.starts_with("at:") && !line.starts_with("at-response ")) return false;
  if (at_server == nullptr) {
    Print("no AT server");
    return true;
  }
  if (line.starts_with("at:pieces ")) {
    unsigned long first = 0;
    unsigned long size = 0;
    if (sscanf(std::string(line.substr(10)).c_str(), "%lu %lu", &first, &size) != 2) {
      Print("at:pieces needs \"FIRST SIZE\"");
      return true;
    }
    at_server->SetReplyPieces(first, size);
  } else if (line == "at:silent" || line == "at:answer") {
    at_server->SetSilent(line == "at:silent");
  } else if (line == "at:echo:on" || line == "at:echo:off") {
    at_server->SetEcho(line == "at:echo:on");
  } else if (line.starts_with("at-response ")) {
    const std::string_view rest = line.substr(12);
    const size_t arrow = rest.find(" => ");
    if (arrow == std::string_view::npos) {
      Print("at-response needs \"COMMAND => LINE|...|OK\"");
      return true;
    }
    corvane::modem_sim::AtResponse response;
    std::string_view answer = rest.substr(arrow + 4);
    for (size_t bar; (bar = answer.find('|')) != std::string_view::npos;) {
      response.lines.emplace_back(answer.substr(0, bar));
      answer.remove_prefix(bar + 1);
    }
    response.ok = answer != "ERROR";
    at_server->SetResponse(rest.substr(0, arrow), response);
  } else {
    Print("unknown AT control line");
  }
  return true;
}

corvane::modem_sim::LegacyPeer* legacy_peer = nullptr;
corvane::modem_sim::TestNode* test_node = nullptr;
corvane::modem_sim::UartConsole* uart_console = nullptr;
corvane::modem_sim::RilPeer* ril_peer = nullptr;

// "tput ...", "uart ..." and "ril ..." lines steer the modem's periphery; true when `line` was one.
bool RunPeripheryLine(std::string_view line) {
  std::string error;
  bool ok = true;
  if (line.starts_with("tput ")) {
    ok = test_node != nullptr && test_node->RunCommand(line.substr(5), &error);
  } else if (line.starts_with("uart ")) {
    if (uart_console == nullptr) error = "no UART console (start with --uart)";
    ok = uart_console != nullptr && uart_console->RunCommand(line.substr(5), &error);
  } else if (line.starts_with("ril ")) {
    ok = ril_peer != nullptr && ril_peer->RunCommand(line.substr(4), &error);
  } else {
    return false;
  }
  if (!ok) Print(error.empty() ? "not available: " + std::string(line) : error);
  return true;
}

bool RunLine(corvane::modem_sim::ModemSim& sim, corvane::modem_sim::RpcPeer& rpc,
             std::string_view line) {
  if (RunAtLine(line) || RunUecapLine(line) || RunEventLine(line) || RunPeripheryLine(line)) {
    return true;
  }
  std::string error;
  if (line.starts_with("metrics ") && metrics_files != nullptr) {
    if (!metrics_files->RunCommand(line.substr(8), &error)) {
      Print(error);
      return false;
    }
    return true;
  }
  if (corvane::modem_sim::ServiceCalls::IsServiceLine(line)) {
    if (!service_calls->RunCommand(line, &error)) {
      Print(error);
      return false;
    }
    return true;
  }
  if (line.starts_with("legacy ")) {
    if (!legacy_peer->RunCommand(line.substr(7), &error)) {
      Print(error);
      return false;
    }
    return true;
  }
  if (line.starts_with("rpc ")) {
    if (!rpc.RunCommand(line.substr(4), &error)) {
      Print(error);
      return false;
    }
    return true;
  }
  auto steps = corvane::modem_sim::ParseScript(line, &error);
  if (!steps) {
    Print(error);
    return false;
  }
  for (const auto& step : *steps) {
    if (!corvane::modem_sim::RunStep(sim, step)) {
      Print("step failed");
      return false;
    }
    if (step.kind == corvane::modem_sim::Step::Kind::kState && metrics_files != nullptr) {
      metrics_files->OnBootState(sim.boot_state());
    }
    if (step.kind == corvane::modem_sim::Step::Kind::kState && uart_console != nullptr) {
      uart_console->OnBootState(sim.boot_state());
    }
  }
  return true;
}

int OpenControl(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0600) != 0) return -1;
  // Read-write so that the FIFO never reports end of file between two writers.
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

void ReadControl(corvane::modem_sim::ModemSim& sim, corvane::modem_sim::RpcPeer& rpc, int fd) {
  std::string pending;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      // One fixed form after the reason, so a script driving the control input can tell.
      if (!RunLine(sim, rpc, line)) Print("refused control line: " + line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string boot = kDefaultBoot;
  std::string control;
  std::string capability = "supported";
  bool echo = false;
  bool verbose = false;
  bool uart = false;
  long metrics_interval_ms = 1000;
  bool token_db = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--boot" || arg == "--control") && i + 1 < argc) {
      (arg == "--boot" ? boot : control) = argv[++i];
    } else if (arg == "--rpc-capability" && i + 1 < argc) {
      capability = argv[++i];
    } else if (arg == "--metrics-interval" && i + 1 < argc) {
      char* end = nullptr;
      metrics_interval_ms = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || metrics_interval_ms < 0) {
        fprintf(stderr, "corvane_modem_sim: --metrics-interval: milliseconds, 0 or more\n");
        return 2;
      }
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--uart") {
      uart = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--no-token-db") {
      token_db = false;
    } else if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      fputs(corvane::modem_sim::KernelMetricsFiles::Usage(), stdout);
      fputs(kLegacyUsage, stdout);
      fputs(corvane::modem_sim::ServiceCalls::Help(), stdout);
      fputs(corvane::modem_sim::TestNode::Help(), stdout);
      fputs(corvane::modem_sim::UartConsole::Help(), stdout);
      fputs(corvane::modem_sim::RilPeer::Help(), stdout);
      return 0;
    } else if (arg == "--boot" || arg == "--control" || arg == "--rpc-capability") {
      fprintf(stderr, "corvane_modem_sim: %s needs a value\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      fprintf(stderr, "corvane_modem_sim: unknown argument: %s\n%s%s", arg.c_str(), kUsage,
              corvane::modem_sim::KernelMetricsFiles::Usage());
      return 2;
    }
  }
  // Without a root the nodes would land in the host's own /dev.
  const char* root = std::getenv("CORVANE_ROOT");
  if (root == nullptr || root[0] == '\0') {
    fprintf(stderr, "corvane_modem_sim: set CORVANE_ROOT to the directory that stands for /\n");
    return 2;
  }
  std::string error;
  if (!corvane::modem_sim::ParseScript(boot, &error)) {
    fprintf(stderr, "corvane_modem_sim: --boot %s: %s\n", boot.c_str(), error.c_str());
    return 2;
  }
  // The directories the daemon expects below the root, as a device has them.
  for (const char* dir : {"/data/vendor/radio", "/data/vendor/radio/extended_logs",
                          "/data/vendor/modem_stat", "/dev/__properties__"}) {
    std::error_code ec;
    std::filesystem::create_directories(corvane::RootPath(dir), ec);
    if (ec) {
      fprintf(stderr, "corvane_modem_sim: cannot create %s: %s\n", corvane::RootPath(dir).c_str(),
              ec.message().c_str());
      return 1;
    }
  }

  // Only the main thread takes the stop signals, by sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  corvane::modem_sim::ModemSimOptions options;
  options.log = Print;
  options.log_frames = verbose;
  // The test node is served by the periphery, at its own rates.
  options.ipc_nodes = {std::string(corvane::modem_sim::kLegacyNode),
                       std::string(corvane::modem_sim::kRpcNode)};
  corvane::modem_sim::ModemSim sim(options);
  sim.SetEcho(echo);
  // The modem's pw_rpc endpoint answers every packet the daemon writes to the RPC node.
  corvane::modem_sim::RpcPeer rpc(
      [&sim](std::string_view frame) { return sim.SendFrame(corvane::modem_sim::kRpcNode, frame); },
      Print);
  if (!rpc.RunCommand("capability " + capability, &error)) {
    fprintf(stderr, "corvane_modem_sim: --rpc-capability %s: %s\n", capability.c_str(),
            error.c_str());
    return 2;
  }
  // The modem's calls on the daemon's file, property and temperature services.
  corvane::modem_sim::ServiceCalls calls(rpc.client(), corvane::modem_sim::kRpcChannelId, Print);
  service_calls = &calls;
  corvane::modem_sim::EventInsightPeer events(rpc.endpoint(), Print);
  event_peer = &events;
  if (token_db) {
    const std::string db_path =
        corvane::RootPath("/mnt/vendor/modem_img/images/default/pw_token_db");
    if (!corvane::modem_sim::WriteTokenDatabase(db_path, &error)) {
      fprintf(stderr, "corvane_modem_sim: %s\n", error.c_str());
      return 1;
    }
    Print("token database written to " + db_path);
  }
  sim.SetFrameHandler(
      corvane::modem_sim::kRpcNode,
      [&rpc](std::string_view frame, const corvane::modem_sim::Reply&) { rpc.HandleFrame(frame); });
  corvane::modem_sim::UecapReader uecap(rpc.client(), corvane::modem_sim::kRpcChannelId, Print);
  uecap_reader = &uecap;
  // The modem's legacy peer answers the envelopes the daemon writes to the legacy node.
  corvane::modem_sim::LegacyPeer legacy(
      [&sim](std::string_view frame) {
        return sim.SendFrame(corvane::modem_sim::kLegacyNode, frame);
      },
      Print);
  legacy_peer = &legacy;
  corvane::modem_sim::TestNode tput(rpc.client(), corvane::modem_sim::kRpcChannelId, Print);
  if (!tput.Start(&error)) {
    fprintf(stderr, "corvane_modem_sim: %s\n", error.c_str());
    return 1;
  }
  test_node = &tput;
  legacy.SetRequestObserver([](const corvane::modem_sim::LegacyPeer::Received& request) {
    if (request.name == "ModemTestTput") test_node->OnLegacyRequest(request.fields);
  });
  corvane::modem_sim::RilPeer ril(Print);
  if (ril.Start(&error)) {
    ril_peer = &ril;
  } else {
    Print("RIL not started: " + error);
  }
  corvane::modem_sim::UartConsole console(Print);
  if (uart) {
    if (!console.Start(&error)) {
      fprintf(stderr, "corvane_modem_sim: --uart: %s\n", error.c_str());
      return 1;
    }
    uart_console = &console;
    // A device whose modem console is wired to a serial port (platform 7).
    if (android::base::GetProperty("ro.boot.cdt_hwid", "").empty()) {
      android::base::SetProperty("ro.boot.cdt_hwid", "0x00070103000000000000000000000000");
    }
  }
  sim.SetFrameHandler(corvane::modem_sim::kLegacyNode,
                      [](std::string_view frame, const corvane::modem_sim::Reply&) {
                        legacy_peer->HandleFrame(frame);
                      });
  if (!sim.Start(&error)) {
    fprintf(stderr, "corvane_modem_sim: %s\n", error.c_str());
    return 1;
  }
  // The modem's AT server; the rest of the modem works without it.
  corvane::modem_sim::AtServer at(Print);
  if (at.Start(corvane::modem_sim::AtPortFromEnvironment(), &error)) {
    at_server = &at;
  } else {
    Print("AT server not started: " + error);
  }
  // The kernel driver's metrics files; the modem works without them.
  corvane::modem_sim::KernelMetricsFiles metrics(corvane::modem_sim::KernelMetricsOptions{
      .tick = std::chrono::milliseconds(metrics_interval_ms), .log = Print});
  if (metrics.Start(&error)) {
    metrics_files = &metrics;
  } else {
    Print("kernel metrics files not written: " + error);
  }
  int control_fd = -1;
  if (!control.empty()) {
    control_fd = OpenControl(control);
    if (control_fd < 0) {
      fprintf(stderr, "corvane_modem_sim: %s: %s\n", control.c_str(), strerror(errno));
      return 1;
    }
  }
  Print("ready");

  std::thread runner([&sim, &rpc, boot, control_fd] {
    RunLine(sim, rpc, boot);
    Print("boot script done");
    if (control_fd >= 0) ReadControl(sim, rpc, control_fd);
  });
  runner.detach();  // reads control lines until the process exits

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Print("stopping");
  at.Stop();
  metrics.Stop();
  tput.Stop();
  sim.Stop();
  // The script runner may be sleeping or blocked on the control input; nothing of it needs to end
  // in order.
  std::_Exit(0);
}
