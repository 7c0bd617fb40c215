#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace pw {
namespace no_destructor_impl {

// T from `args`: with parentheses where T has a constructor for them, with braces for an
// aggregate (std::array, a plain struct), as C++20 allows but not every compiler used here. The
// result is a prvalue, so it initialises its destination directly, even a T that cannot move.
template <typename T, typename... Args>
constexpr T Make(Args&&... args) {
  if constexpr (std::is_constructible_v<T, Args...>) {
    return T(std::forward<Args>(args)...);
  } else {
    return T{std::forward<Args>(args)...};
  }
}

// A T with nothing to destroy is held as it is, so a constant can be made of it.
template <typename T, bool = std::is_trivially_destructible_v<T>>
class Storage {
 public:
  template <typename... Args>
  constexpr explicit Storage(std::in_place_t, Args&&... args)
      : value_(Make<T>(std::forward<Args>(args)...)) {}

  constexpr T* get() { return std::addressof(value_); }
  constexpr const T* get() const { return std::addressof(value_); }

 private:
  T value_;
};

// Any other T is built in raw storage, which has nothing to destroy either.
template <typename T>
class Storage<T, false> {
 public:
  template <typename... Args>
  explicit Storage(std::in_place_t, Args&&... args) {
    ::new (static_cast<void*>(bytes_)) T(Make<T>(std::forward<Args>(args)...));
  }

  T* get() { return std::launder(reinterpret_cast<T*>(bytes_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(bytes_)); }

 private:
  alignas(T) std::byte bytes_[sizeof(T)];
};

}  // namespace no_destructor_impl

// Holds a T, built in place from the constructor's arguments, whose destructor never runs: for
// objects that must stay usable until the process is gone (a thread or an exit handler may still
// reach them after the statics are torn down). Made for function-local statics, in place of a
// `new` that is never deleted:
//
//   Registry& GetRegistry() {
//     static pw::NoDestructor<Registry> registry(kCapacity);
//     return *registry;
//   }
//
// The holder itself has nothing to destroy, so no exit handler is registered for it.
template <typename T>
class NoDestructor {
 public:
  using value_type = T;

  template <typename... Args, typename = std::enable_if_t<std::is_constructible_v<T, Args...> ||
                                                          std::is_aggregate_v<T>>>
  constexpr explicit NoDestructor(Args&&... args)
      : storage_(std::in_place, std::forward<Args>(args)...) {}

  // A braced list for a constructor taking an initializer_list: `NoDestructor<std::vector<int>>
  // v({1, 2})`.
  template <
      typename U, typename... Args,
      typename = std::enable_if_t<std::is_constructible_v<T, std::initializer_list<U>&, Args...>>>
  constexpr explicit NoDestructor(std::initializer_list<U> list, Args&&... args)
      : storage_(std::in_place, list, std::forward<Args>(args)...) {}

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  constexpr T& operator*() { return *get(); }
  constexpr const T& operator*() const { return *get(); }
  constexpr T* operator->() { return get(); }
  constexpr const T* operator->() const { return get(); }
  constexpr T* get() { return storage_.get(); }
  constexpr const T* get() const { return storage_.get(); }

 private:
  no_destructor_impl::Storage<T> storage_;
};

}  // namespace pw
