#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pw_chrono/system_clock.h"
#include "pw_sync/binary_semaphore.h"
#include "pw_sync/counting_semaphore.h"
#include "pw_sync/mutex.h"
#include "pw_sync/timed_thread_notification.h"

namespace pw::sync {
namespace {

using namespace std::chrono_literals;
using chrono::SystemClock;

TEST(BinarySemaphore, ReleaseSaturatesAtOne) {
  BinarySemaphore sem;
  EXPECT_FALSE(sem.try_acquire());
  sem.release();
  sem.release();
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_FALSE(sem.try_acquire());
}

TEST(BinarySemaphore, TimedAcquireTimesOutAfterTheDeadline) {
  BinarySemaphore sem;
  const SystemClock::time_point start = SystemClock::now();
  EXPECT_FALSE(sem.try_acquire_for(SystemClock::for_at_least(5ms)));
  EXPECT_GE(SystemClock::now() - start, 5ms);
  EXPECT_FALSE(sem.try_acquire_until(SystemClock::now() - 1s));
  EXPECT_FALSE(sem.try_acquire_for(SystemClock::duration(-1)));
}

TEST(BinarySemaphore, WakesAWaiterFromAnotherThread) {
  BinarySemaphore ready;
  BinarySemaphore done;
  std::thread waiter([&] {
    ready.acquire();
    done.release();
  });
  ready.release();
  EXPECT_TRUE(done.try_acquire_until(SystemClock::TimePointAfterAtLeast(10s)));
  waiter.join();
}

TEST(CountingSemaphore, Counts) {
  CountingSemaphore sem;
  sem.release(3);
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_TRUE(sem.try_acquire_for(1ms));
  EXPECT_FALSE(sem.try_acquire());
}

// Releases and waits racing from many threads: no release is lost and none is taken twice.
TEST(CountingSemaphore, EveryReleaseIsTakenOnceUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  CountingSemaphore sem;
  std::atomic<int> timed_out{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) sem.release();
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          sem.acquire();
        } else if (!sem.try_acquire_for(SystemClock::for_at_least(10s))) {
          ++timed_out;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(timed_out.load(), 0);
  EXPECT_FALSE(sem.try_acquire());
}

TEST(TimedThreadNotification, ReleasedBeforeWait) {
  TimedThreadNotification notification;
  notification.release();
  EXPECT_TRUE(notification.try_acquire_for(0ms));
}

TEST(Mutex, SerialisesIncrements) {
  Mutex mutex;
  int value = 0;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      std::lock_guard lock(mutex);
      ++value;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(value, 2000);
}

TEST(SystemClock, IsMonotonicNanoseconds) {
  static_assert(std::is_same_v<SystemClock::period, std::nano>);
  EXPECT_EQ(SystemClock::for_at_least(std::chrono::duration<double, std::micro>(1.5)).count(),
            1500);
  const SystemClock::time_point a = SystemClock::now();
  EXPECT_LE(a, SystemClock::now());
}

}  // namespace
}  // namespace pw::sync
