#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "pw_assert/assert.h"
#include "pw_status/status.h"
#include "pw_status/try.h"

namespace pw {

// Either a value or an error status. Reading the value of an error is a precondition violation.
template <typename T>
class [[nodiscard]] Result {
  template <typename U>
  static constexpr bool kIsValueLike =
      std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
      !std::is_same_v<std::decay_t<U>, Status> && !std::is_same_v<std::decay_t<U>, Status::Code> &&
      !std::is_same_v<std::decay_t<U>, std::in_place_t>;

 public:
  using value_type = T;

  // An error; OK is not an error, so it is refused.
  constexpr Result(Status status) : status_(status) { PW_ASSERT(!status.ok()); }
  constexpr Result(Status::Code code) : Result(Status(code)) {}

  template <typename U = T, typename = std::enable_if_t<kIsValueLike<U>>>
  constexpr Result(U&& value) : value_(std::forward<U>(value)) {}

  template <typename... Args>
  constexpr explicit Result(std::in_place_t, Args&&... args)
      : value_(std::in_place, std::forward<Args>(args)...) {}

  // Converts from a Result of a convertible type.
  template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T> &&
                                                    std::is_constructible_v<T, const U&>>>
  constexpr Result(const Result<U>& other) : status_(other.status()) {
    if (other.ok()) {
      value_.emplace(*other);
    }
  }
  template <typename U,
            typename = std::enable_if_t<!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>>>
  constexpr Result(Result<U>&& other) : status_(other.status()) {
    if (other.ok()) {
      value_.emplace(std::move(*other));
    }
  }

  constexpr Result(const Result&) = default;
  constexpr Result(Result&&) = default;
  constexpr Result& operator=(const Result&) = default;
  constexpr Result& operator=(Result&&) = default;

  [[nodiscard]] constexpr bool ok() const { return status_.ok(); }
  constexpr Status status() const { return status_; }
  constexpr void IgnoreError() const {}

  constexpr T& value() & {
    PW_ASSERT(ok());
    return *value_;
  }
  constexpr const T& value() const& {
    PW_ASSERT(ok());
    return *value_;
  }
  constexpr T&& value() && {
    PW_ASSERT(ok());
    return std::move(*value_);
  }

  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  template <typename U>
  constexpr T value_or(U&& default_value) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(default_value));
  }
  template <typename U>
  constexpr T value_or(U&& default_value) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(default_value));
  }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace pw
