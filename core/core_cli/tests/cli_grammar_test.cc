#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "corvane_platform/core_cli/main_command.h"

namespace main_command {
namespace {

using Args = std::vector<std::string>;

struct GrammarCase {
  const char* name;
  Args args;        // after the program name
  int exit_status;  // -1: parsed, the process goes on
  std::function<void(const Cli&)> check = nullptr;
  const char* text = nullptr;  // expected in the help or error output
};

ParseOutcome Parse(const Args& args, std::string* out_text = nullptr,
                   std::string* err_text = nullptr) {
  Args full = {"/vendor/bin/corvane_platform"};
  full.insert(full.end(), args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  ParseOutcome outcome = ParseCli(full, out, err);
  if (out_text != nullptr) *out_text = out.str();
  if (err_text != nullptr) *err_text = err.str();
  return outcome;
}

const MtiCommand& Mti(const Cli& cli) {
  if (const auto* test = std::get_if<TestCommand>(&*cli.command)) return test->args;
  return std::get<UmiCommand>(*cli.command).args;
}

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, ParsesOrEndsWithTheRightStatus) {
  const GrammarCase& c = GetParam();
  std::string out;
  std::string err;
  ParseOutcome outcome = Parse(c.args, &out, &err);
  if (c.exit_status < 0) {
    ASSERT_TRUE(outcome.cli.has_value()) << err;
    if (c.check) c.check(*outcome.cli);
    return;
  }
  EXPECT_FALSE(outcome.cli.has_value());
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  if (c.exit_status == 0) {
    EXPECT_NE(out.find("Usage:"), std::string::npos) << out;
  } else {
    EXPECT_FALSE(err.empty());
  }
  if (c.text != nullptr) {
    EXPECT_NE((out + err).find(c.text), std::string::npos) << out << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrammarTest,
    ::testing::Values(
        GrammarCase{"NoArguments", {}, -1,
                    [](const Cli& cli) {
                      EXPECT_FALSE(cli.server || cli.modemstat || cli.extendedlog ||
                                   cli.ipctputtest || cli.state || cli.versions);
                      EXPECT_FALSE(cli.wait_online.has_value());
                      EXPECT_FALSE(cli.command.has_value());
                    }},
        GrammarCase{"ShortFlagsCombine", {"-m", "-e", "--server"}, -1,
                    [](const Cli& cli) {
                      EXPECT_TRUE(cli.modemstat && cli.extendedlog && cli.server);
                      EXPECT_FALSE(cli.ipctputtest);
                    }},
        GrammarCase{"LongFlags",
                    {"--modemstat", "--extendedlog", "--ipctputtest", "--state", "--versions"},
                    -1,
                    [](const Cli& cli) {
                      EXPECT_TRUE(cli.modemstat && cli.extendedlog && cli.ipctputtest &&
                                  cli.state && cli.versions);
                    }},
        GrammarCase{"ShortIpcTputTestAndServer", {"-i", "-s"}, -1,
                    [](const Cli& cli) { EXPECT_TRUE(cli.ipctputtest && cli.server); }},
        GrammarCase{"WaitOnlineAlone", {"--wait-online"}, -1,
                    [](const Cli& cli) { EXPECT_EQ(cli.wait_online, 10u); }},
        GrammarCase{"WaitOnlineWithValue", {"--wait-online", "3"}, -1,
                    [](const Cli& cli) { EXPECT_EQ(cli.wait_online, 3u); }},
        GrammarCase{"WaitOnlineWithEquals", {"--wait-online=7"}, -1,
                    [](const Cli& cli) { EXPECT_EQ(cli.wait_online, 7u); }},
        GrammarCase{"WaitOnlineNotANumber", {"--wait-online", "x"}, 2},
        GrammarCase{"FlagsWithSubcommand", {"-m", "test", "-c", "atcmd"}, -1,
                    [](const Cli& cli) {
                      EXPECT_TRUE(cli.modemstat);
                      ASSERT_TRUE(cli.command.has_value());
                      EXPECT_TRUE(std::holds_alternative<TestCommand>(*cli.command));
                      EXPECT_EQ(Mti(cli).command, "atcmd");
                    }},
        GrammarCase{"TestAllArguments",
                    {"test", "-c", "atcmd", "-a", "set", "-p", "at", "-f", "/x", "-t", "5", "-q"},
                    -1,
                    [](const Cli& cli) {
                      const MtiCommand& mti = Mti(cli);
                      EXPECT_EQ(mti.command, "atcmd");
                      EXPECT_EQ(mti.action, "set");
                      EXPECT_EQ(mti.parameter, "at");
                      EXPECT_EQ(mti.file, "/x");
                      EXPECT_EQ(mti.timeout, 5u);
                      EXPECT_TRUE(mti.quiet);
                    }},
        GrammarCase{"UmiLongForms",
                    {"umi", "--command", "state", "--action", "get", "--parameter", "p",
                     "--file", "f", "--timeout", "9", "--quiet"},
                    -1,
                    [](const Cli& cli) {
                      ASSERT_TRUE(std::holds_alternative<UmiCommand>(*cli.command));
                      const MtiCommand& mti = Mti(cli);
                      EXPECT_EQ(mti.command, "state");
                      EXPECT_EQ(mti.action, "get");
                      EXPECT_EQ(mti.timeout, 9u);
                      EXPECT_TRUE(mti.quiet);
                    }},
        GrammarCase{"TestOptionalArgumentsAbsent", {"test", "-c", "x"}, -1,
                    [](const Cli& cli) {
                      const MtiCommand& mti = Mti(cli);
                      EXPECT_FALSE(mti.action || mti.parameter || mti.file || mti.timeout);
                      EXPECT_FALSE(mti.quiet);
                    }},
        GrammarCase{"TestWithoutCommand", {"test", "-a", "set"}, 2, nullptr, "command"},
        GrammarCase{"TestTimeoutNotANumber", {"test", "-c", "x", "-t", "abc"}, 2},
        GrammarCase{"TestNegativeTimeout", {"test", "-c", "x", "-t", "-1"}, 2},
        GrammarCase{"TestTimeoutTooLarge", {"test", "-c", "x", "-t", "18446744073709551616"}, 2},
        GrammarCase{"TestTimeoutHex", {"test", "-c", "x", "-t", "0x10"}, 2},
        GrammarCase{"TestTimeoutIsDecimal", {"test", "-c", "x", "-t", "010"}, -1,
                    [](const Cli& cli) { EXPECT_EQ(Mti(cli).timeout, 10u); }},
        GrammarCase{"TestTimeoutLargest", {"test", "-c", "x", "-t", "18446744073709551615"}, -1,
                    [](const Cli& cli) { EXPECT_EQ(Mti(cli).timeout, UINT64_MAX); }},
        GrammarCase{"WaitOnlineNegative", {"--wait-online=-1"}, 2},
        GrammarCase{"MipcBoth", {"mipc", "12", "0", "-p", "a=1", "-q"}, -1,
                    [](const Cli& cli) {
                      const auto& mipc = std::get<MipcCommand>(*cli.command);
                      EXPECT_EQ(mipc.msg_id, "12");
                      EXPECT_EQ(mipc.sim_id, "0");
                      EXPECT_EQ(mipc.parameter, "a=1");
                      EXPECT_TRUE(mipc.quiet);
                    }},
        GrammarCase{"MipcWithoutSimId", {"mipc", "12"}, 2, nullptr, "SIM_ID"},
        GrammarCase{"MipcTooMany", {"mipc", "1", "2", "3"}, 2},
        GrammarCase{"RawString", {"raw", "abc"}, -1,
                    [](const Cli& cli) {
                      const auto& raw = std::get<MipcRawCommand>(*cli.command);
                      EXPECT_EQ(raw.raw, "abc");
                      EXPECT_FALSE(raw.file.has_value());
                    }},
        GrammarCase{"RawFile", {"raw", "--file", "f", "-q"}, -1,
                    [](const Cli& cli) {
                      const auto& raw = std::get<MipcRawCommand>(*cli.command);
                      EXPECT_EQ(raw.file, "f");
                      EXPECT_FALSE(raw.raw.has_value());
                      EXPECT_TRUE(raw.quiet);
                    }},
        GrammarCase{"RawBoth", {"raw", "abc", "--file", "f"}, 2},
        GrammarCase{"RawNeither", {"raw"}, 2},
        GrammarCase{"UnknownFlag", {"--bogus"}, 2},
        GrammarCase{"UnknownSubcommand", {"bogus"}, 2},
        GrammarCase{"TwoSubcommands", {"test", "-c", "x", "raw", "abc"}, 2},
        GrammarCase{"ValueForFlag", {"--server=1"}, -1,
                    [](const Cli& cli) { EXPECT_TRUE(cli.server); }},
        GrammarCase{"ShortHelp", {"-h"}, 0},
        GrammarCase{"LongHelp", {"--help"}, 0},
        GrammarCase{"SubcommandHelp", {"test", "--help"}, 0},
        GrammarCase{"RawHelp", {"raw", "-h"}, 0},
        GrammarCase{"HelpSubcommand", {"help"}, 0, nullptr, "Send modem stat request to modem"},
        GrammarCase{"HelpForSubcommand", {"help", "mipc"}, 0, nullptr, "mipc sim id"},
        GrammarCase{"HelpForUnknown", {"help", "bogus"}, 2, nullptr, "bogus"}),
    corvane::testing::RowName());

// An empty word is a bad value like any other non-number, not a missing one (which means 10 s).
TEST(GrammarWaitOnlineTest, EmptyValueIsAUsageError) {
  EXPECT_EQ(Parse({"--wait-online", ""}).exit_status, 2);
}

// The texts users read: help, about and value names.
TEST(GrammarTextTest, TopLevelHelpShowsEveryText) {
  std::string out;
  Parse({"--help"}, &out);
  for (const char* text :
       {"Usage: corvane_platform",
        "-m,--modemstat",
        "Send modem stat request to modem",
        "-e,--extendedlog",
        "Send extended log request to modem",
        "-i,--ipctputtest",
        "Start IPC Tput test",
        "-s,--server",
        "Start message handler server",
        "--state",
        "Get modem status",
        "--versions",
        "Get modem/device versions",
        "--wait-online WAIT_ONLINE",
        "Wait for modem to be online",
        "test",
        "umi",
        "mipc",
        "raw",
        "help",
        "Example usage: corvane_platform test -c atcmd -a set -p at Intentionally use `test` to "
        "generalize and represent the MTI(Modem Test Interface) command",
        "Keep UMI entry to be compatible with legacy instructions",
        "mipc quick command",
        "Example usage: corvane_platform raw \"rawdata\" Example usage: corvane_platform raw "
        "--file \"filepath\"",
        "$CORVANE_ROOT"}) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  }
}

struct SubcommandHelpCase {
  Args args;
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

class SubcommandHelpTest : public ::testing::TestWithParam<SubcommandHelpCase> {};

TEST_P(SubcommandHelpTest, ShowsTheTexts) {
  std::string out;
  ASSERT_EQ(Parse(GetParam().args, &out).exit_status, 0);
  for (const char* text : GetParam().present) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  }
  for (const char* text : GetParam().absent) {
    EXPECT_EQ(out.find(text), std::string::npos) << "unexpected: " << text << "\n" << out;
  }
}

const std::vector<const char*> kMtiTexts = {
    "-c,--command COMMAND",     "mti cmd - command",
    "-a,--action ACTION",       "mti cmd - action",
    "-p,--parameter PARAMETER", "mti cmd - parameter",
    "-f,--file FILE",           "mti cmd - parameter from file",
    "-t,--timeout SECONDS",     "-q,--quiet",
    "Suppress non-error output"};

std::vector<const char*> With(std::vector<const char*> texts, const char* extra) {
  texts.push_back(extra);
  return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubcommandHelpTest,
    ::testing::Values(
        // -h gives the short help of --timeout, --help the long one.
        SubcommandHelpCase{{"test", "-h"},
                           With(kMtiTexts, "mti cmd - timeout in seconds"),
                           {"Timeout in seconds for the command"}},
        SubcommandHelpCase{{"umi", "--help"},
                           With(kMtiTexts, "Timeout in seconds for the command"),
                           {"mti cmd - timeout in seconds"}},
        SubcommandHelpCase{{"help", "test"}, With(kMtiTexts, "Usage: corvane_platform test"), {}},
        SubcommandHelpCase{
            {"mipc", "-h"},
            {"MSG_ID", "mipc message id", "SIM_ID", "mipc sim id", "-p,--parameter PARAMETER",
             "not quick command mode, enter all parameter at once", "Suppress non-error output"},
            {}},
        SubcommandHelpCase{{"raw", "--help"},
                           {"input", "RAW", "mipc raw data as a string", "--file FILE",
                            "mipc raw data from file", "-q,--quiet", "Suppress non-error output"},
                           {}}),
    [](const ::testing::TestParamInfo<SubcommandHelpCase>& info) {
      std::string words;
      for (const std::string& arg : info.param.args) words += arg + " ";
      return corvane::testing::NameFromText(words);
    });

TEST(GrammarTextTest, ProgramNameIsTheLastPathComponent) {
  std::ostringstream out;
  std::ostringstream err;
  ParseCli({"/some/where/my_tool", "--help"}, out, err);
  EXPECT_NE(out.str().find("Usage: my_tool"), std::string::npos) << out.str();
}

TEST(GrammarTextTest, UsageErrorNamesTheMissingArgument) {
  std::string err;
  Parse({"test", "-a", "set"}, nullptr, &err);
  EXPECT_NE(err.find("--command is required"), std::string::npos) << err;
}

}  // namespace
}  // namespace main_command
