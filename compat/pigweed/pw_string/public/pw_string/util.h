#pragma once

#include <algorithm>
#include <string_view>

#include "pw_status/status.h"
#include "pw_string/string.h"

namespace pw::string {

// Appends as much of `view` as fits; RESOURCE_EXHAUSTED when some of it did not.
inline Status Append(InlineString<>& string, std::string_view view) {
  const size_t room = string.capacity() - string.size();
  string.append(view.substr(0, std::min(room, view.size())));
  return view.size() <= room ? OkStatus() : Status::ResourceExhausted();
}

// Replaces the contents with as much of `view` as fits; RESOURCE_EXHAUSTED when truncated.
inline Status Assign(InlineString<>& string, std::string_view view) {
  string.clear();
  return Append(string, view);
}

// The length of a NUL-terminated string, reading at most `max_len` characters.
constexpr size_t ClampedLength(const char* str, size_t max_len) {
  size_t length = 0;
  while (length < max_len && str[length] != '\0') {
    ++length;
  }
  return length;
}

}  // namespace pw::string
