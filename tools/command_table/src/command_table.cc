/*
 * Matches command names word by word against argument lists and control lines, and lays out help
 * entries in a fixed column. FindCommand uses NameWords, FindLineCommand uses LineStartsWithName,
 * and TableHelp calls HelpEntry once for each row.
 */
#include "corvane/command_table.h"

namespace corvane::tools {

size_t NameWords(std::string_view name, const std::vector<std::string>& args) {
  size_t words = 0;
  while (!name.empty()) {
    const size_t blank = name.find(' ');
    const std::string_view word = name.substr(0, blank);
    // Running out of args or a differing word fails the whole name, so "version" never matches
    // "versions".
    if (words >= args.size() || args[words] != word) return 0;
    ++words;
    name = blank == std::string_view::npos ? std::string_view() : name.substr(blank + 1);
  }
  return words;
}

bool LineStartsWithName(std::string_view name, std::string_view line, std::string_view* rest) {
  while (!name.empty()) {
    const size_t blank = name.find(' ');
    const std::string_view word = name.substr(0, blank);
    name = blank == std::string_view::npos ? std::string_view() : name.substr(blank + 1);
    // Blanks before each word are skipped, so "  property   get x" matches "property get" with
    // rest "x".
    const size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return false;
    line.remove_prefix(begin);
    const size_t end = line.find(' ');
    if (line.substr(0, end) != word) return false;
    // Only the one blank after the last word is dropped, and later blanks stay in *rest.
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  }
  *rest = line;
  return true;
}

std::string HelpEntry(std::string_view synopsis, std::string_view help, size_t column) {
  std::string out = "  ";
  out.append(synopsis);
  if (help.empty()) return out + "\n";
  // At least two blanks between the synopsis and its help.
  if (out.size() + 2 > column) {
    // With column 24, "  property set <name> <value>" is 29 long, so its help starts on the next
    // line.
    out += "\n";
    out.append(column, ' ');
  } else {
    out.append(column - out.size(), ' ');
  }
  // Each newline in the help starts its next line indented to the column.
  for (size_t newline; (newline = help.find('\n')) != std::string_view::npos;) {
    out.append(help.substr(0, newline)).append("\n").append(column, ' ');
    help.remove_prefix(newline + 1);
  }
  out.append(help).append("\n");
  return out;
}

}  // namespace corvane::tools
