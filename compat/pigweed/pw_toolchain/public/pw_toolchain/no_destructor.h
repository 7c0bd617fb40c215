#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace pw {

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
// The arguments go to T's constructor; an aggregate (std::array, a plain struct) takes them in
// braces. A T whose constructor is private can name `friend class pw::NoDestructor<T>;`. The
// holder itself has nothing to destroy, so no exit handler is registered for it, and a T with
// nothing to destroy either can make a constexpr holder.
template <typename T>
class NoDestructor {
  // Checked here, so that a friend's private constructors count.
  template <typename... Args>
  static constexpr bool kBuildsWithParentheses = requires(Args&&... args) {
    T(std::forward<Args>(args)...);
  };
  template <typename... Args>
  static constexpr bool kBuildsWithBraces = requires(Args&&... args) {
    requires std::is_aggregate_v<T>;
    T{std::forward<Args>(args)...};
  };

 public:
  using value_type = T;

  template <typename... Args, typename = std::enable_if_t<kBuildsWithParentheses<Args...> ||
                                                          kBuildsWithBraces<Args...>>>
  constexpr explicit NoDestructor(Args&&... args)
      : NoDestructor(kHeldAsIs, std::forward<Args>(args)...) {}

  // A braced list for a constructor taking an initializer_list: `NoDestructor<std::vector<int>>
  // v({1, 2})`.
  template <typename U, typename... Args,
            typename = std::enable_if_t<kBuildsWithParentheses<std::initializer_list<U>&, Args...>>>
  constexpr explicit NoDestructor(std::initializer_list<U> list, Args&&... args)
      : NoDestructor(kHeldAsIs, list, std::forward<Args>(args)...) {}

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  constexpr T& operator*() { return *get(); }
  constexpr const T& operator*() const { return *get(); }
  constexpr T* operator->() { return get(); }
  constexpr const T* operator->() const { return get(); }

  constexpr T* get() {
    if constexpr (kTrivial) {
      return std::addressof(storage_.value);
    } else {
      return std::launder(reinterpret_cast<T*>(storage_.bytes));
    }
  }
  constexpr const T* get() const {
    if constexpr (kTrivial) {
      return std::addressof(storage_.value);
    } else {
      return std::launder(reinterpret_cast<const T*>(storage_.bytes));
    }
  }

 private:
  // A T with nothing to destroy is held as it is; any other T is built in raw storage, which has
  // nothing to destroy either.
  static constexpr bool kTrivial = std::is_trivially_destructible_v<T>;
  static constexpr std::bool_constant<kTrivial> kHeldAsIs{};
  struct AsIs {
    T value;
  };
  struct Raw {
    alignas(T) std::byte bytes[sizeof(T)];
  };

  template <typename... Args>
  constexpr NoDestructor(std::true_type, Args&&... args)
      : storage_{Make(std::forward<Args>(args)...)} {}

  template <typename... Args>
  NoDestructor(std::false_type, Args&&... args) {
    ::new (static_cast<void*>(storage_.bytes)) T(Make(std::forward<Args>(args)...));
  }

  // The result is a prvalue, so it initialises its destination directly, even a T that cannot be
  // moved.
  template <typename... Args>
  static constexpr T Make(Args&&... args) {
    if constexpr (kBuildsWithParentheses<Args...>) {
      return T(std::forward<Args>(args)...);
    } else {
      return T{std::forward<Args>(args)...};
    }
  }

  std::conditional_t<kTrivial, AsIs, Raw> storage_;
};

}  // namespace pw
