#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "pw_assert/assert.h"
#include "pw_containers/pair.h"

namespace pw::containers {

// A fixed map over a std::array of Pairs, sorted by key at construction; lookups are binary
// searches. With duplicate keys, find() returns the first of them.
template <typename Key, typename Value, size_t kArraySize>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = Pair<Key, Value>;
  using size_type = size_t;
  using const_iterator = typename std::array<value_type, kArraySize>::const_iterator;
  using iterator = const_iterator;

  constexpr FlatMap(const std::array<value_type, kArraySize>& items) : items_(items) {
    std::sort(items_.begin(), items_.end(),
              [](const value_type& lhs, const value_type& rhs) { return lhs.first < rhs.first; });
  }

  constexpr size_type size() const { return kArraySize; }
  constexpr bool empty() const { return kArraySize == 0; }
  constexpr size_type max_size() const { return kArraySize; }

  constexpr const_iterator begin() const { return items_.begin(); }
  constexpr const_iterator end() const { return items_.end(); }

  constexpr const_iterator lower_bound(const key_type& key) const {
    return std::lower_bound(
        items_.begin(), items_.end(), key,
        [](const value_type& item, const key_type& k) { return item.first < k; });
  }
  constexpr const_iterator find(const key_type& key) const {
    const_iterator it = lower_bound(key);
    return (it != end() && !(key < it->first)) ? it : end();
  }
  constexpr bool contains(const key_type& key) const { return find(key) != end(); }

  constexpr const mapped_type& at(const key_type& key) const {
    const_iterator it = find(key);
    PW_ASSERT(it != end());
    return it->second;
  }

 private:
  std::array<value_type, kArraySize> items_;
};

}  // namespace pw::containers
