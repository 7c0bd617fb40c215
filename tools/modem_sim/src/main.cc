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

#include "corvane/modem_sim.h"

namespace {

constexpr const char* kDefaultBoot = "offline,wait:200,booting,wait:800,online";

constexpr const char* kUsage =
    "Usage: corvane_modem_sim [--boot STEPS] [--control PATH|-] [--echo] [--verbose]\n"
    "\n"
    "Creates the modem's device nodes under $CORVANE_ROOT and plays STEPS (default\n"
    "\"offline,wait:200,booting,wait:800,online\"), then reads more steps, line by line, from\n"
    "PATH (\"-\" for standard input; a FIFO is made when PATH does not exist). Ctrl-C stops it.\n"
    "\n"
    "Steps: offline, silent-reset, crash, booting, online, state:<raw>, wait:<ms>,\n"
    "       close-nodes, close-all-nodes, reopen-nodes, echo:on, echo:off\n";

std::mutex output_mutex;

void Print(std::string_view line) {
  std::lock_guard lock(output_mutex);
  fprintf(stdout, "modem_sim: %.*s\n", static_cast<int>(line.size()), line.data());
  fflush(stdout);
}

bool RunLine(corvane::modem_sim::ModemSim& sim, std::string_view line) {
  std::string error;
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

void ReadControl(corvane::modem_sim::ModemSim& sim, int fd) {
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
      RunLine(sim, line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string boot = kDefaultBoot;
  std::string control;
  bool echo = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--boot" || arg == "--control") && i + 1 < argc) {
      (arg == "--boot" ? boot : control) = argv[++i];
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
  if (!sim.Start(&error)) {
    fprintf(stderr, "corvane_modem_sim: %s\n", error.c_str());
    return 1;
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

  std::thread runner([&sim, boot, control_fd] {
    RunLine(sim, boot);
    Print("boot script done");
    if (control_fd >= 0) ReadControl(sim, control_fd);
  });
  runner.detach();

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Print("stopping");
  sim.Stop();
  // The script runner may be sleeping or blocked on the control input; nothing of it needs to end
  // in order.
  std::_Exit(0);
}
