#include "android-base/strings.h"

#include <ctype.h>
#include <stdio.h>

#include "android-base/stringprintf.h"

namespace android {
namespace base {
namespace {

bool EqualsIgnoreCaseImpl(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> Split(const std::string& s, const std::string& delimiters) {
  std::vector<std::string> result;
  size_t base = 0;
  while (true) {
    size_t found = s.find_first_of(delimiters, base);
    result.push_back(s.substr(base, found == std::string::npos ? std::string::npos : found - base));
    if (found == std::string::npos || delimiters.empty()) break;
    base = found + 1;
  }
  return result;
}

std::string Trim(std::string_view s) {
  size_t start = 0;
  size_t end = s.size();
  while (start < end && isspace(static_cast<unsigned char>(s[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(start, end - start));
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool StartsWith(std::string_view s, char prefix) { return !s.empty() && s.front() == prefix; }
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCaseImpl(s.substr(0, prefix.size()), prefix);
}
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool EndsWith(std::string_view s, char suffix) { return !s.empty() && s.back() == suffix; }
bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         EqualsIgnoreCaseImpl(s.substr(s.size() - suffix.size()), suffix);
}
bool EqualsIgnoreCase(std::string_view lhs, std::string_view rhs) {
  return EqualsIgnoreCaseImpl(lhs, rhs);
}

bool ConsumePrefix(std::string_view* s, std::string_view prefix) {
  if (!StartsWith(*s, prefix)) return false;
  s->remove_prefix(prefix.size());
  return true;
}
bool ConsumeSuffix(std::string_view* s, std::string_view suffix) {
  if (!EndsWith(*s, suffix)) return false;
  s->remove_suffix(suffix.size());
  return true;
}

std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool all) {
  if (from.empty()) return std::string(s);
  std::string result;
  size_t pos = 0;
  while (true) {
    size_t found = s.find(from, pos);
    if (found == std::string_view::npos) break;
    result.append(s.substr(pos, found - pos));
    result.append(to);
    pos = found + from.size();
    if (!all) break;
  }
  result.append(s.substr(pos));
  return result;
}

void StringAppendV(std::string* dst, const char* fmt, va_list ap) {
  char space[256];
  va_list copy;
  va_copy(copy, ap);
  int needed = vsnprintf(space, sizeof(space), fmt, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof(space)) {
    dst->append(space, static_cast<size_t>(needed));
    return;
  }
  std::string buf(static_cast<size_t>(needed) + 1, '\0');
  va_copy(copy, ap);
  vsnprintf(buf.data(), buf.size(), fmt, copy);
  va_end(copy);
  dst->append(buf.data(), static_cast<size_t>(needed));
}

std::string StringPrintf(const char* fmt, ...) {
  std::string result;
  va_list ap;
  va_start(ap, fmt);
  StringAppendV(&result, fmt, ap);
  va_end(ap);
  return result;
}

void StringAppendF(std::string* dst, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  StringAppendV(dst, fmt, ap);
  va_end(ap);
}

}  // namespace base
}  // namespace android
