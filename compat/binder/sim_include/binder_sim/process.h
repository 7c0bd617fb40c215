// Test hooks of the in-process binder: simulated processes, each with its own pid, uid, binder
// objects, proxies and pool threads. Every thread starts out as the host process (this program's
// own pid and uid); a thread can act as another simulated process for a while.
//
// A binder belongs to the process that made it. Passing it to another process (through a parcel of
// a transaction, or the service manager) gives that process a proxy, one per process and object;
// the owner gets its own object back. A transaction to another process runs on a pool thread of
// the owner with the caller's pid and uid; a two-way call made by that thread back into a process
// that is waiting in the same chain of calls runs on the waiting thread, as on a device.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

namespace binder_sim {

class Process;

// A new live process. Its pool threads start when code acting as it calls
// ABinderProcess_startThreadPool; calls to its objects from other processes wait until then. The
// pool threads hold the process, so a process with a pool lives until KillProcess; one without a
// pool dies when its last reference goes.
std::shared_ptr<Process> CreateProcess(pid_t pid, uid_t uid);

// The process every thread belongs to unless told otherwise; never dies.
std::shared_ptr<Process> HostProcess();
// The process the calling thread acts as.
std::shared_ptr<Process> CurrentProcess();

pid_t Pid(const Process& process);
uid_t Uid(const Process& process);
bool IsAlive(const Process& process);

// The calling thread acts as the process for the life of this object.
class ScopedProcess {
 public:
  explicit ScopedProcess(std::shared_ptr<Process> process);
  ~ScopedProcess();
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;

 private:
  std::shared_ptr<Process> process_;
  Process* previous_;
};

// Runs fn on the calling thread as the process.
void RunAs(const std::shared_ptr<Process>& process, const std::function<void()>& fn);

// Kills the process: its binders answer STATUS_DEAD_OBJECT from now on, calls waiting on it fail
// with STATUS_DEAD_OBJECT, its service registrations are dropped and its pool threads stop. Every
// death link on a proxy of its binders fires (onBinderDied, then onUnlinked) before this returns,
// on the calling thread acting as the process that holds the proxy. Returns once the pool threads
// have finished the calls they were running. The host process is never killed.
void KillProcess(const std::shared_ptr<Process>& process);

// The registered service as the calling process sees it (empty when not registered).
ndk::SpAIBinder GetService(const char* instance);
// The same, with the reason when there is none, which the platform's lookup does not give:
// STATUS_PERMISSION_DENIED when it is registered by a process this one may not reach,
// STATUS_NAME_NOT_FOUND otherwise.
binder_status_t CheckService(const char* instance, ndk::SpAIBinder* service);

// Whether the object behind the binder has been marked VINTF-stable.
bool IsVintfStable(AIBinder* binder);

// Runs the class's shell-command hook on the owner's side, as a shell client would.
binder_status_t HandleShellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                                   uint32_t argc);

// Number of proxies the process holds (for tests of proxy reuse and release).
size_t ProxyCount(const Process& process);

// How long a peer process may stop in the middle of a message before its connection is dropped
// (5 s unless set).
void SetStallTimeout(std::chrono::milliseconds timeout);

// How this process's endpoint holds against connections that do not greet and against a full
// descriptor table. A connection whose first frame is not whole within greeting_timeout of its
// accept is closed; at most max_ungreeted connections wait for their first frame, and at that
// bound the endpoint accepts no more until one greets or is closed; a connection from a uid that
// already has max_ungreeted_per_uid of them waiting is closed at once. A failed accept is retried
// after accept_first_wait, doubled after each failure in a row up to accept_max_wait.
struct ConnectionLimits {
  std::chrono::milliseconds greeting_timeout{5000};
  int max_ungreeted = 64;
  int max_ungreeted_per_uid = 16;
  std::chrono::milliseconds accept_first_wait{100};
  std::chrono::milliseconds accept_max_wait{1000};
};
void SetConnectionLimits(const ConnectionLimits& limits);

// Refuses the next `count` starts of the transport's threads of one kind ("binder connection",
// "binder flusher", "binder pool"; every kind when empty), as if the system had no thread to give.
void RefuseThreadStarts(const char* kind, int count);

// The transport's log lines that are limited to one per interval are due again at once, as in a
// fresh process.
void ResetLogRateLimits();

}  // namespace binder_sim
