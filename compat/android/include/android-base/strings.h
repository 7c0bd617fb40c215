#pragma once

#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace android {
namespace base {

// Splits at every character of delimiters; empty pieces are kept ("a,,b" gives "a", "", "b", and
// "" gives one empty piece).
std::vector<std::string> Split(const std::string& s, const std::string& delimiters);

// Removes leading and trailing white space.
std::string Trim(std::string_view s);

template <typename ContainerT, typename SeparatorT>
std::string Join(const ContainerT& things, SeparatorT separator) {
  if (things.empty()) return "";
  std::ostringstream result;
  result << *things.begin();
  for (auto it = std::next(things.begin()); it != things.end(); ++it) {
    result << separator << *it;
  }
  return result.str();
}

bool StartsWith(std::string_view s, std::string_view prefix);
bool StartsWith(std::string_view s, char prefix);
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool EndsWith(std::string_view s, char suffix);
bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix);
bool EqualsIgnoreCase(std::string_view lhs, std::string_view rhs);

// Removes the prefix (suffix) from *s and returns true when it is there.
bool ConsumePrefix(std::string_view* s, std::string_view prefix);
bool ConsumeSuffix(std::string_view* s, std::string_view suffix);

// Replaces the first (or every) occurrence of from by to; an empty from changes nothing.
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to, bool all);

}  // namespace base
}  // namespace android
