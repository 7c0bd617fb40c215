#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "pw_assert/assert.h"

namespace pw {
namespace string_impl {

inline constexpr size_t kGeneric = static_cast<size_t>(-1);

}  // namespace string_impl

// A NUL-terminated string with a fixed capacity and inline storage. InlineBasicString<T, N> holds
// the storage and is also an InlineBasicString<T>, so functions can take strings of any capacity.
// Growing past the capacity is a precondition violation; pw::string::Append() (pw_string/util.h)
// truncates and reports RESOURCE_EXHAUSTED instead.
template <typename T, size_t kCapacity = string_impl::kGeneric>
class InlineBasicString final : public InlineBasicString<T, string_impl::kGeneric> {
  using Base = InlineBasicString<T, string_impl::kGeneric>;

 public:
  using typename Base::size_type;

  InlineBasicString() noexcept : Base(buffer_, kCapacity) {}
  InlineBasicString(size_type count, T ch) : InlineBasicString() { Base::append(count, ch); }
  InlineBasicString(const T* str) : InlineBasicString() { Base::append(str); }
  InlineBasicString(const T* str, size_type count) : InlineBasicString() {
    Base::append(str, count);
  }
  template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
  InlineBasicString(It first, It last) : InlineBasicString() {
    for (; first != last; ++first) {
      Base::push_back(*first);
    }
  }
  InlineBasicString(std::basic_string_view<T> view) : InlineBasicString() { Base::append(view); }
  InlineBasicString(const InlineBasicString& other) : InlineBasicString() {
    Base::append(other.view());
  }
  InlineBasicString(const Base& other) : InlineBasicString() { Base::append(other.view()); }

  InlineBasicString& operator=(const InlineBasicString& other) {
    Base::assign(other.view());
    return *this;
  }
  InlineBasicString& operator=(const Base& other) {
    Base::assign(other.view());
    return *this;
  }
  InlineBasicString& operator=(std::basic_string_view<T> view) {
    Base::assign(view);
    return *this;
  }
  InlineBasicString& operator=(const T* str) {
    Base::assign(str);
    return *this;
  }
  InlineBasicString& operator=(T ch) {
    Base::assign(1, ch);
    return *this;
  }

 private:
  T buffer_[kCapacity + 1];
};

template <typename T>
class InlineBasicString<T, string_impl::kGeneric> {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  static constexpr size_type npos = string_impl::kGeneric;

  InlineBasicString(const InlineBasicString&) = delete;

  InlineBasicString& operator=(const InlineBasicString& other) {
    if (this != &other) {
      assign(other.view());
    }
    return *this;
  }
  InlineBasicString& operator=(std::basic_string_view<T> view) { return assign(view); }
  InlineBasicString& operator=(const T* str) { return assign(str); }

  InlineBasicString& assign(size_type count, T ch) {
    clear();
    return append(count, ch);
  }
  InlineBasicString& assign(std::basic_string_view<T> view) {
    // `view` may point into this string.
    PW_ASSERT(view.size() <= capacity_);
    std::memmove(data_, view.data(), view.size() * sizeof(T));
    SetSize(view.size());
    return *this;
  }
  InlineBasicString& assign(const T* str) { return assign(std::basic_string_view<T>(str)); }
  InlineBasicString& assign(const T* str, size_type count) {
    return assign(std::basic_string_view<T>(str, count));
  }

  InlineBasicString& append(size_type count, T ch) {
    PW_ASSERT(count <= capacity_ - size_);
    std::fill_n(data_ + size_, count, ch);
    SetSize(size_ + count);
    return *this;
  }
  InlineBasicString& append(std::basic_string_view<T> view) {
    PW_ASSERT(view.size() <= capacity_ - size_);
    std::memmove(data_ + size_, view.data(), view.size() * sizeof(T));
    SetSize(size_ + view.size());
    return *this;
  }
  InlineBasicString& append(const T* str) { return append(std::basic_string_view<T>(str)); }
  InlineBasicString& append(const T* str, size_type count) {
    return append(std::basic_string_view<T>(str, count));
  }
  InlineBasicString& operator+=(std::basic_string_view<T> view) { return append(view); }
  InlineBasicString& operator+=(const T* str) { return append(str); }
  InlineBasicString& operator+=(T ch) {
    push_back(ch);
    return *this;
  }

  void push_back(T ch) { append(1, ch); }
  void pop_back() {
    PW_ASSERT(size_ > 0);
    SetSize(size_ - 1);
  }
  void clear() { SetSize(0); }
  void resize(size_type count) { resize(count, T()); }
  void resize(size_type count, T ch) {
    if (count <= size_) {
      SetSize(count);
    } else {
      append(count - size_, ch);
    }
  }

  reference at(size_type index) {
    PW_ASSERT(index < size_);
    return data_[index];
  }
  const_reference at(size_type index) const {
    PW_ASSERT(index < size_);
    return data_[index];
  }
  reference operator[](size_type index) { return data_[index]; }
  const_reference operator[](size_type index) const { return data_[index]; }
  reference front() { return data_[0]; }
  const_reference front() const { return data_[0]; }
  reference back() { return data_[size_ - 1]; }
  const_reference back() const { return data_[size_ - 1]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  const T* c_str() const { return data_; }

  iterator begin() { return data_; }
  const_iterator begin() const { return data_; }
  const_iterator cbegin() const { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator end() const { return data_ + size_; }
  const_iterator cend() const { return data_ + size_; }

  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] bool full() const { return size_ == capacity_; }
  size_type size() const { return size_; }
  size_type length() const { return size_; }
  size_type capacity() const { return capacity_; }
  size_type max_size() const { return capacity_; }

  std::basic_string_view<T> view() const { return std::basic_string_view<T>(data_, size_); }
  operator std::basic_string_view<T>() const { return view(); }

  int compare(std::basic_string_view<T> other) const { return view().compare(other); }

 protected:
  InlineBasicString(T* buffer, size_type capacity) noexcept
      : data_(buffer), size_(0), capacity_(capacity) {
    data_[0] = T();
  }
  ~InlineBasicString() = default;

 private:
  void SetSize(size_type size) {
    size_ = size;
    data_[size_] = T();
  }

  T* data_;
  size_type size_;
  size_type capacity_;
};

template <size_t kCapacity = string_impl::kGeneric>
using InlineString = InlineBasicString<char, kCapacity>;

template <typename T, size_t kLhs, size_t kRhs>
bool operator==(const InlineBasicString<T, kLhs>& lhs, const InlineBasicString<T, kRhs>& rhs) {
  return lhs.view() == rhs.view();
}
template <typename T, size_t kLhs>
bool operator==(const InlineBasicString<T, kLhs>& lhs, std::basic_string_view<T> rhs) {
  return lhs.view() == rhs;
}
template <typename T, size_t kLhs>
bool operator==(const InlineBasicString<T, kLhs>& lhs, const T* rhs) {
  return lhs.view() == std::basic_string_view<T>(rhs);
}
template <typename T, size_t kLhs, size_t kRhs>
auto operator<=>(const InlineBasicString<T, kLhs>& lhs, const InlineBasicString<T, kRhs>& rhs) {
  return lhs.view() <=> rhs.view();
}
template <typename T, size_t kLhs>
auto operator<=>(const InlineBasicString<T, kLhs>& lhs, std::basic_string_view<T> rhs) {
  return lhs.view() <=> rhs;
}

}  // namespace pw
