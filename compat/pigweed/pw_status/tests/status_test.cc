#include "pw_status/status.h"

#include <string_view>

#include "gtest/gtest.h"
#include "pw_status/status_with_size.h"
#include "pw_status/try.h"

namespace pw {
namespace {

struct CodeCase {
  Status status;
  int code;
  std::string_view name;
};

constexpr CodeCase kCodes[] = {
    {OkStatus(), 0, "OK"},
    {Status::Cancelled(), 1, "CANCELLED"},
    {Status::Unknown(), 2, "UNKNOWN"},
    {Status::InvalidArgument(), 3, "INVALID_ARGUMENT"},
    {Status::DeadlineExceeded(), 4, "DEADLINE_EXCEEDED"},
    {Status::NotFound(), 5, "NOT_FOUND"},
    {Status::AlreadyExists(), 6, "ALREADY_EXISTS"},
    {Status::PermissionDenied(), 7, "PERMISSION_DENIED"},
    {Status::ResourceExhausted(), 8, "RESOURCE_EXHAUSTED"},
    {Status::FailedPrecondition(), 9, "FAILED_PRECONDITION"},
    {Status::Aborted(), 10, "ABORTED"},
    {Status::OutOfRange(), 11, "OUT_OF_RANGE"},
    {Status::Unimplemented(), 12, "UNIMPLEMENTED"},
    {Status::Internal(), 13, "INTERNAL"},
    {Status::Unavailable(), 14, "UNAVAILABLE"},
    {Status::DataLoss(), 15, "DATA_LOSS"},
    {Status::Unauthenticated(), 16, "UNAUTHENTICATED"},
};

TEST(Status, EveryCodeHasItsNumberAndName) {
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.status.code()), c.code);
    EXPECT_EQ(std::string_view(c.status.str()), c.name);
    EXPECT_EQ(std::string_view(pw_StatusString(static_cast<pw_Status>(c.code))), c.name);
    EXPECT_EQ(c.status.ok(), c.code == 0);
    EXPECT_EQ(Status(static_cast<pw_Status>(c.code)), c.status);
  }
  EXPECT_STREQ(pw_StatusString(static_cast<pw_Status>(17)), "INVALID STATUS");
  EXPECT_STREQ(pw_StatusString(static_cast<pw_Status>(31)), "INVALID STATUS");
}

TEST(Status, UpdateKeepsTheFirstError) {
  Status status;
  status.Update(OkStatus());
  EXPECT_TRUE(status.ok());
  status.Update(Status::NotFound());
  status.Update(Status::DataLoss());
  EXPECT_EQ(status, Status::NotFound());
}

TEST(StatusWithSize, CarriesBoth) {
  StatusWithSize ok(42);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.size(), 42u);
  StatusWithSize error = StatusWithSize::ResourceExhausted(7);
  EXPECT_EQ(error.status(), Status::ResourceExhausted());
  EXPECT_EQ(error.size(), 7u);
  ok.UpdateAndAdd(error);
  EXPECT_EQ(ok.status(), Status::ResourceExhausted());
  EXPECT_EQ(ok.size(), 49u);
}

Status Fails() { return Status::Aborted(); }
StatusWithSize Sized(bool fail) { return fail ? StatusWithSize::OutOfRange(3) : StatusWithSize(5); }

Status UsesTry(bool fail, size_t& size) {
  PW_TRY(fail ? Fails() : OkStatus());
  PW_TRY_ASSIGN(size, Sized(false));
  return OkStatus();
}

StatusWithSize UsesTryWithSize(bool fail) {
  PW_TRY_WITH_SIZE(Sized(fail));
  return StatusWithSize(1);
}

TEST(Try, ReturnsTheErrorOrGoesOn) {
  size_t size = 0;
  EXPECT_EQ(UsesTry(true, size), Status::Aborted());
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(UsesTry(false, size), OkStatus());
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(UsesTryWithSize(true).status(), Status::OutOfRange());
  EXPECT_EQ(UsesTryWithSize(true).size(), 3u);
  EXPECT_EQ(UsesTryWithSize(false).size(), 1u);
}

}  // namespace
}  // namespace pw
