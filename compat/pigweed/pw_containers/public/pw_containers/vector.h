#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "pw_assert/assert.h"

namespace pw {
namespace vector_impl {

inline constexpr size_t kGeneric = static_cast<size_t>(-1);

template <typename I>
using IsIterator = std::negation<std::is_same<typename std::iterator_traits<I>::value_type, void>>;

}  // namespace vector_impl

// A vector with a fixed capacity and inline storage. Vector<T, N> holds the storage; every
// Vector<T, N> is also a Vector<T>, so functions can take vectors of any capacity.
//
// Adding elements past the capacity (push_back, emplace_back, resize, assign) drops them; check
// full() first where that matters. insert() into a full vector is a precondition violation.
template <typename T, size_t kMaxSize = vector_impl::kGeneric>
class Vector : public Vector<T, vector_impl::kGeneric> {
  using Base = Vector<T, vector_impl::kGeneric>;

 public:
  using typename Base::size_type;

  Vector() noexcept : Base(reinterpret_cast<T*>(storage_), kMaxSize) {}
  Vector(size_type count, const T& value) : Vector() { Base::Append(count, value); }
  explicit Vector(size_type count) : Vector() { Base::resize(count); }

  template <typename Iterator,
            typename = std::enable_if_t<vector_impl::IsIterator<Iterator>::value>>
  Vector(Iterator first, Iterator last) : Vector() {
    Base::CopyFrom(first, last);
  }
  Vector(std::initializer_list<T> list) : Vector() { Base::CopyFrom(list.begin(), list.end()); }

  Vector(const Vector& other) : Vector() { Base::CopyFrom(other.begin(), other.end()); }
  Vector(Vector&& other) noexcept : Vector() { Base::MoveFrom(other); }
  template <size_t kOtherMaxSize>
  Vector(const Vector<T, kOtherMaxSize>& other) : Vector() {
    Base::CopyFrom(other.begin(), other.end());
  }
  template <size_t kOtherMaxSize>
  Vector(Vector<T, kOtherMaxSize>&& other) noexcept : Vector() {
    Base::MoveFrom(other);
  }

  Vector& operator=(const Vector& other) {
    Base::operator=(other);
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    Base::operator=(std::move(other));
    return *this;
  }
  Vector& operator=(const Vector<T>& other) {
    Base::operator=(other);
    return *this;
  }
  Vector& operator=(Vector<T>&& other) noexcept {
    Base::operator=(std::move(other));
    return *this;
  }
  Vector& operator=(std::initializer_list<T> list) {
    Base::operator=(list);
    return *this;
  }

  ~Vector() { Base::clear(); }

 private:
  alignas(T) std::byte storage_[sizeof(T) * (kMaxSize == 0 ? 1 : kMaxSize)];
};

template <typename T>
class Vector<T, vector_impl::kGeneric> {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Vector(const Vector&) = delete;

  Vector& operator=(const Vector& other) {
    if (this != &other) {
      assign(other.begin(), other.end());
    }
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      clear();
      MoveFrom(other);
    }
    return *this;
  }
  Vector& operator=(std::initializer_list<T> list) {
    assign(list.begin(), list.end());
    return *this;
  }

  void assign(size_type count, const T& value) {
    clear();
    Append(count, value);
  }
  template <typename Iterator,
            typename = std::enable_if_t<vector_impl::IsIterator<Iterator>::value>>
  void assign(Iterator first, Iterator last) {
    clear();
    CopyFrom(first, last);
  }
  void assign(std::initializer_list<T> list) { assign(list.begin(), list.end()); }

  reference at(size_type index) {
    PW_ASSERT(index < size());
    return data_[index];
  }
  const_reference at(size_type index) const {
    PW_ASSERT(index < size());
    return data_[index];
  }
  reference operator[](size_type index) {
    PW_DASSERT(index < size());
    return data_[index];
  }
  const_reference operator[](size_type index) const {
    PW_DASSERT(index < size());
    return data_[index];
  }
  reference front() { return data_[0]; }
  const_reference front() const { return data_[0]; }
  reference back() { return data_[size_ - 1]; }
  const_reference back() const { return data_[size_ - 1]; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  iterator begin() noexcept { return data_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator cbegin() const noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] bool full() const noexcept { return size_ == max_size_; }
  size_type size() const noexcept { return size_; }
  size_type max_size() const noexcept { return max_size_; }
  size_type capacity() const noexcept { return max_size_; }

  void clear() noexcept {
    std::destroy(begin(), end());
    size_ = 0;
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <typename... Args>
  void emplace_back(Args&&... args) {
    if (!full()) {
      new (&data_[size_]) T(std::forward<Args>(args)...);
      ++size_;
    }
  }

  void pop_back() {
    if (!empty()) {
      std::destroy_at(&back());
      --size_;
    }
  }

  // Grows (up to the capacity) with copies of `value`, or shrinks.
  void resize(size_type new_size) { resize(new_size, T()); }
  void resize(size_type new_size, const T& value) {
    new_size = std::min(new_size, max_size_);
    if (new_size <= size_) {
      std::destroy(begin() + new_size, end());
      size_ = new_size;
    } else {
      Append(new_size - size_, value);
    }
  }

  template <typename... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    PW_ASSERT(!full());
    const size_type index = static_cast<size_type>(pos - cbegin());
    emplace_back(std::forward<Args>(args)...);
    std::rotate(begin() + index, end() - 1, end());
    return begin() + index;
  }
  iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
  iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
  iterator insert(const_iterator pos, size_type count, const T& value) {
    PW_ASSERT(count <= max_size_ - size_);
    const size_type index = static_cast<size_type>(pos - cbegin());
    const size_type old_size = size_;
    Append(count, value);
    std::rotate(begin() + index, begin() + old_size, end());
    return begin() + index;
  }
  template <typename Iterator,
            typename = std::enable_if_t<vector_impl::IsIterator<Iterator>::value>>
  iterator insert(const_iterator pos, Iterator first, Iterator last) {
    const size_type index = static_cast<size_type>(pos - cbegin());
    const size_type old_size = size_;
    for (; first != last; ++first) {
      PW_ASSERT(!full());
      emplace_back(*first);
    }
    std::rotate(begin() + index, begin() + old_size, end());
    return begin() + index;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> list) {
    return insert(pos, list.begin(), list.end());
  }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    iterator out = begin() + (first - cbegin());
    iterator in = begin() + (last - cbegin());
    iterator new_end = std::move(in, end(), out);
    std::destroy(new_end, end());
    size_ = static_cast<size_type>(new_end - begin());
    return out;
  }

 protected:
  Vector(T* data, size_type max_size) noexcept : data_(data), size_(0), max_size_(max_size) {}
  ~Vector() = default;

  void Append(size_type count, const T& value) {
    for (size_type i = 0; i < count && !full(); ++i) {
      emplace_back(value);
    }
  }
  template <typename Iterator>
  void CopyFrom(Iterator first, Iterator last) {
    for (; first != last && !full(); ++first) {
      emplace_back(*first);
    }
  }
  void MoveFrom(Vector& other) noexcept {
    for (T& item : other) {
      emplace_back(std::move(item));
    }
    other.clear();
  }

 private:
  T* data_;
  size_type size_;
  size_type max_size_;
};

template <typename T, size_t kLhs, size_t kRhs>
bool operator==(const Vector<T, kLhs>& lhs, const Vector<T, kRhs>& rhs) {
  return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end());
}
template <typename T, size_t kLhs, size_t kRhs>
bool operator!=(const Vector<T, kLhs>& lhs, const Vector<T, kRhs>& rhs) {
  return !(lhs == rhs);
}
template <typename T, size_t kLhs, size_t kRhs>
bool operator<(const Vector<T, kLhs>& lhs, const Vector<T, kRhs>& rhs) {
  return std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(), rhs.end());
}

}  // namespace pw
