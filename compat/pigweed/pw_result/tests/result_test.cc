#include "pw_result/result.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace pw {
namespace {

Result<int> Half(int value) {
  if (value % 2 != 0) {
    return Status::InvalidArgument();
  }
  return value / 2;
}

Result<int> Quarter(int value) {
  PW_TRY_ASSIGN(int half, Half(value));
  return Half(half);
}

TEST(Result, ValueOrStatus) {
  Result<int> good = Half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  EXPECT_EQ(good.value_or(0), 4);

  Result<int> bad = Half(3);
  EXPECT_EQ(bad.status(), Status::InvalidArgument());
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, TryAssignPropagatesTheError) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).status(), Status::InvalidArgument());
  EXPECT_EQ(Quarter(3).status(), Status::InvalidArgument());
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<std::string>> result(std::make_unique<std::string>("x"));
  std::unique_ptr<std::string> taken = std::move(result).value();
  EXPECT_EQ(*taken, "x");
  EXPECT_EQ(result->get(), nullptr);
}

TEST(ResultDeathTest, ReadingAnErrorAborts) {
  Result<int> bad = Status::NotFound();
  EXPECT_DEATH((void)bad.value(), "ok\\(\\)");
  EXPECT_DEATH((void)Result<int>{OkStatus()}, "");
}

}  // namespace
}  // namespace pw
