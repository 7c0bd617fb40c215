#pragma once

// The command tables of the command-line tools: each command is one row (its name, its arguments,
// the function that runs it and its help), and the help the tool prints is made from the rows.

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools {

// The most arguments a command takes when options may follow its arguments.
inline constexpr size_t kAnyNumber = std::numeric_limits<size_t>::max();

// One command. `name` is one or more words ("property get"); `arguments` is how the help shows
// what follows them; `help` may run over several lines ('\n').
template <typename Handler>
struct Command {
  std::string_view name{};
  std::string_view arguments{};
  size_t min_arguments = 0;
  size_t max_arguments = 0;
  Handler handler{};
  std::string_view help{};
};

// The number of words of `name` that begin `args`, or 0 when they do not all stand there.
size_t NameWords(std::string_view name, const std::vector<std::string>& args);

// The row `args` calls: its name's words begin `args` and the count of the words after them fits
// the row. Those words go to `arguments`. nullptr when no row fits.
template <typename Handler, size_t Extent>
const Command<Handler>* FindCommand(std::span<const Command<Handler>, Extent> table,
                                    const std::vector<std::string>& args,
                                    std::vector<std::string>* arguments) {
  for (const Command<Handler>& command : table) {
    const size_t words = NameWords(command.name, args);
    if (words == 0) continue;
    const size_t count = args.size() - words;
    if (count < command.min_arguments || count > command.max_arguments) continue;
    arguments->assign(args.begin() + static_cast<std::ptrdiff_t>(words), args.end());
    return &command;
  }
  return nullptr;
}

// Whether `name`'s words begin `line`, whose words are split at blanks as control lines are; then
// *rest is what follows them, for the row's handler to parse (from the blank after the last word).
bool LineStartsWithName(std::string_view name, std::string_view line, std::string_view* rest);

// The row a control line calls: the first whose name's words begin it. The handler parses *rest
// itself, so the rows' argument counts are not checked here. nullptr when no row fits.
template <typename Handler, size_t Extent>
const Command<Handler>* FindLineCommand(std::span<const Command<Handler>, Extent> table,
                                        std::string_view line, std::string_view* rest) {
  for (const Command<Handler>& command : table) {
    if (LineStartsWithName(command.name, line, rest)) return &command;
  }
  return nullptr;
}

// "PREFIX NAME ARGUMENTS": how a row is called.
template <typename Handler>
std::string Synopsis(const Command<Handler>& command, std::string_view prefix = "") {
  std::string synopsis(prefix);
  synopsis.append(command.name);
  if (!command.arguments.empty()) synopsis.append(" ").append(command.arguments);
  return synopsis;
}

// "  SYNOPSIS   HELP": the help's first line in `column` (on a line of its own when the synopsis
// reaches the column), each further line indented to it.
std::string HelpEntry(std::string_view synopsis, std::string_view help, size_t column);

// The help entries of a table, one a row, as "PREFIX NAME ARGUMENTS" and the row's help.
template <typename Handler, size_t Extent>
std::string TableHelp(std::span<const Command<Handler>, Extent> table, size_t column,
                      std::string_view prefix = "") {
  std::string out;
  for (const Command<Handler>& command : table) {
    out += HelpEntry(Synopsis(command, prefix), command.help, column);
  }
  return out;
}

}  // namespace corvane::tools
