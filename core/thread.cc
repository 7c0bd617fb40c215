#include "corvane_platform/core/thread.h"

#include <android-base/logging.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "corvane/thread_start.h"

namespace norrel_modem::corvane_platform_core {

int Thread::StopSignal() {
  static const int stop_signal = SIGRTMIN + 4;
  return stop_signal;
}

namespace {
// Fix the stop signal during static initialisation, before any thread can race for it.
[[maybe_unused]] const int kStopSignalAtStartup = Thread::StopSignal();
}  // namespace

Thread::Thread(Runnable* runnable, std::chrono::milliseconds resignal_interval)
    : runnable_(runnable), resignal_interval_(resignal_interval) {}

Thread::~Thread() { StopAndWait(); }

int Thread::Start() {
  // A second Start would overwrite the handle of a running worker and leave it unjoined.
  if (started_.load(std::memory_order_acquire)) return EBUSY;
  stop_requested_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(end_mutex_);
    ended_ = false;
  }

  // The new thread inherits this mask, so the stop signal cannot hit it before ThreadProc has
  // installed the handler; a signal sent meanwhile stays pending until then.
  sigset_t stop_only;
  sigset_t previous;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, StopSignal());
  pthread_sigmask(SIG_BLOCK, &stop_only, &previous);
  const int rc = corvane::ThreadStartRefused("worker")
                     ? EAGAIN
                     : pthread_create(&thread_, nullptr, &Thread::ThreadProc, this);
  if (rc == 0) started_.store(true, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

int Thread::StopAndWait() {
  if (!started_.load(std::memory_order_acquire)) {
    LOG(INFO) << "Thread has not started";
    return -1;
  }
  stop_requested_.store(true, std::memory_order_release);
  // The worker may have read the flag just before the signal arrived and then blocked; one signal
  // would be lost. Signal again until it has ended.
  // The wait is on the steady clock: a wall clock stepped back would hold the re-sent stop back
  // as long.
  for (bool ended = false; !ended;) {
    pthread_kill(thread_, StopSignal());
    std::unique_lock lock(end_mutex_);
    ended = end_.wait_for(lock, resignal_interval_, [this] { return ended_; });
  }
  const int rc = pthread_join(thread_, nullptr);
  if (rc != 0) {
    LOG(ERROR) << "Failed to join thread: " << std::strerror(rc);
    return -1;
  }
  started_.store(false, std::memory_order_release);
  return 0;
}

int Thread::WaitForFinish() {
  if (!started_.load(std::memory_order_acquire)) {
    LOG(INFO) << "Thread has not started";
    return -1;
  }
  const int rc = pthread_join(thread_, nullptr);
  if (rc != 0) {
    LOG(ERROR) << "Failed to join thread: " << std::strerror(rc);
    return -1;
  }
  started_.store(false, std::memory_order_release);
  return 0;
}

void Thread::Run() {
  if (runnable_ != nullptr) runnable_->Run();
}

void* Thread::ThreadProc(void* arg) {
  auto* self = static_cast<Thread*>(arg);
  if (self == nullptr) return nullptr;

  // No SA_RESTART: blocking calls interrupted by the stop signal must fail with EINTR.
  struct sigaction action {};
  action.sa_handler = &Thread::CancellationHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(StopSignal(), &action, nullptr);

  sigset_t mask;
  sigfillset(&mask);
  sigdelset(&mask, StopSignal());
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);

  try {
    self->Run();
  } catch (const std::exception& e) {
    LOG(ERROR) << "Worker thread ended by an exception: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Worker thread ended by an unknown exception";
  }
  {
    std::lock_guard lock(self->end_mutex_);
    self->ended_ = true;
  }
  self->end_.notify_all();
  return nullptr;
}

void Thread::CancellationHandler(int /*signo*/) {}

}  // namespace norrel_modem::corvane_platform_core
