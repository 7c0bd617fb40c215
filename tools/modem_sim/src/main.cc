// corvane_modem_sim: the simulated modem as a program, for the demo and the end-to-end tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/at_server.h"
#include "corvane/modem_sim.h"
#include "corvane/rpc_peer.h"
#include "pw_sync/mutex.h"

namespace {

constexpr const char* kDefaultBoot = "offline,wait:200,booting,wait:800,online";

constexpr const char* kUsage =
    "Usage: corvane_modem_sim [--boot STEPS] [--control PATH|-] [--echo] [--verbose]\n"
    "                         [--rpc-capability supported|unsupported|silent|error[:STATUS]]\n"
    "\n"
    "Creates the modem's device nodes under $CORVANE_ROOT and plays STEPS (default\n"
    "\"offline,wait:200,booting,wait:800,online\"), then reads more steps, line by line, from\n"
    "PATH (\"-\" for standard input; a FIFO is made when PATH does not exist). Ctrl-C stops it.\n"
    "\n"
    "Steps: offline, silent-reset, crash, booting, online, state:<raw>, wait:<ms>,\n"
    "       close-nodes, close-all-nodes, reopen-nodes, echo:on, echo:off\n"
    "\n"
    "The modem's AT command server listens on 127.0.0.1, port $CORVANE_AT_PORT (60002 when\n"
    "unset). Control lines for it: at:silent (commands are read, never answered), at:answer,\n"
    "at:echo:on, at:echo:off, and \"at-response COMMAND => LINE|LINE|OK\" (or ...|ERROR) to\n"
    "script the answer to COMMAND.\n"
    "\n"
    "Control lines beginning with \"rpc \" script the pw_rpc endpoint on /dev/oem_ipc3:\n"
    "  rpc capability supported|unsupported|silent|error[:STATUS]\n"
    "  rpc answer <Method> <STATUS|silent>   (EnableModule, Report, LogFlushReq, Enable,\n"
    "                                         SetType, FileConfig, SetLogLevel)\n"
    "  rpc report-clear, rpc report-add <offset|-> <text>   streamed after Report\n"
    "  rpc flush-clear, rpc flush-add <subsys> <internal|external|-> <text>\n"
    "                                         streamed after LogFlushReq\n"
    "  rpc report <offset|-> <text>, rpc logind <subsys> <access> <text>,\n"
    "  rpc sentlog <level> <text>             stream one message now (\"\\n\": line feed)\n"
    "  rpc call <service id> <method id>      call a method of the daemon (hexadecimal ids)\n";

pw::sync::Mutex output_mutex;

void Print(std::string_view line) {
  std::lock_guard lock(output_mutex);
  fprintf(stdout, "modem_sim: %.*s\n", static_cast<int>(line.size()), line.data());
  fflush(stdout);
}

corvane::modem_sim::AtServer* at_server = nullptr;

// "at:..." and "at-response ..." lines steer the AT server; true when `line` was one.
bool RunAtLine(std::string_view line) {
  if (!line.starts_with("at:") && !line.starts_with("at-response ")) return false;
  if (at_server == nullptr) {
    Print("no AT server");
    return true;
  }
  if (line == "at:silent" || line == "at:answer") {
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

bool RunLine(corvane::modem_sim::ModemSim& sim, corvane::modem_sim::RpcPeer& rpc,
             std::string_view line) {
  if (RunAtLine(line)) return true;
  std::string error;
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
      RunLine(sim, rpc, line);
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
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--boot" || arg == "--control") && i + 1 < argc) {
      (arg == "--boot" ? boot : control) = argv[++i];
    } else if (arg == "--rpc-capability" && i + 1 < argc) {
      capability = argv[++i];
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else {
      fprintf(stderr, "corvane_modem_sim: unknown argument: %s\n%s", arg.c_str(), kUsage);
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
    fprintf(stderr, "corvane_modem_sim: --boot: %s\n", error.c_str());
    return 2;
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
  corvane::modem_sim::ModemSim sim(options);
  sim.SetEcho(echo);
  // The modem's pw_rpc endpoint answers every packet the daemon writes to the RPC node.
  corvane::modem_sim::RpcPeer rpc(
      [&sim](std::string_view frame) { return sim.SendFrame(corvane::modem_sim::kRpcNode, frame); },
      Print);
  if (!rpc.RunCommand("capability " + capability, &error)) {
    fprintf(stderr, "corvane_modem_sim: --rpc-capability: %s\n", error.c_str());
    return 2;
  }
  sim.SetFrameHandler(
      corvane::modem_sim::kRpcNode,
      [&rpc](std::string_view frame, const corvane::modem_sim::Reply&) { rpc.HandleFrame(frame); });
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
  sim.Stop();
  // The script runner may be sleeping or blocked on the control input; nothing of it needs to end
  // in order.
  std::_Exit(0);
}
