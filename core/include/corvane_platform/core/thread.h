#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norrel_modem::corvane_platform_core {

// The body of a worker. Loops that block (read, poll, accept, sleeps) must check
// Thread::IsStopRequested() after every call that fails with EINTR and leave Run when it is set.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void Run() = 0;
};

// A joinable worker that can be stopped from outside: StopAndWait sets a flag and interrupts
// blocking calls with a dedicated real-time signal whose handler does nothing. Workers block every
// other signal, so process-directed signals never land on them.
class Thread {
 public:
  // `resignal_interval`: how long StopAndWait waits for the worker to end before it sends the stop
  // signal again (a worker may have checked the flag just before the first signal and blocked).
  explicit Thread(Runnable* runnable,
                  std::chrono::milliseconds resignal_interval = std::chrono::milliseconds(10));
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // 0, or the thread library's error number when the thread could not be created.
  int Start();
  // 0, or -1 when the thread was not started. Must not be called from the worker itself.
  int StopAndWait();
  // Joins without requesting a stop. 0, or -1 when the thread was not started.
  int WaitForFinish();

  virtual void Run();

  bool IsStopRequested() const { return stop_requested_.load(std::memory_order_acquire); }

  // The signal that interrupts workers; SIGRTMIN + 4 of this process.
  static int StopSignal();

 private:
  static void* ThreadProc(void* arg);
  static void CancellationHandler(int signo);

  pthread_t thread_{};
  Runnable* runnable_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_requested_{false};
  std::chrono::milliseconds resignal_interval_;
  // Set by the worker as it ends. StopAndWait waits for it on the monotonic clock and then joins
  // (a timed join on that clock is not seen by every thread checker).
  std::mutex end_mutex_;
  std::condition_variable end_;
  bool ended_ = false;
};

}  // namespace norrel_modem::corvane_platform_core
