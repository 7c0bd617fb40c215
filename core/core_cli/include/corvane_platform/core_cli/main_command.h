#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "android-base/unique_fd.h"
#include "pw_result/result.h"

// The command line of corvane_platform: one grammar for the daemon start, the signals to a running
// daemon, and the one-shot UMI commands.
namespace main_command {

struct CommandResult {
  bool ok = false;
  bool server = false;
};

// Arguments of `test` and `umi`.
struct MtiCommand {
  std::string command;
  std::optional<std::string> action;
  std::optional<std::string> parameter;
  std::optional<std::string> file;
  std::optional<uint64_t> timeout;
  bool quiet = false;
};

// Arguments of `mipc`.
struct MipcCommand {
  std::string msg_id;
  std::string sim_id;
  std::optional<std::string> parameter;
  bool quiet = false;
};

// Arguments of `raw`: exactly one of `raw` and `file`.
struct MipcRawCommand {
  std::optional<std::string> raw;
  std::optional<std::string> file;
  bool quiet = false;
};

struct TestCommand {
  MtiCommand args;
};
struct UmiCommand {
  MtiCommand args;
};
using Commands = std::variant<TestCommand, UmiCommand, MipcCommand, MipcRawCommand>;

struct Cli {
  bool modemstat = false;
  bool extendedlog = false;
  bool ipctputtest = false;
  bool server = false;
  bool state = false;
  bool versions = false;
  std::optional<uint64_t> wait_online;
  std::optional<Commands> command;
};

inline constexpr uint64_t kDefaultTimeoutSeconds = 10;
inline constexpr const char* kPidFile = "/data/vendor/radio/corvane_platform_pid";
// Held by the daemon for its whole life. The pid file is removed and rewritten at every start, so
// the lock lives on a file of its own that is never removed.
inline constexpr const char* kDaemonLockFile = "/data/vendor/radio/corvane_platform_pid.lock";

// What parsing decided: arguments to act on, or an exit status (0 after help, 2 after a usage
// error) once the help or the error has been printed to `out` or `err`.
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_status = 0;
};

// `args` includes the program path; the usage shows its last component.
ParseOutcome ParseCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Parses and acts. Help ends the process with status 0, a usage error with status 2.
CommandResult run_cli_command(const std::vector<std::string>& args);

bool handle_mti_command(const MtiCommand& command);

// The pid in the pid file. On error, `error_text` (when given) receives the file error's text or
// "Failed to parse pid from file".
pw::Result<int32_t> get_main_thread_pid(std::string* error_text = nullptr);

// What runs under a pid from the pid file: this very program (its executable is the same file as
// ours), a live process whose program cannot be checked (another user's), or nothing that counts.
// A pid of 0 or below, our own pid and a dead process are kNone.
enum class PidOwner { kNone, kThisProgram, kUnknown };
PidOwner GetPidOwner(int32_t pid);
bool IsRunningCorvanePlatform(int32_t pid);

// Takes the exclusive daemon lock on the file at `device_path` below the root (created when
// missing; no link in any component, a regular file only, opened without blocking) and writes our
// pid into it. UNAVAILABLE when another process holds it; `holder` then receives that process's
// pid (0 when it could not be read).
pw::Result<android::base::unique_fd> AcquireDaemonLock(std::string_view device_path,
                                                       int32_t* holder);

// The daemon's handler for signals 10, 12 and 28: records the request for the request thread.
// Async-signal-safe.
void corvane_platform_signal_handler(int signo);

// The named request a signal asks for, or nullptr for any other signal.
const char* SignalRequestName(int signo);

// Creates the channel between the signal handler and the request thread; safe to call again.
bool InitSignalRequestChannel();
// Starts the thread that issues the recorded requests, in arrival order, through the bridge.
bool StartSignalRequestThread();

// Helpers of the subcommands, exposed for tests.
namespace internal {

// "<msg>,<sim>;" then the parameter (with a ';' added unless it ends with one), or, without a
// parameter, lines read from `in` until "exit" or end of input, each followed by ';'.
// UNKNOWN after a failed read or a line that is not UTF-8.
pw::Result<std::string> BuildMipcParameter(const MipcCommand& command, std::istream& in,
                                           std::ostream& out);
// Two lower-case hex digits per byte, separated by one space.
std::string HexEncode(std::string_view bytes);
bool IsValidUtf8(std::string_view text);
// Parses a signed 32-bit decimal number with an optional sign, surrounding white space removed.
pw::Result<int32_t> ParsePid(std::string_view text);
// The text of an OS error number: "No such file or directory (os error 2)".
std::string OsErrorText(int error);
// Removes the pid file and writes our pid anew (0666 reduced by the umask).
pw::Status WritePidFile(std::string* error_text);
// The stat of /proc/<pid>/exe, returning 0 or the errno; replaced in tests to play a process
// whose program cannot be read. nullptr restores the real one.
using ExeStatFunction = int (*)(const std::string& path, struct stat* st);
void SetExeStatForTesting(ExeStatFunction stat_function);

}  // namespace internal

// Entry points the core calls.
void init_panic_hook();
CommandResult run_command(int argc, char** argv);
std::vector<std::string> convert_double_pointer_to_vec(int argc, char** argv, bool* valid_utf8);

// Ends the process through the fatal-error hook: the report (location and message) goes to
// standard output and to the log, then the process aborts.
[[noreturn]] void Fatal(std::string_view message, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE());

}  // namespace main_command
