// Status codes, status objects and the status header.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <string>

namespace binder_test {
namespace {

TEST(StatusTest, ConstantsHaveThePlatformValues) {
  struct Case {
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {
      {STATUS_OK, 0},
      {STATUS_UNKNOWN_ERROR, static_cast<int32_t>(0x80000000u)},
      {STATUS_NO_MEMORY, -12},
      {STATUS_INVALID_OPERATION, -38},
      {STATUS_BAD_VALUE, -22},
      {STATUS_BAD_TYPE, static_cast<int32_t>(0x80000001u)},
      {STATUS_NAME_NOT_FOUND, -2},
      {STATUS_PERMISSION_DENIED, -1},
      {STATUS_NO_INIT, -19},
      {STATUS_ALREADY_EXISTS, -17},
      {STATUS_DEAD_OBJECT, -32},
      {STATUS_FAILED_TRANSACTION, static_cast<int32_t>(0x80000002u)},
      {STATUS_BAD_INDEX, -75},
      {STATUS_NOT_ENOUGH_DATA, -61},
      {STATUS_WOULD_BLOCK, -11},
      {STATUS_TIMED_OUT, -110},
      {STATUS_UNKNOWN_TRANSACTION, -74},
      {STATUS_FDS_NOT_ALLOWED, static_cast<int32_t>(0x80000007u)},
      {STATUS_UNEXPECTED_NULL, -2147483640},
      {EX_NONE, 0},
      {EX_SECURITY, -1},
      {EX_ILLEGAL_ARGUMENT, -3},
      {EX_NULL_POINTER, -4},
      {EX_ILLEGAL_STATE, -5},
      {EX_UNSUPPORTED_OPERATION, -7},
      {EX_SERVICE_SPECIFIC, -8},
      {EX_TRANSACTION_FAILED, -129},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected);
}

TEST(StatusTest, ConstructorsAndGetters) {
  struct Case {
    const char* name;
    ndk::ScopedAStatus status;
    bool ok;
    binder_exception_t exception;
    int32_t service_specific;
    binder_status_t transaction_error;
    const char* message;
  };
  Case cases[] = {
      {"ok", ndk::ScopedAStatus::ok(), true, EX_NONE, 0, STATUS_OK, ""},
      {"from status OK", ndk::ScopedAStatus::fromStatus(STATUS_OK), true, EX_NONE, 0, STATUS_OK,
       ""},
      {"from status", ndk::ScopedAStatus::fromStatus(STATUS_TIMED_OUT), false,
       EX_TRANSACTION_FAILED, 0, STATUS_TIMED_OUT, ""},
      {"unknown error", ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_ERROR), false,
       EX_TRANSACTION_FAILED, 0, STATUS_UNKNOWN_ERROR, ""},
      {"exception", ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "no"), false,
       EX_SECURITY, 0, STATUS_OK, "no"},
      {"transaction failed exception", ndk::ScopedAStatus::fromExceptionCode(EX_TRANSACTION_FAILED),
       false, EX_TRANSACTION_FAILED, 0, STATUS_FAILED_TRANSACTION, ""},
      {"service specific", ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "why"),
       false, EX_SERVICE_SPECIFIC, 42, STATUS_OK, "why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.isOk(), c.ok);
    EXPECT_EQ(c.status.getExceptionCode(), c.exception);
    EXPECT_EQ(c.status.getServiceSpecificError(), c.service_specific);
    EXPECT_EQ(c.status.getStatus(), c.transaction_error);
    EXPECT_STREQ(c.status.getMessage(), c.message);
    EXPECT_FALSE(c.status.getDescription().empty());
  }
  EXPECT_FALSE(ndk::ScopedAStatus().isOk());
  EXPECT_EQ(ndk::ScopedAStatus::fromServiceSpecificError(3).getDescription(),
            "Status(-8, EX_SERVICE_SPECIFIC): '3: '");
}

TEST(StatusTest, StatusHeaderRoundTripsAndTransactionErrorsAreNotWritten) {
  struct Case {
    const char* name;
    ndk::ScopedAStatus status;
    binder_status_t write_result;
    size_t size;
  };
  Case cases[] = {
      {"ok", ndk::ScopedAStatus::ok(), STATUS_OK, 4},
      // exception, message "ab" (length, 3 code units padded to 8), no stack trace
      {"exception", ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_NULL_POINTER, "ab"),
       STATUS_OK, 4 + 4 + 8 + 4},
      {"service specific", ndk::ScopedAStatus::fromServiceSpecificError(-9), STATUS_OK,
       4 + 4 + 4 + 4 + 4},
      {"transaction error", ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT), STATUS_DEAD_OBJECT,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(AParcel_writeStatusHeader(parcel.get(), c.status.get()), c.write_result);
    EXPECT_EQ(static_cast<size_t>(AParcel_getDataSize(parcel.get())), c.size);
    if (c.write_result != STATUS_OK) continue;
    AParcel_setDataPosition(parcel.get(), 0);
    ndk::ScopedAStatus read;
    ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), read.getR()), STATUS_OK);
    EXPECT_EQ(read.getExceptionCode(), c.status.getExceptionCode());
    EXPECT_EQ(read.getServiceSpecificError(), c.status.getServiceSpecificError());
    EXPECT_STREQ(read.getMessage(), c.status.getMessage());
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
  }
}

TEST(StatusTest, ReplyHeaderIsSkipped) {
  ndk::ScopedAParcel parcel(AParcel_create());
  AParcel_writeInt32(parcel.get(), -128);
  AParcel_writeInt32(parcel.get(), 12);  // its own size field and two more words
  AParcel_writeInt32(parcel.get(), 1);
  AParcel_writeInt32(parcel.get(), 2);
  AParcel_writeInt32(parcel.get(), 77);
  AParcel_setDataPosition(parcel.get(), 0);
  ndk::ScopedAStatus status;
  ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), status.getR()), STATUS_OK);
  EXPECT_TRUE(status.isOk());
  int32_t value = 0;
  ASSERT_EQ(AParcel_readInt32(parcel.get(), &value), STATUS_OK);
  EXPECT_EQ(value, 77);
}

}  // namespace
}  // namespace binder_test
