// `--server`: one daemon at a time, the signal protocol, the message core, the pid file.

#include <signal.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "android-base/unique_fd.h"
#include "main_command_internal.h"
#include "pw_toolchain/no_destructor.h"

namespace main_command::detail {
namespace {

void SignalHandlerTrampoline(int signo, siginfo_t*, void*) {
  corvane_platform_signal_handler(signo);
}

// The daemon lock is held until the process ends. Descriptors are kept, never closed: a test
// process may start several servers, each in its own root.
void KeepForLife(android::base::unique_fd fd) {
  static pw::NoDestructor<std::vector<android::base::unique_fd>> held;
  held->push_back(std::move(fd));
}

CommandResult AlreadyRunning(int32_t pid) {
  std::cout << "Main thread is already running! pid:" << pid << "\n" << std::flush;
  return {.ok = false, .server = true};
}

}  // namespace

CommandResult StartServer() {
  // Before anything else, so two servers started at the same instant cannot both get past the
  // check below: the loser sees the lock held and names its holder.
  int32_t holder = 0;
  pw::Result<android::base::unique_fd> lock = AcquireDaemonLock(kDaemonLockFile, &holder);
  if (lock.status().IsUnavailable()) return AlreadyRunning(holder);
  if (!lock.ok()) {
    LogError("Fail to lock " + std::string(kDaemonLockFile) + ": " + internal::OsErrorText(errno) +
             "\n");
    return {.ok = false, .server = true};
  }
  KeepForLife(std::move(*lock));

  // A daemon that holds no lock (another user's, or an older build) still counts.
  std::string error;
  pw::Result<int32_t> pid = get_main_thread_pid(&error);
  if (pid.ok() && GetPidOwner(*pid) != PidOwner::kNone) return AlreadyRunning(*pid);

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

  if (!internal::WritePidFile(&error).ok()) {
    LogError("Fail to store main thread pid!\n");
    LogError("Error:" + error + "\n");
    return {.ok = false, .server = true};
  }
  return {.ok = true, .server = true};
}

}  // namespace main_command::detail
