#include "pw_function/function.h"

#include <array>
#include <memory>

#include "gtest/gtest.h"

namespace {

int Twice(int x) { return 2 * x; }

TEST(Function, WrapsLambdasPointersAndNothing) {
  fit::function<int(int)> f;
  EXPECT_FALSE(f);
  EXPECT_TRUE(f == nullptr);
  f = Twice;
  EXPECT_EQ(f(4), 8);
  int (*null_pointer)(int) = nullptr;
  f = null_pointer;
  EXPECT_FALSE(f);
  int offset = 1;
  f = [offset](int x) { return x + offset; };
  EXPECT_EQ(f(4), 5);
}

TEST(Function, MoveOnlyAndLargeTargetsSurviveMoves) {
  auto owned = std::make_unique<int>(7);
  std::array<int, 64> big{};
  big[63] = 3;
  pw::Function<int()> small = [p = std::move(owned)] { return *p; };
  pw::Function<int()> large = [big] { return big[63]; };
  pw::Function<int()> moved_small = std::move(small);
  pw::Function<int()> moved_large = std::move(large);
  EXPECT_FALSE(small);
  EXPECT_FALSE(large);
  EXPECT_EQ(moved_small(), 7);
  EXPECT_EQ(moved_large(), 3);
}

TEST(Function, MutableStateIsKept) {
  fit::function<int()> counter = [n = 0]() mutable { return ++n; };
  counter();
  EXPECT_EQ(counter(), 2);
}

TEST(Callback, EmptyAfterOneCall) {
  auto token = std::make_shared<int>(1);
  fit::callback<int(int)> once = [token](int x) { return x + *token; };
  EXPECT_EQ(token.use_count(), 2);
  EXPECT_EQ(once(1), 2);
  EXPECT_FALSE(once);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
