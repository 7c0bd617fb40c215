#pragma once

namespace pw::containers {

// An aggregate key/value pair, usable in constant expressions (std::pair's assignment is not).
template <typename First, typename Second>
struct Pair {
  First first;
  Second second;
};

template <typename T1, typename T2>
Pair(T1, T2) -> Pair<T1, T2>;

template <typename First, typename Second>
constexpr bool operator==(const Pair<First, Second>& lhs, const Pair<First, Second>& rhs) {
  return lhs.first == rhs.first && lhs.second == rhs.second;
}
template <typename First, typename Second>
constexpr bool operator!=(const Pair<First, Second>& lhs, const Pair<First, Second>& rhs) {
  return !(lhs == rhs);
}

}  // namespace pw::containers
