// The signal protocol: a client signals the daemon named in the pid file; in the daemon the
// handler only records the request, and an ordinary thread issues it.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <string>

#include "android-base/file.h"
#include "android-base/strings.h"
#include "android-base/unique_fd.h"
#include "corvane/root.h"
#include "corvane/thread_start.h"
#include "corvane_platform/core/safe_file.h"
#include "main_command_internal.h"
#include "pw_toolchain/no_destructor.h"

namespace main_command {
namespace {

using detail::kDaemonSignals;
using detail::kSignalExtendedLog;
using detail::kSignalModemStat;
using detail::kSignalTputTest;
using detail::LogError;
using detail::LogInfo;

// The pipe between the handler and the request thread. It serves the daemon until it ends, so it
// is never destroyed; the handler reads the write end's number from the atomic below.
struct SignalChannel {
  android::base::unique_fd read_end;
  android::base::unique_fd write_end;
};
SignalChannel& Channel() {
  static pw::NoDestructor<SignalChannel> channel;
  return *channel;
}
std::atomic<int> g_signal_read_fd{-1};
std::atomic<int> g_signal_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

// One flag per kind of request, raised by the handler and lowered by the request thread as it
// takes the request up. A signal whose kind is already waiting adds nothing, so the pipe holds at
// most one byte per kind and can never fill; its order is the order the kinds were asked for.
std::atomic<bool> g_pending[std::size(kDaemonSignals)];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

std::atomic<bool>* PendingFlag(int signo) {
  for (std::size_t i = 0; i < std::size(kDaemonSignals); ++i) {
    if (kDaemonSignals[i] == signo) return &g_pending[i];
  }
  return nullptr;
}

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
  const sigset_t daemon_signals = detail::DaemonSignalSet();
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
      // Lowered before the request runs: a signal during a slow request is kept for later.
      PendingFlag(signo)->store(false);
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

}  // namespace

namespace detail {

sigset_t DaemonSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kDaemonSignals) sigaddset(&set, signo);
  return set;
}

void SignalDaemon(int signo, const char* sent_text, const char* failed_text) {
  // A daemon in another root (or none set) is the usual cause: name the file that was read.
  const auto no_daemon = [](const std::string& why) {
    LogError("Failed to get pid: " + why + "\n");
    LogError("Looked for the daemon's pid in " + corvane::RootPath(kPidFile) + "\n");
  };
  std::string error;
  pw::Result<int32_t> pid = get_main_thread_pid(&error);
  if (!pid.ok()) {
    no_daemon(error);
    return;
  }
  switch (GetPidOwner(*pid)) {
    case PidOwner::kThisProgram:
      break;
    case PidOwner::kUnknown:
      // Alive, but its program cannot be checked: it may be another user's daemon or anything
      // else, so it is not signalled.
      LogError("Cannot signal pid " + std::to_string(*pid) +
               ": its program cannot be checked (permission denied)\n");
      return;
    case PidOwner::kNone:
      // A stale pid may now belong to another program; never signal it.
      no_daemon("pid " + std::to_string(*pid) + " does not belong to a running corvane_platform");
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
  using norrel_modem::corvane_platform_core::ReadFileAt;
  // Read through no link and without blocking, as the daemon writes it.
  std::string content;
  if (!ReadFileAt(GetMessageCoreConfigFile(), norrel_modem::corvane_platform_core::kStateFileBound,
                  &content)) {
    LogError("Unable to access rpc server config file\n");
    return;
  }
  if (android::base::Trim(content) == GetRpcHandlerName()) {
    std::cout << "RPC is enabled on modem\n" << std::flush;
    return;
  }
  SignalDaemon(kSignalTputTest, "Send signal for tput test request\n",
               "Fail to send signal for tput test request\n");
}

}  // namespace detail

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
  std::atomic<bool>* pending = PendingFlag(signo);
  if (pending == nullptr) return;
  const int fd = g_signal_write_fd.load();
  if (fd < 0 || pending->exchange(true)) return;
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (write(fd, &byte, 1) != 1) pending->store(false);  // never left raised with no byte behind it
  errno = saved_errno;
}

bool InitSignalRequestChannel() {
  if (g_signal_write_fd.load() >= 0) return true;
  SignalChannel& channel = Channel();
  // Both ends non-blocking: the handler must never stall, and the reader waits in ppoll.
  if (!android::base::Pipe(&channel.read_end, &channel.write_end, O_CLOEXEC | O_NONBLOCK)) {
    return false;
  }
  g_signal_read_fd.store(channel.read_end.get());
  g_signal_write_fd.store(channel.write_end.get());
  return true;
}

bool StartSignalRequestThread() {
  if (g_signal_read_fd.load() < 0) return false;
  // One reader only: a second would take a kind's byte while the first is busy and issue it
  // at once, so a kind could be waiting and running twice over.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return true;
  // Detached: it serves the daemon for its whole life, and the daemon has no shut-down path.
  if (!corvane::StartDetachedThread("signal requests", [] { SignalRequestThread(nullptr); })) {
    started.store(false);
    return false;
  }
  return true;
}

}  // namespace main_command
