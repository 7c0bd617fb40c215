#pragma once

#include "pw_preprocessor/util.h"

PW_EXTERN_C_START

// In C++ the codes have a fixed underlying type, so a code a peer sends that is not in this list
// can still be held and passed on as it came.
#ifdef __cplusplus
#define PW_STATUS_ENUM_BASE : int
#else
#define PW_STATUS_ENUM_BASE
#endif

// The canonical status codes, numbered as on every Pigweed peer (they travel in pw_rpc packets).
typedef enum PW_STATUS_ENUM_BASE {
  PW_STATUS_OK = 0,
  PW_STATUS_CANCELLED = 1,
  PW_STATUS_UNKNOWN = 2,
  PW_STATUS_INVALID_ARGUMENT = 3,
  PW_STATUS_DEADLINE_EXCEEDED = 4,
  PW_STATUS_NOT_FOUND = 5,
  PW_STATUS_ALREADY_EXISTS = 6,
  PW_STATUS_PERMISSION_DENIED = 7,
  PW_STATUS_RESOURCE_EXHAUSTED = 8,
  PW_STATUS_FAILED_PRECONDITION = 9,
  PW_STATUS_ABORTED = 10,
  PW_STATUS_OUT_OF_RANGE = 11,
  PW_STATUS_UNIMPLEMENTED = 12,
  PW_STATUS_INTERNAL = 13,
  PW_STATUS_UNAVAILABLE = 14,
  PW_STATUS_DATA_LOSS = 15,
  PW_STATUS_UNAUTHENTICATED = 16,
  PW_STATUS_LAST_ = PW_STATUS_UNAUTHENTICATED,
} pw_Status;

// The code's name in capitals ("OK", "DATA_LOSS"); "INVALID STATUS" for a value out of range.
const char* pw_StatusString(pw_Status status);

PW_EXTERN_C_END

#ifdef __cplusplus

namespace pw {

class [[nodiscard]] Status {
 public:
  using Code = pw_Status;

  [[nodiscard]] static constexpr Status Cancelled() { return PW_STATUS_CANCELLED; }
  [[nodiscard]] static constexpr Status Unknown() { return PW_STATUS_UNKNOWN; }
  [[nodiscard]] static constexpr Status InvalidArgument() { return PW_STATUS_INVALID_ARGUMENT; }
  [[nodiscard]] static constexpr Status DeadlineExceeded() { return PW_STATUS_DEADLINE_EXCEEDED; }
  [[nodiscard]] static constexpr Status NotFound() { return PW_STATUS_NOT_FOUND; }
  [[nodiscard]] static constexpr Status AlreadyExists() { return PW_STATUS_ALREADY_EXISTS; }
  [[nodiscard]] static constexpr Status PermissionDenied() { return PW_STATUS_PERMISSION_DENIED; }
  [[nodiscard]] static constexpr Status ResourceExhausted() { return PW_STATUS_RESOURCE_EXHAUSTED; }
  [[nodiscard]] static constexpr Status FailedPrecondition() {
    return PW_STATUS_FAILED_PRECONDITION;
  }
  [[nodiscard]] static constexpr Status Aborted() { return PW_STATUS_ABORTED; }
  [[nodiscard]] static constexpr Status OutOfRange() { return PW_STATUS_OUT_OF_RANGE; }
  [[nodiscard]] static constexpr Status Unimplemented() { return PW_STATUS_UNIMPLEMENTED; }
  [[nodiscard]] static constexpr Status Internal() { return PW_STATUS_INTERNAL; }
  [[nodiscard]] static constexpr Status Unavailable() { return PW_STATUS_UNAVAILABLE; }
  [[nodiscard]] static constexpr Status DataLoss() { return PW_STATUS_DATA_LOSS; }
  [[nodiscard]] static constexpr Status Unauthenticated() { return PW_STATUS_UNAUTHENTICATED; }

  constexpr Status(Code code = PW_STATUS_OK) : code_(code) {}
  constexpr Status(const Status&) = default;
  constexpr Status& operator=(const Status&) = default;

  constexpr Code code() const { return code_; }
  [[nodiscard]] constexpr bool ok() const { return code_ == PW_STATUS_OK; }

  [[nodiscard]] constexpr bool IsCancelled() const { return code_ == PW_STATUS_CANCELLED; }
  [[nodiscard]] constexpr bool IsUnknown() const { return code_ == PW_STATUS_UNKNOWN; }
  [[nodiscard]] constexpr bool IsInvalidArgument() const {
    return code_ == PW_STATUS_INVALID_ARGUMENT;
  }
  [[nodiscard]] constexpr bool IsDeadlineExceeded() const {
    return code_ == PW_STATUS_DEADLINE_EXCEEDED;
  }
  [[nodiscard]] constexpr bool IsNotFound() const { return code_ == PW_STATUS_NOT_FOUND; }
  [[nodiscard]] constexpr bool IsAlreadyExists() const { return code_ == PW_STATUS_ALREADY_EXISTS; }
  [[nodiscard]] constexpr bool IsPermissionDenied() const {
    return code_ == PW_STATUS_PERMISSION_DENIED;
  }
  [[nodiscard]] constexpr bool IsResourceExhausted() const {
    return code_ == PW_STATUS_RESOURCE_EXHAUSTED;
  }
  [[nodiscard]] constexpr bool IsFailedPrecondition() const {
    return code_ == PW_STATUS_FAILED_PRECONDITION;
  }
  [[nodiscard]] constexpr bool IsAborted() const { return code_ == PW_STATUS_ABORTED; }
  [[nodiscard]] constexpr bool IsOutOfRange() const { return code_ == PW_STATUS_OUT_OF_RANGE; }
  [[nodiscard]] constexpr bool IsUnimplemented() const { return code_ == PW_STATUS_UNIMPLEMENTED; }
  [[nodiscard]] constexpr bool IsInternal() const { return code_ == PW_STATUS_INTERNAL; }
  [[nodiscard]] constexpr bool IsUnavailable() const { return code_ == PW_STATUS_UNAVAILABLE; }
  [[nodiscard]] constexpr bool IsDataLoss() const { return code_ == PW_STATUS_DATA_LOSS; }
  [[nodiscard]] constexpr bool IsUnauthenticated() const {
    return code_ == PW_STATUS_UNAUTHENTICATED;
  }

  // Keeps the first error: an OK status takes `other`, an error stays as it is.
  constexpr void Update(Status other) {
    if (ok()) {
      code_ = other.code();
    }
  }

  // Marks a status as deliberately unused.
  constexpr void IgnoreError() const {}

  const char* str() const { return pw_StatusString(code_); }

 private:
  Code code_;
};

[[nodiscard]] constexpr Status OkStatus() { return Status(); }

constexpr bool operator==(const Status& lhs, const Status& rhs) { return lhs.code() == rhs.code(); }
constexpr bool operator!=(const Status& lhs, const Status& rhs) { return !(lhs == rhs); }

}  // namespace pw

#endif  // __cplusplus
