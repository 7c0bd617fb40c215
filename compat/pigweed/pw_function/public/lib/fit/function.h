#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace fit {

inline constexpr size_t default_inline_target_size = 4 * sizeof(void*);

namespace internal {

template <typename R, typename... Args>
struct target_ops {
  R (*invoke)(void* target, Args&&... args);
  // Move-constructs the target of `from` into `to` and destroys the one in `from`.
  void (*relocate)(void* to, void* from) noexcept;
  void (*destroy)(void* target) noexcept;
};

template <typename Callable, size_t kInlineSize>
inline constexpr bool kFitsInline = sizeof(Callable) <= kInlineSize &&
                                    alignof(Callable) <= alignof(std::max_align_t) &&
                                    std::is_nothrow_move_constructible_v<Callable>;

// Targets that fit are stored in place; larger ones on the heap, behind one pointer.
template <typename Callable, size_t kInlineSize, typename R, typename... Args>
struct target {
  static Callable* get(void* storage) {
    if constexpr (kFitsInline<Callable, kInlineSize>) {
      return std::launder(reinterpret_cast<Callable*>(storage));
    } else {
      return *reinterpret_cast<Callable**>(storage);
    }
  }
  template <typename F>
  static void construct(void* storage, F&& f) {
    if constexpr (kFitsInline<Callable, kInlineSize>) {
      new (storage) Callable(std::forward<F>(f));
    } else {
      *reinterpret_cast<Callable**>(storage) = new Callable(std::forward<F>(f));
    }
  }
  static R invoke(void* storage, Args&&... args) {
    return (*get(storage))(std::forward<Args>(args)...);
  }
  static void relocate(void* to, void* from) noexcept {
    if constexpr (kFitsInline<Callable, kInlineSize>) {
      Callable* source = get(from);
      new (to) Callable(std::move(*source));
      source->~Callable();
    } else {
      *reinterpret_cast<Callable**>(to) = get(from);
    }
  }
  static void destroy(void* storage) noexcept {
    if constexpr (kFitsInline<Callable, kInlineSize>) {
      get(storage)->~Callable();
    } else {
      delete get(storage);
    }
  }
  static constexpr target_ops<R, Args...> ops = {&invoke, &relocate, &destroy};
};

// Only pointers can be null targets; references to functions and objects never are.
template <typename F>
constexpr bool is_null(const F& value) {
  if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// The move-only callable wrapper behind fit::function (callable any number of times) and
// fit::callback (callable once, empty afterwards).
template <size_t kInlineSize, bool kIsCallback, typename R, typename... Args>
class function_base {
  static constexpr size_t kStorageSize = kInlineSize < sizeof(void*) ? sizeof(void*) : kInlineSize;

  template <typename F>
  static constexpr bool kIsTarget = !std::is_same_v<std::decay_t<F>, function_base> &&
                                    std::is_invocable_r_v<R, std::decay_t<F>&, Args...>;

 public:
  using result_type = R;

  constexpr function_base() noexcept = default;
  constexpr function_base(std::nullptr_t) noexcept {}

  template <typename F, typename = std::enable_if_t<kIsTarget<F>>>
  function_base(F&& f) {
    Assign(std::forward<F>(f));
  }

  function_base(function_base&& other) noexcept { MoveFrom(other); }
  function_base& operator=(function_base&& other) noexcept {
    if (this != &other) {
      reset();
      MoveFrom(other);
    }
    return *this;
  }
  function_base& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  template <typename F, typename = std::enable_if_t<kIsTarget<F>>>
  function_base& operator=(F&& f) {
    reset();
    Assign(std::forward<F>(f));
    return *this;
  }

  function_base(const function_base&) = delete;
  function_base& operator=(const function_base&) = delete;

  ~function_base() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  R operator()(Args... args) const {
    if constexpr (kIsCallback) {
      // Move the target out first, so it is gone even if it reassigns this callback.
      function_base once(std::move(const_cast<function_base&>(*this)));
      return once.ops_->invoke(once.storage_, std::forward<Args>(args)...);
    } else {
      return ops_->invoke(storage_, std::forward<Args>(args)...);
    }
  }

  void swap(function_base& other) noexcept {
    function_base temp(std::move(other));
    other = std::move(*this);
    *this = std::move(temp);
  }

 private:
  template <typename F>
  void Assign(F&& f) {
    using Callable = std::decay_t<F>;
    if (is_null<std::remove_cvref_t<F>>(f)) {
      return;
    }
    using Target = target<Callable, kStorageSize, R, Args...>;
    Target::construct(storage_, std::forward<F>(f));
    ops_ = &Target::ops;
  }

  void MoveFrom(function_base& other) noexcept {
    if (other.ops_ != nullptr) {
      other.ops_->relocate(storage_, other.storage_);
      ops_ = other.ops_;
      other.ops_ = nullptr;
    }
  }

  void reset() noexcept {
    if (ops_ != nullptr) {
      const target_ops<R, Args...>* ops = ops_;
      ops_ = nullptr;
      ops->destroy(storage_);
    }
  }

  const target_ops<R, Args...>* ops_ = nullptr;
  alignas(std::max_align_t) mutable unsigned char storage_[kStorageSize];
};

}  // namespace internal

template <typename T, size_t inline_target_size = default_inline_target_size>
class function;

// A move-only function wrapper; callable targets too large for the inline storage live on the
// heap.
template <typename R, typename... Args, size_t inline_target_size>
class function<R(Args...), inline_target_size>
    : public internal::function_base<inline_target_size, false, R, Args...> {
  using Base = internal::function_base<inline_target_size, false, R, Args...>;

 public:
  using Base::Base;
  using Base::operator=;
  function() noexcept = default;
  function(function&&) noexcept = default;
  function& operator=(function&&) noexcept = default;
};

template <typename T, size_t inline_target_size = default_inline_target_size>
class callback;

// Like function, but callable once: the target is released when it is called.
template <typename R, typename... Args, size_t inline_target_size>
class callback<R(Args...), inline_target_size>
    : public internal::function_base<inline_target_size, true, R, Args...> {
  using Base = internal::function_base<inline_target_size, true, R, Args...>;

 public:
  using Base::Base;
  using Base::operator=;
  callback() noexcept = default;
  callback(callback&&) noexcept = default;
  callback& operator=(callback&&) noexcept = default;
};

template <typename T, size_t N>
bool operator==(const function<T, N>& f, std::nullptr_t) {
  return !f;
}
template <typename T, size_t N>
bool operator!=(const function<T, N>& f, std::nullptr_t) {
  return static_cast<bool>(f);
}
template <typename T, size_t N>
bool operator==(const callback<T, N>& f, std::nullptr_t) {
  return !f;
}
template <typename T, size_t N>
bool operator!=(const callback<T, N>& f, std::nullptr_t) {
  return static_cast<bool>(f);
}

}  // namespace fit
