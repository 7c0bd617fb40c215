#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Binary token databases and tokenized messages, built byte by byte for the tests.
namespace vems::event_insight::testing {

struct DbEntry {
  uint32_t token;
  uint32_t date_removed = 0xFFFFFFFFu;
  std::string text;
};

inline void AppendLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline std::string Database(const std::vector<DbEntry>& entries) {
  std::string out("TOKENS\0\0", 8);
  AppendLe32(out, static_cast<uint32_t>(entries.size()));
  AppendLe32(out, 0);
  for (const DbEntry& e : entries) {
    AppendLe32(out, e.token);
    AppendLe32(out, e.date_removed);
  }
  for (const DbEntry& e : entries) out += e.text + '\0';
  return out;
}

// The token followed by the already encoded arguments.
inline std::string Message(uint32_t token, const std::string& args = "") {
  std::string out;
  AppendLe32(out, token);
  return out + args;
}

// A %s argument.
inline std::string StringArg(const std::string& text) {
  return static_cast<char>(text.size()) + text;
}

}  // namespace vems::event_insight::testing
