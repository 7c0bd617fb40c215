#pragma once

#include <utility>

#include "pw_preprocessor/concat.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"

// Returns the status of `expr` (a Status, StatusWithSize or Result) from the enclosing function
// when it is not OK.
#define PW_TRY(expr)                                          \
  do {                                                        \
    if (auto&& _pw_try_value = (expr); !_pw_try_value.ok()) { \
      return ::pw::internal::ConvertToStatus(_pw_try_value);  \
    }                                                         \
  } while (0)

// Assigns the value of a Result (or the size of a StatusWithSize) to `lhs`, or returns its status.
#define PW_TRY_ASSIGN(lhs, expression) \
  _PW_TRY_ASSIGN(PW_CONCAT(_pw_try_assign_, __COUNTER__), lhs, expression)

#define _PW_TRY_ASSIGN(result, lhs, expr)           \
  auto result = (expr);                             \
  if (!result.ok()) {                               \
    return ::pw::internal::ConvertToStatus(result); \
  }                                                 \
  lhs = ::pw::internal::ConvertToValue(result)

// For functions returning StatusWithSize: returns an error StatusWithSize as it is, and an error
// Status with size 0.
#define PW_TRY_WITH_SIZE(expr)                                       \
  do {                                                               \
    if (auto&& _pw_try_value = (expr); !_pw_try_value.ok()) {        \
      return ::pw::internal::ConvertToStatusWithSize(_pw_try_value); \
    }                                                                \
  } while (0)

namespace pw::internal {

constexpr Status ConvertToStatus(Status status) { return status; }
constexpr Status ConvertToStatus(StatusWithSize status_with_size) {
  return status_with_size.status();
}
template <typename T>
constexpr Status ConvertToStatus(const T& result) {
  return result.status();
}

constexpr size_t ConvertToValue(StatusWithSize status_with_size) { return status_with_size.size(); }
template <typename T>
constexpr auto ConvertToValue(T& result) {
  return std::move(*result);
}

constexpr StatusWithSize ConvertToStatusWithSize(Status status) {
  return StatusWithSize(status, 0);
}
constexpr StatusWithSize ConvertToStatusWithSize(StatusWithSize status_with_size) {
  return status_with_size;
}
template <typename T>
constexpr StatusWithSize ConvertToStatusWithSize(const T& result) {
  return StatusWithSize(result.status(), 0);
}

}  // namespace pw::internal
