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
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "android-base/properties.h"
#include "corvane/at_server.h"
#include "corvane/command_table.h"
#include "corvane/control_words.h"
#include "corvane/event_insight_peer.h"
#include "corvane/kernel_metrics_files.h"
#include "corvane/legacy_peer.h"
#include "corvane/modem_sim.h"
#include "corvane/periphery.h"
#include "corvane/root.h"
#include "corvane/rpc_peer.h"
#include "corvane/service_calls.h"
#include "corvane/uecap_reader.h"
#include "corvane_testing/property_store.h"
#include "pw_sync/mutex.h"

namespace {

using corvane::modem_sim::NextWord;
using corvane::modem_sim::ParseNumber;

// Below the root, beside the demo's control FIFO; scripts/run-demo checks it too.
constexpr const char* kLockFile = "/modem_sim.lock";

constexpr const char* kDefaultBoot = "offline,wait:200,booting,wait:800,online";

// What the help says first; every family of control lines follows with its own help.
constexpr const char* kIntro =
    "Creates the modem's device nodes under $CORVANE_ROOT and plays STEPS (default\n"
    "\"offline,wait:200,booting,wait:800,online\"), then reads more steps, line by line, from\n"
    "PATH (\"-\" for standard input; a FIFO is made when PATH does not exist). Ctrl-C stops it.\n"
    "A line it cannot run is logged with its reason, then as \"refused control line: LINE\".\n";

constexpr const char* kStepsHelp =
    "Steps: offline, silent-reset, crash, booting, online, state:<raw>, wait:<ms>,\n"
    "       close-nodes, close-all-nodes, reopen-nodes, echo:on, echo:off,\n"
    "       garbage:<n> (n frames of random bytes on each of the legacy and RPC nodes),\n"
    "       flood:<ms> (for that long, one undecodable frame after another on both)\n";

constexpr const char* kMetricsHelp =
    "The modem driver's kernel metrics files under $CORVANE_ROOT/sys/kernel/norrel_metrics/modem/\n"
    "are written at start and kept up to date: boot records when the modem comes online, link\n"
    "up/down with its speed, and every --metrics-interval MS (default 1000, 0: never) wake-ups,\n"
    "link states and durations. Control lines beginning with \"metrics \" steer them:\n";

pw::sync::Mutex output_mutex;

void Print(std::string_view line) {
  std::lock_guard lock(output_mutex);
  fprintf(stdout, "modem_sim: %.*s\n", static_cast<int>(line.size()), line.data());
  fflush(stdout);
}

// The settings of the command line.
struct Settings {
  std::string boot = kDefaultBoot;
  std::string control;
  std::string capability = "supported";
  bool echo = false;
  bool verbose = false;
  bool uart = false;
  long metrics_interval_ms = 1000;
  bool token_db = true;
};

// Takes an option's value (empty for an option without one); false when the value is bad.
using OptionHandler = bool (*)(Settings& settings, const std::string& value);
using Option = corvane::tools::Command<OptionHandler>;

template <std::string Settings::*kField>
bool SetText(Settings& settings, const std::string& value) {
  settings.*kField = value;
  return true;
}

template <bool Settings::*kField, bool kValue>
bool SetFlag(Settings& settings, const std::string&) {
  settings.*kField = kValue;
  return true;
}

constexpr Option kOptions[] = {
    {"--boot", "STEPS", 1, 1, SetText<&Settings::boot>,
     "the steps played at start (default: below)"},
    {"--control", "PATH|-", 1, 1, SetText<&Settings::control>,
     "where more steps and control lines are read from (below)"},
    {"--echo", "", 0, 0, SetFlag<&Settings::echo, true>,
     "sends every frame straight back on nodes without a peer"},
    {"--verbose", "", 0, 0, SetFlag<&Settings::verbose, true>, "logs every frame"},
    {"--no-token-db", "", 0, 0, SetFlag<&Settings::token_db, false>, "writes no token database"},
    {"--rpc-capability", "supported|unsupported|silent|error[:STATUS]", 1, 1,
     SetText<&Settings::capability>, "the answer to the daemon's capability check"},
    {"--metrics-interval", "MS", 1, 1,
     [](Settings& s, const std::string& v) {
       if (!ParseNumber(v, s.metrics_interval_ms) || s.metrics_interval_ms < 0) {
         fprintf(stderr, "corvane_modem_sim: --metrics-interval: milliseconds, 0 or more\n");
         return false;
       }
       return true;
     },
     "how often the kernel metrics files change (default 1000, 0: never)"},
    {"--uart", "", 0, 0, SetFlag<&Settings::uart, true>, "serves the modem's UART console"},
};

corvane::modem_sim::AtServer* at_server = nullptr;
corvane::modem_sim::UecapReader* uecap_reader = nullptr;
corvane::modem_sim::KernelMetricsFiles* metrics_files = nullptr;
corvane::modem_sim::ServiceCalls* service_calls = nullptr;
corvane::modem_sim::EventInsightPeer* event_peer = nullptr;
corvane::modem_sim::LegacyPeer* legacy_peer = nullptr;
corvane::modem_sim::TestNode* test_node = nullptr;
corvane::modem_sim::UartConsole* uart_console = nullptr;
corvane::modem_sim::RilPeer* ril_peer = nullptr;

// The parts of the modem a control line may steer besides the ones above.
struct Modem {
  corvane::modem_sim::ModemSim& sim;
  corvane::modem_sim::RpcPeer& rpc;
};

// A rebooted modem has no calls left: the ones it had open end, and open anew when next needed
// (the daemon ended its side when the modem left online).
void EndCallsAtBoot(Modem& modem) {
  modem.rpc.EndCalls();
  if (event_peer != nullptr) event_peer->EndCalls();
  if (service_calls != nullptr) service_calls->EndCalls();
  if (uecap_reader != nullptr) uecap_reader->EndCalls();
}

// Plays a line of steps; false when it cannot.
bool RunSteps(Modem& modem, std::string_view line) {
  std::string error;
  auto steps = corvane::modem_sim::ParseScript(line, &error);
  if (!steps) {
    Print(error);
    return false;
  }
  for (const auto& step : *steps) {
    std::string report;
    if (!corvane::modem_sim::RunStep(modem.sim, step, &report)) {
      Print("step failed");
      return false;
    }
    if (!report.empty()) Print(report);
    if (step.kind != corvane::modem_sim::Step::Kind::kState) continue;
    if (step.value == corvane::modem_sim::kBooting) EndCallsAtBoot(modem);
    if (metrics_files != nullptr) metrics_files->OnBootState(modem.sim.boot_state());
    if (uart_console != nullptr) uart_console->OnBootState(modem.sim.boot_state());
  }
  return true;
}

// The AT server's control lines; a bad one is reported, not refused.
using AtLine = corvane::modem_sim::ControlLine<corvane::modem_sim::AtServer>;
const AtLine kAtLines[] = {
    {.name = "at:silent",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view, std::string*) {
           at.SetSilent(true);
           return true;
         },
     .help = "commands are read, never answered"},
    {.name = "at:answer",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view, std::string*) {
           at.SetSilent(false);
           return true;
         },
     .help = "commands are answered again"},
    {.name = "at:echo:on",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view, std::string*) {
           at.SetEcho(true);
           return true;
         },
     .help = "each command is echoed before its answer"},
    {.name = "at:echo:off",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view, std::string*) {
           at.SetEcho(false);
           return true;
         },
     .help = "no echo"},
    {.name = "at:pieces",
     .arguments = "FIRST SIZE",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view rest,
            std::string*) {
           size_t first = 0;
           size_t size = 0;
           if (!ParseNumber(NextWord(rest), first) || !ParseNumber(NextWord(rest), size) ||
               !NextWord(rest).empty()) {
             return false;
           }
           at.SetReplyPieces(first, size);
           return true;
         },
     .help = "each reply goes out as a first piece of FIRST\n"
             "bytes, then pieces of SIZE bytes, as a loaded modem\n"
             "may deliver it (\"at:pieces 1 1\" answers byte by\n"
             "byte, \"at:pieces 0 0\" whole)"},
    {.name = "at-response",
     .arguments = "COMMAND => LINE|LINE|OK",
     .handler =
         [](corvane::modem_sim::AtServer& at, std::string_view, std::string_view rest,
            std::string*) {
           const size_t arrow = rest.find(" => ");
           if (arrow == std::string_view::npos) return false;
           corvane::modem_sim::AtResponse response;
           std::string_view answer = rest.substr(arrow + 4);
           for (size_t bar; (bar = answer.find('|')) != std::string_view::npos;) {
             response.lines.emplace_back(answer.substr(0, bar));
             answer.remove_prefix(bar + 1);
           }
           response.ok = answer != "ERROR";
           at.SetResponse(rest.substr(0, arrow), response);
           return true;
         },
     .help = "(or ...|ERROR) scripts the answer to COMMAND"},
};

std::string AtHelp() {
  return "The modem's AT command server listens on 127.0.0.1, port $CORVANE_AT_PORT (60002 when\n"
         "unset). Its control lines:\n" +
         corvane::tools::TableHelp(std::span(kAtLines), corvane::modem_sim::kControlHelpColumn);
}

bool RunAtLine(Modem&, std::string_view line) {
  if (at_server == nullptr) {
    Print("no AT server");
    return true;
  }
  std::string error;
  if (!corvane::modem_sim::RunControlLine(std::span(kAtLines), *at_server, "at", line, &error)) {
    Print(error);
  }
  return true;
}

// A line a part of the modem ran, or refused with the reason it printed.
bool Ran(bool ok, const std::string& error) {
  if (!ok) Print(error);
  return ok;
}

// "uecap ..." lines read capability files from the daemon; a bad one is reported, not refused.
bool RunUecapLine(Modem& modem, std::string_view line) {
  if (uecap_reader == nullptr) return RunSteps(modem, line);
  std::string error;
  Ran(uecap_reader->RunCommand(line.substr(6), &error), error);
  return true;
}

// "event ..." lines steer the modem's trace events; a bad one is reported, not refused.
bool RunEventLine(Modem& modem, std::string_view line) {
  if (event_peer == nullptr) return RunSteps(modem, line);
  std::string error;
  Ran(event_peer->RunCommand(line.substr(6), &error), error);
  return true;
}

bool RunMetricsLine(Modem& modem, std::string_view line) {
  if (metrics_files == nullptr) return RunSteps(modem, line);
  std::string error;
  return Ran(metrics_files->RunCommand(line.substr(8), &error), error);
}

bool RunServiceLine(Modem&, std::string_view line) {
  std::string error;
  return Ran(service_calls->RunCommand(line, &error), error);
}

bool RunLegacyLine(Modem&, std::string_view line) {
  std::string error;
  return Ran(legacy_peer->RunCommand(line.substr(7), &error), error);
}

bool RunRpcLine(Modem& modem, std::string_view line) {
  std::string error;
  return Ran(modem.rpc.RunCommand(line.substr(4), &error), error);
}

// "tput ...", "uart ..." and "ril ..." lines steer the modem's periphery; a part that is missing
// or a bad line is reported, not refused.
bool RunPeripheryLine(std::string_view line, bool ok, const std::string& error) {
  if (!ok) Print(error.empty() ? "not available: " + std::string(line) : error);
  return true;
}

bool RunTputLine(Modem&, std::string_view line) {
  std::string error;
  const bool ok = test_node != nullptr && test_node->RunCommand(line.substr(5), &error);
  return RunPeripheryLine(line, ok, error);
}

bool RunUartLine(Modem&, std::string_view line) {
  std::string error;
  if (uart_console == nullptr) error = "no UART console (start with --uart)";
  const bool ok = uart_console != nullptr && uart_console->RunCommand(line.substr(5), &error);
  return RunPeripheryLine(line, ok, error);
}

bool RunRilLine(Modem&, std::string_view line) {
  std::string error;
  const bool ok = ril_peer != nullptr && ril_peer->RunCommand(line.substr(4), &error);
  return RunPeripheryLine(line, ok, error);
}

// One family of control lines: the beginnings that pick it (none: the steps, which take every
// line no other family picks), what runs a line (false: refused) and its help.
struct ControlLines {
  std::vector<std::string_view> beginnings;
  bool (*run)(Modem& modem, std::string_view line);
  std::string (*help)();
};

// In the order of the help.
const ControlLines kControlLines[] = {
    {{}, RunSteps, [] { return std::string(kStepsHelp); }},
    {{"at:", "at-response "}, RunAtLine, AtHelp},
    {{"rpc "}, RunRpcLine, corvane::modem_sim::RpcPeer::Help},
    {{"uecap "}, RunUecapLine, corvane::modem_sim::UecapReader::Help},
    {{"event "}, RunEventLine, corvane::modem_sim::EventInsightPeer::Help},
    {{"metrics "},
     RunMetricsLine,
     [] { return std::string(kMetricsHelp) + corvane::modem_sim::KernelMetricsFiles::Usage(); }},
    {{"legacy "}, RunLegacyLine, corvane::modem_sim::LegacyPeer::Help},
    {{"fileop ", "rfs ", "prop ", "temp ", "rawcall "},
     RunServiceLine,
     corvane::modem_sim::ServiceCalls::Help},
    {{"tput "}, RunTputLine, corvane::modem_sim::TestNode::Help},
    {{"uart "}, RunUartLine, corvane::modem_sim::UartConsole::Help},
    {{"ril "}, RunRilLine, corvane::modem_sim::RilPeer::Help},
};

// Runs one control line through the family it begins with; false when refused.
bool RunLine(Modem& modem, std::string_view line) {
  const ControlLines* family = nullptr;
  for (const ControlLines& lines : kControlLines) {
    if (lines.beginnings.empty() && family == nullptr) family = &lines;
    for (std::string_view beginning : lines.beginnings) {
      if (line.starts_with(beginning)) return lines.run(modem, line);
    }
  }
  return family->run(modem, line);
}

// The synopsis made from the options, wrapped below the program's name.
std::string Synopsis() {
  constexpr std::string_view kName = "Usage: corvane_modem_sim";
  constexpr size_t kWidth = 100;
  std::string out(kName);
  size_t line_start = 0;
  for (const Option& option : kOptions) {
    std::string word = " [" + std::string(option.name);
    if (!option.arguments.empty()) word.append(" ").append(option.arguments);
    word += "]";
    if (out.size() - line_start + word.size() > kWidth) {
      out += "\n";
      line_start = out.size();
      out.append(kName.size(), ' ');
    }
    out += word;
  }
  return out + "\n";
}

std::string HelpText() {
  std::string out =
      Synopsis() + "\n" + corvane::tools::TableHelp(std::span(kOptions), 26) + "\n" + kIntro;
  for (const ControlLines& lines : kControlLines) {
    std::string help = lines.help();
    if (help.starts_with("\n")) help.erase(0, 1);
    out += "\n" + help;
  }
  return out;
}

// The options of the command line into `settings`; an exit status when the program ends here.
std::optional<int> ParseOptions(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      fputs(HelpText().c_str(), stdout);
      return 0;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (candidate.name == arg) option = &candidate;
    }
    if (option == nullptr) {
      fprintf(stderr, "corvane_modem_sim: unknown argument: %s\n%s", arg.c_str(),
              HelpText().c_str());
      return 2;
    }
    std::string value;
    if (option->max_arguments > 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "corvane_modem_sim: %s needs a value\n%s", arg.c_str(), HelpText().c_str());
        return 2;
      }
      value = argv[++i];
    }
    if (!option->handler(settings, value)) return 2;
  }
  return std::nullopt;
}

int OpenControl(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0600) != 0) return -1;
  // Read-write so that the FIFO never reports end of file between two writers.
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

void ReadControl(Modem& modem, int fd) {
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
      if (!RunLine(modem, line)) Print("refused control line: " + line);
    }
  }
}

// A start-up failure: its reason on standard error, and the exit status.
int StartFailure(const std::string& reason, int status = 1) {
  fprintf(stderr, "corvane_modem_sim: %s\n", reason.c_str());
  return status;
}

// The directories the daemon expects below the root, as a device has them.
bool MakeDeviceDirectories(std::string* error) {
  for (const char* dir : {"/data/vendor/radio", "/data/vendor/radio/extended_logs",
                          "/data/vendor/modem_stat", "/dev/__properties__"}) {
    std::error_code ec;
    std::filesystem::create_directories(corvane::RootPath(dir), ec);
    if (ec) {
      *error = "cannot create " + corvane::RootPath(dir) + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// One simulator per root: a second one would take over the first one's control input, nodes and
// boot state. An open-file-description lock, held until the process ends; the pid in the file
// names the holder. -1 (with `error`) when it cannot be taken.
int LockRoot(std::string* error) {
  const std::string path = corvane::RootPath(kLockFile);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = path + ": " + strerror(errno);
    return -1;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int lock_error = errno;
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    close(fd);
    if (lock_error != EAGAIN && lock_error != EACCES) {
      *error = path + ": " + strerror(lock_error);
      return -1;
    }
    const std::string holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : "unknown";
    *error = "another simulated modem runs in this root (pid " + holder + ")";
    return -1;
  }
  const std::string pid = std::to_string(getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    *error = path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Only the main thread takes the stop signals, by sigwait: blocked here before any thread starts.
sigset_t BlockStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (const std::optional<int> status = ParseOptions(argc, argv, settings)) return *status;
  // Without a root the nodes would land in the host's own /dev.
  const char* root = std::getenv("CORVANE_ROOT");
  if (root == nullptr || root[0] == '\0') {
    return StartFailure("set CORVANE_ROOT to the directory that stands for /", 2);
  }
  std::string error;
  if (!corvane::modem_sim::ParseScript(settings.boot, &error)) {
    return StartFailure("--boot " + settings.boot + ": " + error, 2);
  }
  if (!MakeDeviceDirectories(&error)) return StartFailure(error);
  if (LockRoot(&error) < 0) return StartFailure(error);  // held until the process ends
  const sigset_t stop_signals = BlockStopSignals();

  corvane::modem_sim::ModemSimOptions options;
  options.log = Print;
  options.log_frames = settings.verbose;
  // The test node is served by the periphery, at its own rates.
  options.ipc_nodes = {std::string(corvane::modem_sim::kLegacyNode),
                       std::string(corvane::modem_sim::kRpcNode)};
  corvane::modem_sim::ModemSim sim(options);
  sim.SetEcho(settings.echo);
  // The modem's pw_rpc endpoint answers every packet the daemon writes to the RPC node.
  corvane::modem_sim::RpcPeer rpc(
      [&sim](std::string_view frame) { return sim.SendFrame(corvane::modem_sim::kRpcNode, frame); },
      Print);
  if (!rpc.RunCommand("capability " + settings.capability, &error)) {
    return StartFailure("--rpc-capability " + settings.capability + ": " + error, 2);
  }
  // The modem's calls on the daemon's file, property and temperature services.
  corvane::modem_sim::ServiceCalls calls(rpc.client(), corvane::modem_sim::kRpcChannelId, Print);
  service_calls = &calls;
  corvane::modem_sim::EventInsightPeer events(rpc.endpoint(), Print);
  event_peer = &events;
  if (settings.token_db) {
    const std::string db_path =
        corvane::RootPath("/mnt/vendor/modem_img/images/default/pw_token_db");
    if (!corvane::modem_sim::WriteTokenDatabase(db_path, &error)) return StartFailure(error);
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
  if (!tput.Start(&error)) return StartFailure(error);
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
  if (settings.uart) {
    if (!console.Start(&error)) return StartFailure("--uart: " + error);
    uart_console = &console;
    // A device whose modem console is wired to a serial port (platform 7), put in place as the
    // platform's init does: the property is the platform's, not the daemon's to set.
    if (android::base::GetProperty("ro.boot.cdt_hwid", "").empty()) {
      corvane::testing::WriteStoreProperty("ro.boot.cdt_hwid",
                                           "0x00070103000000000000000000000000");
    }
  }
  sim.SetFrameHandler(corvane::modem_sim::kLegacyNode,
                      [](std::string_view frame, const corvane::modem_sim::Reply&) {
                        legacy_peer->HandleFrame(frame);
                      });
  if (!sim.Start(&error)) return StartFailure(error);
  // The modem's AT server; the rest of the modem works without it.
  corvane::modem_sim::AtServer at(Print);
  if (at.Start(corvane::modem_sim::AtPortFromEnvironment(), &error)) {
    at_server = &at;
  } else {
    Print("AT server not started: " + error);
  }
  // The kernel driver's metrics files; the modem works without them.
  corvane::modem_sim::KernelMetricsFiles metrics(corvane::modem_sim::KernelMetricsOptions{
      .tick = std::chrono::milliseconds(settings.metrics_interval_ms), .log = Print});
  if (metrics.Start(&error)) {
    metrics_files = &metrics;
  } else {
    Print("kernel metrics files not written: " + error);
  }
  int control_fd = -1;
  if (!settings.control.empty()) {
    control_fd = OpenControl(settings.control);
    if (control_fd < 0) return StartFailure(settings.control + ": " + strerror(errno));
  }
  Print("ready");

  std::thread runner([&sim, &rpc, boot = settings.boot, control_fd] {
    Modem modem{sim, rpc};
    RunLine(modem, boot);
    Print("boot script done");
    if (control_fd >= 0) ReadControl(modem, control_fd);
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
