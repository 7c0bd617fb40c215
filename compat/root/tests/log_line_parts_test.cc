#include "corvane/log_line_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Expected(const timespec& now) {
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  const size_t size = strftime(text, sizeof(text), "%m-%d %H:%M:%S", &local);
  char millis[24];
  snprintf(millis, sizeof(millis), ".%03ld", now.tv_nsec / 1000000);
  return std::string(text, size) + millis;
}

std::string Made(const timespec& now) {
  char text[corvane::kLocalMillisecondTextLimit];
  return std::string(text, corvane::LocalMillisecondText(now, text));
}

// The text is shared between threads and reused within a second: each step must still show its
// own time, whichever thread made the text before it.
TEST(LogLinePartsTest, MillisecondTextIsRightWhoeverMadeTheLastOne) {
  const timespec steps[] = {
      {1'700'000'000, 5'000'000},   {1'700'000'000, 5'999'999},   {1'700'000'000, 999'000'000},
      {1'700'000'001, 0},           {1'699'999'999, 123'000'000},  // back in time
      {1'700'000'001, 0},           {1'700'086'400, 42'000'000},   // a day later
      {1'700'000'001, 500'000'000},
  };
  for (const timespec& step : steps) {
    SCOPED_TRACE(step.tv_sec * 1000 + step.tv_nsec / 1000000);
    EXPECT_EQ(Made(step), Expected(step));
    std::string other_thread;
    std::thread([&] { other_thread = Made(step); }).join();
    EXPECT_EQ(other_thread, Expected(step));
    EXPECT_EQ(corvane::LocalSecondText(step.tv_sec), Expected(step).substr(0, 14));
  }
}

TEST(LogLinePartsTest, ThreadsLoggingAtOnceEachGetTheirOwnTime) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        const timespec now{1'700'000'000 + (i + t) % 3, ((i * 7 + t) % 1000) * 1'000'000L};
        if (Made(now) != Expected(now)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(LogLinePartsTest, NumbersAreFormattedAsPrintfWould) {
  for (const long long value : {0LL, 7LL, -7LL, 12345LL, -1234LL, 123456LL, LLONG_MIN, LLONG_MAX}) {
    for (const size_t width : {0, 5, 22}) {
      char expected[32];
      snprintf(expected, sizeof(expected), "%*lld", static_cast<int>(width), value);
      char made[32];
      EXPECT_EQ(std::string(made, corvane::FormatPadded(made, value, width)), expected);
      std::string appended = "x";
      corvane::AppendPadded(appended, value, width);
      EXPECT_EQ(appended, std::string("x") + expected);
    }
  }
}

}  // namespace
