#pragma once

#include <cstddef>
#include <cstdint>

#include "pw_status/status.h"

namespace pw {

// A status and a size in one word: the size keeps 59 bits, the code the top five.
class [[nodiscard]] StatusWithSize {
 public:
  static constexpr StatusWithSize Cancelled(size_t size = 0) {
    return StatusWithSize(Status::Cancelled(), size);
  }
  static constexpr StatusWithSize Unknown(size_t size = 0) {
    return StatusWithSize(Status::Unknown(), size);
  }
  static constexpr StatusWithSize InvalidArgument(size_t size = 0) {
    return StatusWithSize(Status::InvalidArgument(), size);
  }
  static constexpr StatusWithSize DeadlineExceeded(size_t size = 0) {
    return StatusWithSize(Status::DeadlineExceeded(), size);
  }
  static constexpr StatusWithSize NotFound(size_t size = 0) {
    return StatusWithSize(Status::NotFound(), size);
  }
  static constexpr StatusWithSize AlreadyExists(size_t size = 0) {
    return StatusWithSize(Status::AlreadyExists(), size);
  }
  static constexpr StatusWithSize PermissionDenied(size_t size = 0) {
    return StatusWithSize(Status::PermissionDenied(), size);
  }
  static constexpr StatusWithSize ResourceExhausted(size_t size = 0) {
    return StatusWithSize(Status::ResourceExhausted(), size);
  }
  static constexpr StatusWithSize FailedPrecondition(size_t size = 0) {
    return StatusWithSize(Status::FailedPrecondition(), size);
  }
  static constexpr StatusWithSize Aborted(size_t size = 0) {
    return StatusWithSize(Status::Aborted(), size);
  }
  static constexpr StatusWithSize OutOfRange(size_t size = 0) {
    return StatusWithSize(Status::OutOfRange(), size);
  }
  static constexpr StatusWithSize Unimplemented(size_t size = 0) {
    return StatusWithSize(Status::Unimplemented(), size);
  }
  static constexpr StatusWithSize Internal(size_t size = 0) {
    return StatusWithSize(Status::Internal(), size);
  }
  static constexpr StatusWithSize Unavailable(size_t size = 0) {
    return StatusWithSize(Status::Unavailable(), size);
  }
  static constexpr StatusWithSize DataLoss(size_t size = 0) {
    return StatusWithSize(Status::DataLoss(), size);
  }
  static constexpr StatusWithSize Unauthenticated(size_t size = 0) {
    return StatusWithSize(Status::Unauthenticated(), size);
  }

  explicit constexpr StatusWithSize(size_t size = 0) : StatusWithSize(OkStatus(), size) {}
  constexpr StatusWithSize(Status status, size_t size) : size_(size & kSizeMask), status_(status) {}

  constexpr StatusWithSize(const StatusWithSize&) = default;
  constexpr StatusWithSize& operator=(const StatusWithSize&) = default;

  constexpr void UpdateAndAdd(StatusWithSize new_status_with_size) {
    status_.Update(new_status_with_size.status());
    size_ = (size_ + new_status_with_size.size()) & kSizeMask;
  }
  constexpr void ZeroIfNotOk() {
    if (!ok()) {
      size_ = 0;
    }
  }
  constexpr void IgnoreError() const {}

  constexpr size_t size() const { return size_; }
  [[nodiscard]] constexpr bool ok() const { return status_.ok(); }
  constexpr Status status() const { return status_; }

  [[nodiscard]] constexpr bool IsCancelled() const { return status_.IsCancelled(); }
  [[nodiscard]] constexpr bool IsDeadlineExceeded() const { return status_.IsDeadlineExceeded(); }
  [[nodiscard]] constexpr bool IsNotFound() const { return status_.IsNotFound(); }
  [[nodiscard]] constexpr bool IsResourceExhausted() const { return status_.IsResourceExhausted(); }
  [[nodiscard]] constexpr bool IsOutOfRange() const { return status_.IsOutOfRange(); }
  [[nodiscard]] constexpr bool IsDataLoss() const { return status_.IsDataLoss(); }
  [[nodiscard]] constexpr bool IsUnavailable() const { return status_.IsUnavailable(); }

 private:
  static constexpr size_t kSizeMask = (size_t{1} << (sizeof(size_t) * 8 - 5)) - 1;

  size_t size_;
  Status status_;
};

}  // namespace pw
