// The helpers every accept loop and every thread started for an outsider share.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/accept_backoff.h"
#include "corvane/rate_limit.h"
#include "corvane/thread_start.h"

namespace {

using namespace std::chrono_literals;

TEST(LogRateLimitTest, OneLinePerIntervalWithTheCountLeftOut) {
  corvane::LogRateLimit limit(5s);
  const auto start = corvane::LogRateLimit::Clock::now();
  uint64_t unlogged = 99;
  ASSERT_TRUE(limit.Due(&unlogged, start));
  EXPECT_EQ(unlogged, 0u);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(limit.Due(&unlogged, start + i * 1s));
  ASSERT_TRUE(limit.Due(&unlogged, start + 5s));
  EXPECT_EQ(unlogged, 3u);
  // After a reset the next line is due at once, as in a fresh process.
  EXPECT_FALSE(limit.Due(&unlogged, start + 6s));
  corvane::testing::ResetLogRateLimits();
  ASSERT_TRUE(limit.Due(&unlogged, start + 6s));
  EXPECT_EQ(unlogged, 0u);
}

// A flood of one event every 10 ms for 3 s: in no second are more than 5 lines logged, and the
// lines' counts of those left out add up to every event.
TEST(LogRateLimitTest, SeveralLinesPerIntervalInAnySecondAndEveryEventCounted) {
  auto now = corvane::LogRateLimit::Clock::now();
  corvane::LogRateLimit limit(1s, 5, [&now] { return now; });
  std::vector<corvane::LogRateLimit::Clock::time_point> lines;
  uint64_t counted = 0;
  const int kEvents = 300;
  for (int i = 0; i < kEvents; ++i, now += 10ms) {
    uint64_t unlogged = 0;
    if (!limit.Due(&unlogged)) continue;
    lines.push_back(now);
    counted += 1 + unlogged;
  }
  for (size_t i = 5; i < lines.size(); ++i) EXPECT_GE(lines[i] - lines[i - 5], 1s) << i;
  EXPECT_EQ(lines.size(), 15u);
  // The events after the last line are reported with the next one.
  now += 1s;
  const std::optional<std::string> end = limit.DueLineEnd();
  ASSERT_TRUE(end.has_value());
  counted += 1 + std::stoull(end->substr(2));
  EXPECT_EQ(counted, kEvents + 1u);
}

// Out of descriptors or memory the wait grows to its cap; a peer that gave up costs no wait; an
// accepted connection starts the growth over.
TEST(AcceptBackoffTest, WaitGrowsToTheCapAndOnlyForFailuresThatRepeat) {
  corvane::AcceptBackoff backoff({.first_wait = 10ms, .max_wait = 35ms, .log_interval = 1h});
  struct Case {
    int error;
    std::chrono::milliseconds wait;
    bool logged;
  };
  const Case cases[] = {
      {EMFILE, 10ms, true},   {ENFILE, 20ms, false},      {ENOMEM, 35ms, false},
      {ENOBUFS, 35ms, false}, {ECONNABORTED, 0ms, false}, {EINTR, 0ms, false},
  };
  for (const Case& c : cases) {
    corvane::AcceptBackoff::Step step = backoff.Failed(c.error);
    EXPECT_EQ(step.wait, c.wait) << c.error;
    EXPECT_EQ(!step.log_text.empty(), c.logged) << c.error;
  }
  backoff.Accepted();
  EXPECT_EQ(backoff.Failed(EMFILE).wait, 10ms);
}

TEST(AcceptBackoffTest, LineNamesTheCauseAndCountsTheFailuresLeftOut) {
  corvane::AcceptBackoff backoff({.first_wait = 1ms, .max_wait = 1ms, .log_interval = 0ms});
  EXPECT_EQ(backoff.Failed(EMFILE).log_text, "Too many open files (errno 24)");
  corvane::AcceptBackoff quiet({.first_wait = 1ms, .max_wait = 1ms, .log_interval = 50ms});
  const auto start = corvane::LogRateLimit::Clock::now();
  ASSERT_FALSE(quiet.Failed(EMFILE, start).log_text.empty());
  EXPECT_TRUE(quiet.Failed(EMFILE, start + 10ms).log_text.empty());
  EXPECT_TRUE(quiet.Failed(EMFILE, start + 49ms).log_text.empty());
  EXPECT_EQ(quiet.Failed(ENFILE, start + 50ms).log_text,
            "Too many open files in system (errno 23), 2 more since the last report");
}

// A refused start drops the body, so what it holds (a connection) is released; the next start of
// that kind, and every start of another kind, goes ahead.
TEST(StartThreadTest, RefusedStartDropsTheBodyAndLaterStartsRun) {
  corvane::testing::RefuseThreadStarts("reader", 1);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  EXPECT_FALSE(corvane::StartDetachedThread("reader", [held = std::move(held)] {}));
  EXPECT_TRUE(watch.expired());

  std::atomic<int> ran{0};
  std::thread other;
  ASSERT_TRUE(corvane::StartThread("flusher", other, [&ran] { ++ran; }));
  other.join();
  std::thread again;
  ASSERT_TRUE(corvane::StartThread("reader", again, [&ran] { ++ran; }));
  again.join();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
