#include "corvane/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tools {
namespace {

using TestCommand = Command<int>;

constexpr TestCommand kTable[] = {
    {"version", "", 0, 0, 1, "the version"},
    {"property get", "<name>", 1, 1, 2, "a property"},
    {"property set", "<name> <value>", 2, 2, 3, "sets a property"},
    {"listen", "<channel> [options]", 1, kAnyNumber, 4, "listens"},
    {"umi", "<command> [action [parameter]]", 1, 3, 5, "a UMI command"},
};

struct FindCase {
  std::vector<std::string> args;
  int handler;  // 0: no row fits
  std::vector<std::string> arguments;
};

TEST(CommandTableTest, FindsTheRowWhoseWordsAndArgumentCountFit) {
  const FindCase cases[] = {
      {{"version"}, 1, {}},
      {{"version", "extra"}, 0, {}},
      {{"property", "get", "a.b"}, 2, {"a.b"}},
      {{"property", "set", "a.b", "on"}, 3, {"a.b", "on"}},
      // The second word picks the row; a count that fits neither row is no command.
      {{"property", "set", "a.b"}, 0, {}},
      {{"property"}, 0, {}},
      {{"property", "clear", "a.b"}, 0, {}},
      {{"listen"}, 0, {}},
      {{"listen", "7", "--count", "2", "--timeout-ms", "9"},
       4,
       {"7", "--count", "2", "--timeout-ms", "9"}},
      {{"umi", "a", "b", "c", "d"}, 0, {}},
      {{"umi", "a", "b", "c"}, 5, {"a", "b", "c"}},
      // A name matches word by word, not as a prefix of a word.
      {{"versions"}, 0, {}},
      {{}, 0, {}},
  };
  for (const FindCase& c : cases) {
    std::vector<std::string> arguments = {"left over"};
    const TestCommand* found = FindCommand(std::span(kTable), c.args, &arguments);
    const std::string what = testing::PrintToString(c.args);
    if (c.handler == 0) {
      EXPECT_EQ(found, nullptr) << what;
      continue;
    }
    ASSERT_NE(found, nullptr) << what;
    EXPECT_EQ(found->handler, c.handler) << what;
    EXPECT_EQ(arguments, c.arguments) << what;
  }
}

TEST(CommandTableTest, ControlLinesFindTheirRowAndKeepTheRestAsWritten) {
  struct LineCase {
    std::string_view line;
    int handler;  // 0: no row fits
    std::string_view rest;
  };
  const LineCase cases[] = {
      {"version", 1, ""},
      // The rest starts after the blank that ends the name, blanks inside it kept.
      {"property set a  b c", 3, "a  b c"},
      {"  property   get x", 2, "x"},
      {"property", 0, ""},
      {"versions", 0, ""},
      {"", 0, ""},
  };
  for (const LineCase& c : cases) {
    std::string_view rest = "left over";
    const TestCommand* found = FindLineCommand(std::span(kTable), c.line, &rest);
    if (c.handler == 0) {
      EXPECT_EQ(found, nullptr) << c.line;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.line;
    EXPECT_EQ(found->handler, c.handler) << c.line;
    EXPECT_EQ(rest, c.rest) << c.line;
  }
  EXPECT_EQ(TableHelp(std::span(kTable).first(2), 24, "sim "),
            "  sim version           the version\n"
            "  sim property get <name>\n"
            "                        a property\n");
}

TEST(CommandTableTest, HelpPutsEachRowsHelpInItsColumn) {
  EXPECT_EQ(TableHelp(std::span(kTable).first(3), 24),
            "  version               the version\n"
            "  property get <name>   a property\n"
            "  property set <name> <value>\n"
            "                        sets a property\n");
  // A help of several lines keeps its column; a row without help is its synopsis alone.
  EXPECT_EQ(HelpEntry("at <command>", "an AT command\n(one line an answer)", 16),
            "  at <command>  an AT command\n"
            "                (one line an answer)\n");
  EXPECT_EQ(HelpEntry("steps", "", 16), "  steps\n");
}

}  // namespace
}  // namespace corvane::tools
