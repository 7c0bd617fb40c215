#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/command_table.h"

namespace corvane::modem_sim {

// Splits the first blank-separated word off `rest`; empty when nothing is left.
std::string_view NextWord(std::string_view& rest);

// A whole word as a number: decimal, or hexadecimal after "0x" when `base` is 16.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (base == 16 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A signed decimal or 0x-hexadecimal word that fits in 64 bits ("-0x10" included).
bool ParseInteger(std::string_view text, int64_t& value);

// Bytes as lower-case hexadecimal text, two digits a byte.
std::string EncodeHex(std::string_view bytes);

// Hexadecimal text (either case, two digits a byte, nothing else) as bytes; "" is no bytes.
std::optional<std::string> DecodeHex(std::string_view hex);

// Control lines are single lines split at blanks: "\n", "\t", "\s" and "\\" stand for a line feed,
// a tab, a blank and a backslash; a backslash before any other character keeps that character.
std::string Unescape(std::string_view text);

// A row of a control-line table: the handler gets the row's name and what follows it on the line,
// parses that as it likes, and on failure may say why (left empty, the row's synopsis is shown).
template <typename Owner>
using LineHandler = bool (*)(Owner& owner, std::string_view name, std::string_view rest,
                             std::string* why);
template <typename Owner>
using ControlLine = tools::Command<LineHandler<Owner>>;

// The last word of a row's name ("request file-read" gives "file-read").
inline std::string_view LastWord(std::string_view name) { return name.substr(name.rfind(' ') + 1); }

// The column of the rows' help in the simulator's --help.
inline constexpr size_t kControlHelpColumn = 44;

// Runs `line` through the row it calls; false with "<family>: <why>" in `error` when no row fits
// or the row's handler refuses it.
template <typename Owner, size_t Extent>
bool RunControlLine(std::span<const ControlLine<Owner>, Extent> rows, Owner& owner,
                    std::string_view family, std::string_view line, std::string* error) {
  std::string_view rest;
  const ControlLine<Owner>* row = tools::FindLineCommand(rows, line, &rest);
  std::string why;
  if (row == nullptr) {
    why = "unknown control line: " + std::string(line);
  } else if (row->handler(owner, row->name, rest, &why)) {
    return true;
  } else if (why.empty()) {
    why = "usage: " + tools::Synopsis(*row);
  }
  if (error != nullptr) *error = std::string(family) + ": " + why;
  return false;
}

}  // namespace corvane::modem_sim
