/*
 * Tests ThreadOwner, which marks the one thread allowed to touch the state it guards. A Scope
 * claims the owner for the current thread, AssertHeld checks that claim, and the claim passes to
 * another thread once the Scope ends. Debug builds also check three cases that abort with the
 * owner's name in the message: use with no Scope, use from a thread other than the holder, and a
 * second Scope taken while the first is live.
 */
#include "corvane/thread_owner.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct OwnedCounter {
  // This name is the prefix of every abort message checked below.
  corvane::ThreadOwner owner{"counter thread"};
  // The annotation lets the thread-safety analysis tie `count` to `owner`.
  int count PW_GUARDED_BY(owner) = 0;

  void Bump() {
    owner.AssertHeld();
    ++count;
  }
};

TEST(ThreadOwnerTest, TheHoldingThreadUsesTheStateAndHandsItOnWhenItsScopeEnds) {
  OwnedCounter counter;
  // Each thread is joined before the next starts, so each Scope begins only after the previous one
  // has ended; with the test thread's own Bump this gives 3.
  for (int round = 0; round < 2; ++round) {
    std::thread([&] {
      corvane::ThreadOwner::Scope scope(counter.owner);
      counter.Bump();
    }).join();
  }
  corvane::ThreadOwner::Scope scope(counter.owner);
  counter.Bump();
  EXPECT_EQ(counter.count, 3);
}

#ifndef NDEBUG
TEST(ThreadOwnerDeathTest, AnotherThreadOrASecondHolderAborts) {
  // The "threadsafe" style re-runs the test binary for each death check instead of only forking,
  // which suits snippets that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OwnedCounter counter;
        counter.Bump();
      },
      "counter thread: used off its owning thread");
  EXPECT_DEATH(
      {
        OwnedCounter counter;
        corvane::ThreadOwner::Scope scope(counter.owner);
        std::thread([&] { counter.Bump(); }).join();
      },
      "counter thread: used off its owning thread");
  // The second Scope is taken while the main thread's Scope is still alive, so the owner is
  // claimed twice at once.
  EXPECT_DEATH(
      {
        OwnedCounter counter;
        corvane::ThreadOwner::Scope scope(counter.owner);
        std::thread([&] { corvane::ThreadOwner::Scope second(counter.owner); }).join();
      },
      "counter thread: held by a second thread");
}
#endif

}  // namespace
