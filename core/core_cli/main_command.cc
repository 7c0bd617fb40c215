#include "corvane_platform/core_cli/main_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

#include "corvane/root.h"
#include "corvane_platform/core_cli/main_command_helper.h"

namespace main_command {
namespace {

using norrel_modem::corvane_platform_core::Log;
using norrel_modem::corvane_platform_core::LogSeverity;

constexpr int kSignalModemStat = 10;    // SIGUSR1
constexpr int kSignalExtendedLog = 12;  // SIGUSR2
constexpr int kSignalTputTest = 28;     // "SIGUSR3"
constexpr int kDaemonSignals[] = {kSignalModemStat, kSignalExtendedLog, kSignalTputTest};

sigset_t DaemonSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kDaemonSignals) sigaddset(&set, signo);
  return set;
}

void LogInfo(const std::string& text) { Log(LogSeverity::INFO, text); }
void LogError(const std::string& text) { Log(LogSeverity::ERROR, text); }

// ---------------------------------------------------------------------------------------------
// Grammar

// Storage the parser writes into; turned into a Cli after a successful parse.
struct ParseState {
  Cli cli;
  MtiCommand test;
  MtiCommand umi;
  MipcCommand mipc;
  MipcRawCommand raw;
  std::vector<std::string> help_targets;
  CLI::App* test_app = nullptr;
  CLI::App* umi_app = nullptr;
  CLI::App* mipc_app = nullptr;
  CLI::App* raw_app = nullptr;
  CLI::App* help_app = nullptr;
};

// Unsigned values are decimal, as users type them: no sign but '+', no hex or octal forms, and no
// silent wrap of "-1" or of values past 64 bits (which the parser's own conversion allows).
const CLI::Validator& UnsignedDecimal() {
  static const CLI::Validator validator(
      [](std::string& input) -> std::string {
        std::string_view digits = input;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool ok = !digits.empty();
        uint64_t value = 0;
        for (char c : digits) {
          if (c < '0' || c > '9' || value > (UINT64_MAX - (c - '0')) / 10) {
            ok = false;
            break;
          }
          value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!ok) return "Value " + input + " is not an unsigned 64-bit decimal number";
        input = std::to_string(value);
        return std::string();
      },
      "", "UNSIGNED_DECIMAL");
  return validator;
}

void AddMtiArguments(CLI::App& app, MtiCommand& mti, bool long_help) {
  app.add_option("-c,--command", mti.command, "mti cmd - command")
      ->type_name("COMMAND")
      ->required();
  app.add_option("-a,--action", mti.action, "mti cmd - action")->type_name("ACTION");
  app.add_option("-p,--parameter", mti.parameter, "mti cmd - parameter")->type_name("PARAMETER");
  app.add_option("-f,--file", mti.file, "mti cmd - parameter from file")->type_name("FILE");
  app.add_option("-t,--timeout", mti.timeout,
                 long_help ? "Timeout in seconds for the command" : "mti cmd - timeout in seconds")
      ->type_name("SECONDS")
      ->transform(UnsignedDecimal());
  app.add_flag("-q,--quiet", mti.quiet, "Suppress non-error output");
}

void BuildParser(CLI::App& app, ParseState& state, bool long_help) {
  Cli& cli = state.cli;
  app.add_flag("-m,--modemstat", cli.modemstat, "Send modem stat request to modem");
  app.add_flag("-e,--extendedlog", cli.extendedlog, "Send extended log request to modem");
  app.add_flag("-i,--ipctputtest", cli.ipctputtest, "Start IPC Tput test");
  app.add_flag("-s,--server", cli.server, "Start message handler server");
  app.add_flag("--state", cli.state, "Get modem status");
  app.add_flag("--versions", cli.versions, "Get modem/device versions");
  app.add_option("--wait-online", cli.wait_online, "Wait for modem to be online")
      ->type_name("WAIT_ONLINE")
      ->transform(UnsignedDecimal())
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultTimeoutSeconds));
  app.require_subcommand(0, 1);

  state.test_app = app.add_subcommand(
      "test",
      "Example usage: corvane_platform test -c atcmd -a set -p at Intentionally use `test` to "
      "generalize and represent the MTI(Modem Test Interface) command");
  AddMtiArguments(*state.test_app, state.test, long_help);

  state.umi_app =
      app.add_subcommand("umi", "Keep UMI entry to be compatible with legacy instructions");
  AddMtiArguments(*state.umi_app, state.umi, long_help);

  state.mipc_app = app.add_subcommand("mipc", "mipc quick command");
  state.mipc_app->add_option("MSG_ID", state.mipc.msg_id, "mipc message id")
      ->type_name("")
      ->required();
  state.mipc_app->add_option("SIM_ID", state.mipc.sim_id, "mipc sim id")->type_name("")->required();
  state.mipc_app
      ->add_option("-p,--parameter", state.mipc.parameter,
                   "not quick command mode, enter all parameter at once")
      ->type_name("PARAMETER");
  state.mipc_app->add_flag("-q,--quiet", state.mipc.quiet, "Suppress non-error output");

  state.raw_app = app.add_subcommand("raw",
                                     "Example usage: corvane_platform raw \"rawdata\" Example "
                                     "usage: corvane_platform raw --file \"filepath\"");
  CLI::Option_group* input = state.raw_app->add_option_group("input");
  input->add_option("RAW", state.raw.raw, "mipc raw data as a string")->type_name("");
  input->add_option("--file", state.raw.file, "mipc raw data from file")->type_name("FILE");
  input->require_option(1);
  state.raw_app->add_flag("-q,--quiet", state.raw.quiet, "Suppress non-error output");

  state.help_app =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  state.help_app->add_option("COMMAND", state.help_targets, "Print help for the subcommand(s)")
      ->type_name("");
}

// `--help` asks for the long help texts; `-h` for the short ones.
bool WantsLongHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--help") return true;
  }
  return false;
}

std::string ProgramName(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "corvane_platform";
  const std::string& path = args[0];
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------------------
// Signals to the daemon

std::atomic<int> g_signal_read_fd{-1};
std::atomic<int> g_signal_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

void IssueSignalRequest(int signo) {
  using namespace norrel_modem::corvane_platform_core;
  switch (signo) {
    case kSignalModemStat:
      SendRequestModemStatReport();
      break;
    case kSignalExtendedLog:
      SendRequestExtendedLog();
      break;
    case kSignalTputTest:
      SendRequestIpcTputTest();
      break;
    default:
      break;
  }
}

void* SignalRequestThread(void*) {
  // The signals stay blocked here except while waiting, so the handler never interrupts the
  // request in progress; the wait itself lets them in, so a recorded request never depends on
  // another thread being able to take the signal. ppoll is never restarted after a handler, so
  // each signal ends the wait and the recorded request is read at once.
  const sigset_t daemon_signals = DaemonSignalSet();
  pthread_sigmask(SIG_BLOCK, &daemon_signals, nullptr);
  sigset_t wait_mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &wait_mask);
  for (int signo : kDaemonSignals) sigdelset(&wait_mask, signo);

  const int fd = g_signal_read_fd.load();
  for (;;) {
    unsigned char signo = 0;
    const ssize_t n = read(fd, &signo, 1);
    if (n == 1) {
      const char* name = SignalRequestName(signo);
      if (name == nullptr) continue;
      LogInfo("Received signal " + std::to_string(signo) + ", sending request: " + name + "\n");
      IssueSignalRequest(signo);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      struct pollfd pfd {
        .fd = fd, .events = POLLIN, .revents = 0
      };
      if (ppoll(&pfd, 1, nullptr, &wait_mask) < 0 && errno != EINTR) {
        LogError("Signal request wait failed: " + internal::OsErrorText(errno) + "\n");
        return nullptr;
      }
      continue;
    }
    LogError("Signal request channel closed: " + internal::OsErrorText(n < 0 ? errno : 0) + "\n");
    return nullptr;
  }
}

void SignalDaemon(int signo, const char* sent_text, const char* failed_text) {
  std::string error;
  pw::Result<int32_t> pid = get_main_thread_pid(&error);
  if (!pid.ok()) {
    LogError("Failed to get pid: " + error + "\n");
    return;
  }
  // A stale pid may now belong to another program; never signal it.
  if (!IsRunningCorvanePlatform(*pid)) {
    LogError("Failed to get pid: pid " + std::to_string(*pid) +
             " does not belong to a running corvane_platform\n");
    return;
  }
  if (kill(*pid, signo) == 0) {
    LogInfo(sent_text);
  } else {
    LogError(failed_text);
  }
}

void RequestTputTest() {
  using norrel_modem::corvane_platform_core::GetMessageCoreConfigFile;
  using norrel_modem::corvane_platform_core::GetRpcHandlerName;
  std::string error;
  pw::Result<std::string> content =
      internal::ReadFileBytes(corvane::RootPath(GetMessageCoreConfigFile()), &error);
  if (!content.ok()) {
    LogError("Unable to access rpc server config file\n");
    return;
  }
  if (internal::Trim(*content) == GetRpcHandlerName()) {
    std::cout << "RPC is enabled on modem\n" << std::flush;
    return;
  }
  SignalDaemon(kSignalTputTest, "Send signal for tput test request\n",
               "Fail to send signal for tput test request\n");
}

// ---------------------------------------------------------------------------------------------
// Server start

void SignalHandlerTrampoline(int signo, siginfo_t*, void*) {
  corvane_platform_signal_handler(signo);
}

pw::Status WritePidFile(std::string* error_text) {
  const std::string path = corvane::RootPath(kPidFile);
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *error_text = internal::OsErrorText(errno);
    return pw::Status::Internal();
  }
  const std::string text = std::to_string(getpid());
  const ssize_t written = write(fd, text.data(), text.size());
  const int write_error = errno;
  const int close_result = close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    *error_text = internal::OsErrorText(written < 0 ? write_error : EIO);
    return pw::Status::Internal();
  }
  if (close_result != 0) {
    *error_text = internal::OsErrorText(errno);
    return pw::Status::Internal();
  }
  return pw::OkStatus();
}

CommandResult StartServer() {
  std::string error;
  pw::Result<int32_t> pid = get_main_thread_pid(&error);
  if (pid.ok() && IsRunningCorvanePlatform(*pid)) {
    std::cout << "Main thread is already running! pid:" << *pid << "\n" << std::flush;
    return {.ok = false, .server = true};
  }

  LogInfo("Starting the Corvane Platform server!\n");
  norrel_modem::corvane_platform_core::InitializePerfetto();

  if (!InitSignalRequestChannel()) {
    LogError("Failed to create the signal request channel: " + internal::OsErrorText(errno) + "\n");
  }
  static constexpr const char* kSigactionErrors[] = {
      "sigaction() failed installing SIGUSR1 handler\n",
      "sigaction() failed installing SIGUSR2 handler\n",
      "sigaction() failed installing SIGUSR3 handler\n",
  };
  const sigset_t daemon_signals = DaemonSignalSet();
  for (std::size_t i = 0; i < std::size(kDaemonSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = SignalHandlerTrampoline;
    action.sa_mask = daemon_signals;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(kDaemonSignals[i], &action, nullptr) != 0) {
      LogError(kSigactionErrors[i]);
    }
  }
  if (pthread_sigmask(SIG_SETMASK, &daemon_signals, nullptr) != 0) {
    LogError("Fail to set pthread_sigmask!\n");
  }

  if (!norrel_modem::corvane_platform_core::StartMessageCore()) {
    Fatal("Failed to start message handler");
  }
  if (!StartSignalRequestThread()) {
    LogError("Failed to start the signal request thread\n");
  }

  if (!WritePidFile(&error).ok()) {
    LogError("Fail to store main thread pid!\n");
    LogError("Error:" + error + "\n");
    return {.ok = false, .server = true};
  }
  return {.ok = true, .server = true};
}

// ---------------------------------------------------------------------------------------------
// Fatal errors

std::atomic<bool> g_panic_hook_installed{false};

void TerminateHandler() {
  std::string what = "terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      what = "uncaught exception";
    }
  }
  Fatal(what);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

ParseOutcome ParseCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ParseOutcome outcome;
  try {
    ParseState state;
    CLI::App app{"", ProgramName(args)};
    BuildParser(app, state, WantsLongHelp(args));

    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed;
    for (std::size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& e) {
      app.exit(e, out, err);
      outcome.exit_status = e.get_exit_code() == 0 ? 0 : 2;
      return outcome;
    }

    if (state.help_app->parsed()) {
      if (state.help_targets.empty()) {
        // App::help would describe the selected subcommand, which is "help" itself.
        out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        outcome.exit_status = 0;
        return outcome;
      }
      CLI::App* target = nullptr;
      for (CLI::App* sub :
           {state.test_app, state.umi_app, state.mipc_app, state.raw_app, state.help_app}) {
        if (sub->get_name() == state.help_targets.front()) target = sub;
      }
      if (target == nullptr || state.help_targets.size() > 1) {
        const std::string& bad =
            target == nullptr ? state.help_targets.front() : state.help_targets[1];
        err << "error: unrecognized subcommand '" << bad << "'\n"
            << "Run with --help for more information.\n";
        outcome.exit_status = 2;
        return outcome;
      }
      out << target->help(app.get_name());
      outcome.exit_status = 0;
      return outcome;
    }

    Cli cli = state.cli;
    if (state.test_app->parsed()) {
      cli.command = TestCommand{state.test};
    } else if (state.umi_app->parsed()) {
      cli.command = UmiCommand{state.umi};
    } else if (state.mipc_app->parsed()) {
      cli.command = state.mipc;
    } else if (state.raw_app->parsed()) {
      cli.command = state.raw;
    }
    outcome.cli = std::move(cli);
    return outcome;
  } catch (const std::exception& e) {
    err << "error: " << e.what() << "\n";
  } catch (...) {
    err << "error: failed to parse the arguments\n";
  }
  outcome.cli.reset();
  outcome.exit_status = 2;
  return outcome;
}

CommandResult run_cli_command(const std::vector<std::string>& args) {
  ParseOutcome parsed = ParseCli(args, std::cout, std::cerr);
  if (!parsed.cli.has_value()) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(parsed.exit_status);
  }
  const Cli& cli = *parsed.cli;

  bool result = true;
  if (cli.command.has_value()) {
    if (const auto* test = std::get_if<TestCommand>(&*cli.command)) {
      result = handle_mti_command(test->args);
    } else if (const auto* umi = std::get_if<UmiCommand>(&*cli.command)) {
      result = handle_mti_command(umi->args);
    } else if (const auto* mipc = std::get_if<MipcCommand>(&*cli.command)) {
      pw::Result<std::string> parameter = internal::BuildMipcParameter(*mipc, std::cin, std::cout);
      if (!parameter.ok()) {
        LogError("error: unable to read user input\n");
        result = false;
      } else {
        MtiCommand command;
        command.command = "mipc";
        command.parameter = *parameter;
        command.quiet = mipc->quiet;
        result = handle_mti_command(command);
      }
    } else if (const auto* raw = std::get_if<MipcRawCommand>(&*cli.command)) {
      std::optional<std::string> parameter = raw->raw;
      if (!parameter.has_value()) {
        std::string error;
        pw::Result<std::string> bytes = internal::ReadFileBytes(raw->file.value_or(""), &error);
        if (bytes.ok()) {
          parameter = internal::HexEncode(*bytes);
        } else {
          LogError("Failed to read file: " + error + "\n");
          result = false;
        }
      }
      if (parameter.has_value()) {
        MtiCommand command;
        command.command = "raw";
        command.parameter = *parameter;
        command.quiet = raw->quiet;
        result = handle_mti_command(command);
      }
    }
  }

  if (cli.modemstat) {
    SignalDaemon(kSignalModemStat, "Send signal for modemstat request\n",
                 "Fail to send signal for modemstat request\n");
  }
  if (cli.extendedlog) {
    SignalDaemon(kSignalExtendedLog, "Send signal for extendedlog request\n",
                 "Fail to send signal for extendedlog request\n");
  }
  if (cli.ipctputtest) {
    RequestTputTest();
  }

  if (cli.server) {
    return StartServer();
  }

  using norrel_modem::corvane_platform_core::ProcessMtiCommand;
  if (cli.state) {
    ProcessMtiCommand("state", "", "", kDefaultTimeoutSeconds, false);
  }
  if (cli.versions) {
    ProcessMtiCommand("versions", "", "", kDefaultTimeoutSeconds, false);
  }
  if (cli.wait_online.has_value()) {
    ProcessMtiCommand("wait_online", "", "", *cli.wait_online, false);
  }
  return {.ok = result, .server = false};
}

bool handle_mti_command(const MtiCommand& command) {
  std::string parameter;
  if (command.file.has_value()) {
    std::string error;
    pw::Result<std::string> text = internal::ReadFileBytes(*command.file, &error);
    if (text.ok() && !internal::IsValidUtf8(*text)) {
      error = "stream did not contain valid UTF-8";
      text = pw::Status::DataLoss();
    }
    if (!text.ok()) {
      LogError("Failed to read file: " + error + "\n");
      return false;
    }
    parameter = std::move(*text);
  } else if (command.parameter.has_value()) {
    parameter = *command.parameter;
  }
  const bool ok = norrel_modem::corvane_platform_core::ProcessMtiCommand(
      command.command, command.action.value_or(""), parameter,
      command.timeout.value_or(kDefaultTimeoutSeconds), command.quiet);
  if (ok) {
    if (!command.quiet) LogInfo("MTI command processed successfully\n");
    return true;
  }
  LogError("Fail to process MTI command\n");
  return false;
}

pw::Result<int32_t> get_main_thread_pid(std::string* error_text) {
  std::string error;
  pw::Result<std::string> content = internal::ReadFileBytes(corvane::RootPath(kPidFile), &error);
  if (!content.ok()) {
    if (error_text != nullptr) *error_text = error;
    return content.status();
  }
  pw::Result<int32_t> pid = internal::ParsePid(*content);
  if (!pid.ok() && error_text != nullptr) *error_text = "Failed to parse pid from file";
  return pid;
}

bool IsRunningCorvanePlatform(int32_t pid) {
  if (pid <= 0 || pid == getpid()) return false;
  struct stat theirs {};
  struct stat ours {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (stat(exe.c_str(), &theirs) != 0 || stat("/proc/self/exe", &ours) != 0) return false;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

const char* SignalRequestName(int signo) {
  switch (signo) {
    case kSignalModemStat:
      return "ModemStatReport";
    case kSignalExtendedLog:
      return "ExtendedLog";
    case kSignalTputTest:
      return "TriggerIpcTputTest";
    default:
      return nullptr;
  }
}

void corvane_platform_signal_handler(int signo) {
  if (SignalRequestName(signo) == nullptr) return;
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    // Non-blocking: with the pipe full the request is dropped rather than the handler stalled.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

bool InitSignalRequestChannel() {
  if (g_signal_write_fd.load() >= 0) return true;
  int fds[2];
  // Both ends non-blocking: the handler must never stall, and the reader waits in ppoll.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_signal_read_fd.store(fds[0]);
  g_signal_write_fd.store(fds[1]);
  return true;
}

bool StartSignalRequestThread() {
  if (g_signal_read_fd.load() < 0) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, SignalRequestThread, nullptr) != 0) return false;
  pthread_detach(thread);
  return true;
}

// -----------------------------------------------------------------------------------------------

namespace internal {

pw::Result<std::string> BuildMipcParameter(const MipcCommand& command, std::istream& in,
                                           std::ostream& out) {
  std::string parameter = command.msg_id + "," + command.sim_id + ";";
  if (command.parameter.has_value()) {
    parameter += *command.parameter;
    if (!command.parameter->ends_with(';')) parameter += ';';
    return parameter;
  }
  for (;;) {
    out << "Please type detail config (or 'exit' to quit): \n" << std::flush;
    std::string line;
    if (!std::getline(in, line)) {
      if (in.bad()) return pw::Status::Unknown();
      break;  // end of input
    }
    if (!IsValidUtf8(line)) return pw::Status::Unknown();
    std::size_t end = line.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    line.resize(end);
    if (line == "exit") break;
    parameter += line;
    parameter += ';';
    out << "Input Entry:" << parameter << "\n" << std::flush;
  }
  return parameter;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

pw::Result<std::string> ReadFileBytes(const std::string& path, std::string* error_text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error_text != nullptr) *error_text = OsErrorText(errno);
    return pw::Status::NotFound();
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error_text != nullptr) *error_text = OsErrorText(errno);
      close(fd);
      return pw::Status::Internal();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    uint32_t code_point;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code_point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code_point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code_point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
        (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

pw::Result<int32_t> ParsePid(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return pw::Status::InvalidArgument();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return pw::Status::InvalidArgument();
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return pw::Status::OutOfRange();
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return pw::Status::OutOfRange();
  return static_cast<int32_t>(value);
}

std::string OsErrorText(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string_view Trim(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace internal

// -----------------------------------------------------------------------------------------------

void init_panic_hook() {
  g_panic_hook_installed.store(true);
  std::set_terminate(TerminateHandler);
}

void Fatal(std::string_view message, const char* file, unsigned line) {
  const std::string report =
      std::string(file) + ":" + std::to_string(line) + ": " + std::string(message);
  if (g_panic_hook_installed.load()) {
    std::cout << report << "\n" << std::flush;
    Log(LogSeverity::ERROR, report + "\n");
  } else {
    std::cerr << report << "\n" << std::flush;
  }
  std::abort();
}

std::vector<std::string> convert_double_pointer_to_vec(int argc, char** argv, bool* valid_utf8) {
  std::vector<std::string> args;
  bool valid = true;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) break;
    args.emplace_back(argv[i]);
    if (!internal::IsValidUtf8(args.back())) valid = false;
  }
  if (valid_utf8 != nullptr) *valid_utf8 = valid;
  return args;
}

CommandResult run_command(int argc, char** argv) {
  try {
    bool valid = false;
    std::vector<std::string> args = convert_double_pointer_to_vec(argc, argv, &valid);
    if (!valid) {
      Log(LogSeverity::ERROR, "parse_args failed!\n");
      return {.ok = false, .server = false};
    }
    return run_cli_command(args);
  } catch (const std::exception& e) {
    Fatal(std::string("uncaught exception: ") + e.what());
  }
}

}  // namespace main_command
