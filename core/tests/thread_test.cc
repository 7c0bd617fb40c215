/*
 * Checks Thread's start, stop and join rules and ThreadSafeQueue ordering. The main tests park a
 * worker in one of five blocking calls and wait until the kernel shows it asleep. They then check
 * that StopAndWait's repeated stop signal makes the call fail with EINTR, so the loop sees the
 * flag. WithinDeadline turns any hang into an abort. Other tests cover refused or repeated Start,
 * calls before Start, the destructor, signal masking and multi-producer queue order.
 */
#include "corvane_platform/core/thread.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_root.h"
#include "corvane/thread_start.h"
#include "corvane_platform/core/thread_safe_queue.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using std::chrono::milliseconds;
using testing::LogCapture;

// Runs `body` and aborts the test process if it has not returned in time, so a hang fails fast
// instead of waiting for the test runner's time-out.
void WithinDeadline(std::chrono::seconds limit, const std::function<void()>& body) {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate form returns false only when limit passes with done still unset; abort then
    // ends the whole test process, since the body cannot be cancelled from here.
    if (!done_cv.wait_for(lock, limit, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return done; })) {
      fprintf(stderr, "test body still running after %lld s\n",
              static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  body();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();
}

enum class Block { kRead, kPoll, kSelect, kAccept, kSleep };

const char* BlockName(Block b) {
  switch (b) {
    case Block::kRead:
      return "read";
    case Block::kPoll:
      return "poll";
    case Block::kSelect:
      return "select";
    case Block::kAccept:
      return "accept";
    case Block::kSleep:
      return "sleep";
  }
  return "?";
}

// A worker in the usual shape: check the flag, block, repeat. The gap between the check and the
// blocking call is where a single stop signal gets lost.
class BlockingRunnable : public Runnable {
 public:
  // Each runnable owns its pipe and listening socket; nothing is ever written or connected, so
  // read, poll, select and accept stay blocked until a signal arrives.
  explicit BlockingRunnable(Block block) : block_(block) {
    EXPECT_TRUE(android::base::Pipe(&read_fd_, &write_fd_));
    // Bound with only the family, the socket gets a fresh abstract address: nothing to clean up.
    listen_fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0);
    EXPECT_EQ(listen(listen_fd_, 1), 0);
  }

  void set_thread(Thread* thread) { thread_ = thread; }

  // Stores its kernel thread id first so WaitUntilBlocked can find the thread in /proc.
  void Run() override {
    tid_.store(gettid());
    while (!thread_->IsStopRequested()) {
      int rc = 0;
      switch (block_) {
        case Block::kRead: {
          char c;
          rc = static_cast<int>(read(read_fd_, &c, 1));
          break;
        }
        case Block::kPoll: {
          pollfd p{read_fd_, POLLIN, 0};
          rc = poll(&p, 1, -1);
          break;
        }
        case Block::kSelect: {
          fd_set set;
          FD_ZERO(&set);
          FD_SET(read_fd_, &set);
          rc = select(read_fd_ + 1, &set, nullptr, nullptr, nullptr);
          break;
        }
        case Block::kAccept:
          rc = accept(listen_fd_, nullptr, nullptr);
          break;
        case Block::kSleep: {
          timespec forever{3600, 0};
          rc = nanosleep(&forever, nullptr);
          break;
        }
      }
      // Only the stop signal is unblocked in a worker, so each EINTR marks a stop signal that cut
      // a blocking call short; the loop then rereads the flag.
      if (rc < 0 && errno == EINTR) interrupted_.fetch_add(1);
    }
    saw_stop_.store(true);
  }

  pid_t tid() const { return tid_.load(); }
  int interrupted() const { return interrupted_.load(); }
  bool saw_stop() const { return saw_stop_.load(); }

 private:
  Block block_;
  Thread* thread_ = nullptr;
  android::base::unique_fd read_fd_;
  android::base::unique_fd write_fd_;
  android::base::unique_fd listen_fd_;
  std::atomic<pid_t> tid_{0};
  std::atomic<int> interrupted_{0};
  std::atomic<bool> saw_stop_{false};
};

// The kernel's view of a thread of this process: 'S' while it sleeps in a blocking call.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto bracket = line.rfind(')');
  // The name in parentheses may itself hold ')', hence rfind; e.g. "812 (worker) S 1 ..." yields
  // 'S', and a missing or short line yields '?'.
  return bracket == std::string::npos || bracket + 2 >= line.size() ? '?' : line[bracket + 2];
}

void WaitUntilBlocked(const BlockingRunnable& runnable) {
  // tid 0 means Run has not stored its id yet; this polls every millisecond with no limit of its
  // own.
  while (runnable.tid() == 0 || ThreadState(runnable.tid()) != 'S') {
    std::this_thread::sleep_for(milliseconds(1));
  }
}

class ThreadTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
};

class ThreadBlockTest : public ThreadTest, public ::testing::WithParamInterface<Block> {};

TEST_P(ThreadBlockTest, StopAndWaitEndsWorkerBlockedInCall) {
  BlockingRunnable runnable(GetParam());
  Thread thread(&runnable);
  runnable.set_thread(&thread);
  WithinDeadline(std::chrono::seconds(20), [&] {
    ASSERT_EQ(thread.Start(), 0);
    WaitUntilBlocked(runnable);
    // StopAndWait resends the stop signal every resignal interval until the worker ends, so it
    // returns even when the first signal falls after the flag check.
    EXPECT_EQ(thread.StopAndWait(), 0);
  });
  // At least one EINTR shows a signal, not just a flag check, ended the blocking call.
  EXPECT_GE(runnable.interrupted(), 1);
  EXPECT_TRUE(runnable.saw_stop());
}

TEST_P(ThreadBlockTest, ManyStartStopPairsNeverHang) {
  BlockingRunnable runnable(GetParam());
  // A 2 ms resignal interval keeps 300 pairs quick when a stop signal is lost; StopAndWait clears
  // the started state, so each Start is accepted.
  Thread thread(&runnable, milliseconds(2));
  runnable.set_thread(&thread);
  WithinDeadline(std::chrono::seconds(60), [&] {
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(thread.Start(), 0) << "pair " << i;
      // Stop at varying moments: at once, and after the worker had a little time to run.
      if (i % 3 == 1) std::this_thread::yield();
      if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
      ASSERT_EQ(thread.StopAndWait(), 0) << "pair " << i;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Blocks, ThreadBlockTest,
                         ::testing::Values(Block::kRead, Block::kPoll, Block::kSelect,
                                           Block::kAccept, Block::kSleep),
                         [](const auto& info) { return std::string(BlockName(info.param)); });

class CountingRunnable : public Runnable {
 public:
  void Run() override { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

TEST_F(ThreadTest, StopAndWaitTwiceLogsNotStarted) {
  BlockingRunnable runnable(Block::kRead);
  Thread thread(&runnable);
  runnable.set_thread(&thread);
  ASSERT_EQ(thread.Start(), 0);
  ASSERT_EQ(thread.StopAndWait(), 0);
  LogCapture logs;
  // The first StopAndWait cleared the started state, so the second is refused and logs at INFO.
  EXPECT_EQ(thread.StopAndWait(), -1);
  EXPECT_TRUE(logs.Has(android::base::INFO, "Thread has not started"));
}

TEST_F(ThreadTest, NeverStartedThreadRefusesStopAndWait) {
  CountingRunnable runnable;
  Thread thread(&runnable);
  LogCapture logs;
  EXPECT_EQ(thread.StopAndWait(), -1);
  EXPECT_EQ(thread.WaitForFinish(), -1);
  // One entry from each refused call, and Run never happened.
  EXPECT_EQ(logs.entries().size(), 2u);
  EXPECT_TRUE(logs.Has(android::base::INFO, "Thread has not started"));
  EXPECT_EQ(runnable.runs.load(), 0);
}

TEST_F(ThreadTest, WaitForFinishJoinsWorkerThatEndsAndThreadRestarts) {
  CountingRunnable runnable;
  Thread thread(&runnable);
  ASSERT_EQ(thread.Start(), 0);
  // The worker ends on its own, so a plain join suffices; the join clears the started state,
  // letting the second Start succeed and run the runnable again.
  EXPECT_EQ(thread.WaitForFinish(), 0);
  EXPECT_EQ(runnable.runs.load(), 1);
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.WaitForFinish(), 0);
  EXPECT_EQ(runnable.runs.load(), 2);
}

TEST_F(ThreadTest, NullRunnableRunsNothing) {
  Thread thread(nullptr);
  // Thread::Run skips a null runnable, so the worker ends at once and the join succeeds.
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.WaitForFinish(), 0);
}

TEST_F(ThreadTest, StartWhileRunningIsRefused) {
  BlockingRunnable runnable(Block::kPoll);
  Thread thread(&runnable);
  runnable.set_thread(&thread);
  ASSERT_EQ(thread.Start(), 0);
  // Start refuses while the started state is set, so the first worker's handle is kept and still
  // joined below.
  EXPECT_EQ(thread.Start(), EBUSY);
  EXPECT_EQ(thread.StopAndWait(), 0);
}

TEST_F(ThreadTest, DestructorStopsRunningWorker) {
  BlockingRunnable runnable(Block::kRead);
  // The Thread is destroyed at the end of this lambda; its destructor runs StopAndWait, which the
  // deadline guards.
  WithinDeadline(std::chrono::seconds(20), [&] {
    Thread thread(&runnable);
    runnable.set_thread(&thread);
    ASSERT_EQ(thread.Start(), 0);
  });
  EXPECT_TRUE(runnable.saw_stop());
}

std::atomic<pid_t> g_usr1_tid{0};
// Records the id of the thread the kernel chose to run the handler.
void RecordUsr1(int) { g_usr1_tid.store(gettid()); }

TEST_F(ThreadTest, WorkerDoesNotReceiveProcessDirectedSignals) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = &RecordUsr1;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  BlockingRunnable runnable(Block::kRead);
  Thread thread(&runnable);
  runnable.set_thread(&thread);
  ASSERT_EQ(thread.Start(), 0);
  WaitUntilBlocked(runnable);

  // A process-directed signal goes to a thread that does not block it; the worker blocks all but
  // the stop signal, so the test expects this thread.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  while (g_usr1_tid.load() == 0) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(g_usr1_tid.load(), gettid());
  EXPECT_NE(g_usr1_tid.load(), runnable.tid());
  // Zero shows SIGUSR1 never cut the worker's read short.
  EXPECT_EQ(runnable.interrupted(), 0);

  EXPECT_EQ(thread.StopAndWait(), 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

// The main command queue.
class ThreadSafeQueueTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
};

TEST_F(ThreadSafeQueueTest, TasksRunOnceInEnqueueOrder) {
  ThreadSafeQueue<std::function<void()>> queue;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) queue.Enqueue([&ran, i] { ran.push_back(i); });
  // Each Dequeue is called and its task run at once, so ran records the order tasks leave the
  // queue.
  for (int i = 0; i < 5; ++i) queue.Dequeue()();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ThreadSafeQueueTest, WaitingConsumerWakesForOneTask) {
  ThreadSafeQueue<std::function<void()>> queue;
  std::atomic<bool> ran{false};
  // The consumer may call Dequeue before anything is enqueued; join returns only once Dequeue has
  // handed it the task and the task has run.
  std::thread consumer([&] { queue.Dequeue()(); });
  queue.Enqueue([&] { ran.store(true); });
  consumer.join();
  EXPECT_TRUE(ran.load());
}

TEST_F(ThreadSafeQueueTest, ManyProducersKeepEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  ThreadSafeQueue<std::pair<int, int>> queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kItems; ++i) queue.Enqueue({p, i});
    });
  }
  std::vector<int> next(kProducers, 0);
  // Consumes all 8000 items while producers still run; producers may interleave, but next[p]
  // checks each producer's items arrive as 0, 1, 2 and so on in turn.
  for (int n = 0; n < kProducers * kItems; ++n) {
    const auto [p, i] = queue.Dequeue();
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(next, std::vector<int>(kProducers, kItems));
}

// A worker the system gives no thread (throughput tests start theirs on a modem request or a
// signal): Start reports it, nothing runs and nothing needs stopping; the next Start runs.
TEST(ThreadStartTest, StartWithoutAThreadIsReportedAndTheNextStartRuns) {
  class Counting : public Runnable {
   public:
    void Run() override { ++runs; }
    std::atomic<int> runs{0};
  } counting;
  Thread thread(&counting);
  // Refuses a "worker" start; Thread::Start checks that name and returns EAGAIN without creating a
  // thread.
  corvane::testing::RefuseThreadStarts("worker", 1);
  EXPECT_EQ(thread.Start(), EAGAIN);
  EXPECT_EQ(thread.WaitForFinish(), -1);
  // The refusal covered only the first Start: this one creates the worker, which runs once.
  ASSERT_EQ(thread.Start(), 0);
  EXPECT_EQ(thread.WaitForFinish(), 0);
  EXPECT_EQ(counting.runs.load(), 1);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
