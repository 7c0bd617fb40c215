// The command line grammar: options, subcommands and their help texts.

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/core_cli/main_command.h"

namespace main_command {
namespace {

// Storage the parser writes into; turned into a Cli after a successful parse.
struct ParseState {
  // The plain flags and --wait-online are written here directly; its command is filled in after
  // the parse, from whichever subcommand ran.
  Cli cli;
  MtiCommand test;
  MtiCommand umi;
  MipcCommand mipc;
  MipcRawCommand raw;
  std::vector<std::string> help_targets;
  // Owned by the App built in ParseCli and valid only while it lives. ParseCli uses them to see
  // which subcommand was parsed and to find a help target by name.
  CLI::App* test_app = nullptr;
  CLI::App* umi_app = nullptr;
  CLI::App* mipc_app = nullptr;
  CLI::App* raw_app = nullptr;
  CLI::App* help_app = nullptr;
};

// Unsigned values are decimal, as users type them: no sign but '+', no hex or octal forms, and no
// silent wrap of "-1" or of values past 64 bits (which the parser's own conversion allows).
const CLI::Validator& UnsignedDecimal() {
  // Static, so it is built once and shared by every option that transforms with it.
  static const CLI::Validator validator(
      [](std::string& input) -> std::string {
        std::string_view digits = input;
        // Only one leading '+' is dropped. from_chars into an unsigned type takes no '-', so "-1"
        // fails, and a value past 2^64-1 returns an error code instead of wrapping.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole word must be digits. In "12x" or "0x10", `end` stops before the last character
        // and the word fails; "" fails because there are no digits.
        const bool ok = ec == std::errc() && end == digits.data() + digits.size();
        if (!ok) return "Value " + input + " is not an unsigned 64-bit decimal number";
        // The value reaches the option in plain decimal form, so "+007" becomes "7".
        input = std::to_string(value);
        // An empty message tells CLI11 that the value passed.
        return std::string();
      },
      "", "UNSIGNED_DECIMAL");
  return validator;
}

// `long_help` changes only the timeout's description; test and umi get the same options.
void AddMtiArguments(CLI::App& app, MtiCommand& mti, bool long_help) {
  app.add_option("-c,--command", mti.command, "mti cmd - command")
      ->type_name("COMMAND")
      ->required();
  app.add_option("-a,--action", mti.action, "mti cmd - action")->type_name("ACTION");
  app.add_option("-p,--parameter", mti.parameter, "mti cmd - parameter")->type_name("PARAMETER");
  app.add_option("-f,--file", mti.file, "mti cmd - parameter from file")->type_name("FILE");
  app.add_option("-t,--timeout", mti.timeout,
                 long_help ? "Timeout in seconds for the command" : "mti cmd - timeout in seconds")
      ->type_name("SECONDS")
      ->transform(UnsignedDecimal());
  app.add_flag("-q,--quiet", mti.quiet, "Suppress non-error output");
}

void BuildParser(CLI::App& app, ParseState& state, bool long_help) {
  Cli& cli = state.cli;
  app.add_flag("-m,--modemstat", cli.modemstat, "Send modem stat request to modem");
  app.add_flag("-e,--extendedlog", cli.extendedlog, "Send extended log request to modem");
  app.add_flag("-i,--ipctputtest", cli.ipctputtest, "Start IPC Tput test");
  app.add_flag("-s,--server", cli.server, "Start message handler server");
  app.add_flag("--state", cli.state, "Get modem status");
  app.add_flag("--versions", cli.versions, "Get modem/device versions");
  // The value is optional (expected(0, 1)); this is what lets CLI11 drop an empty word, which
  // RefuseEmptyWaitOnline guards against.
  app.add_option("--wait-online", cli.wait_online, "Wait for modem to be online")
      ->type_name("WAIT_ONLINE")
      ->transform(UnsignedDecimal())
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultTimeoutSeconds));
  // At most one subcommand; none is allowed, so the top-level flags can be used alone.
  app.require_subcommand(0, 1);
  app.footer(
      "Paths are below $CORVANE_ROOT, the folder that stands for the device's /: the daemon's pid\n"
      "file and its UMI socket are found there (unset, the host's own / is used).");

  state.test_app = app.add_subcommand(
      "test",
      "Example usage: corvane_platform test -c atcmd -a set -p at Intentionally use `test` to "
      "generalize and represent the MTI(Modem Test Interface) command");
  AddMtiArguments(*state.test_app, state.test, long_help);

  state.umi_app =
      app.add_subcommand("umi", "Keep UMI entry to be compatible with legacy instructions");
  AddMtiArguments(*state.umi_app, state.umi, long_help);

  state.mipc_app = app.add_subcommand("mipc", "mipc quick command");
  state.mipc_app->add_option("MSG_ID", state.mipc.msg_id, "mipc message id")
      ->type_name("")
      ->required();
  state.mipc_app->add_option("SIM_ID", state.mipc.sim_id, "mipc sim id")->type_name("")->required();
  state.mipc_app
      ->add_option("-p,--parameter", state.mipc.parameter,
                   "not quick command mode, enter all parameter at once")
      ->type_name("PARAMETER");
  state.mipc_app->add_flag("-q,--quiet", state.mipc.quiet, "Suppress non-error output");

  state.raw_app = app.add_subcommand("raw",
                                     "Example usage: corvane_platform raw \"rawdata\" Example "
                                     "usage: corvane_platform raw --file \"filepath\"");
  // require_option(1) on the group means exactly one of the RAW word or --file must be given.
  CLI::Option_group* input = state.raw_app->add_option_group("input");
  input->add_option("RAW", state.raw.raw, "mipc raw data as a string")->type_name("");
  input->add_option("--file", state.raw.file, "mipc raw data from file")->type_name("FILE");
  input->require_option(1);
  state.raw_app->add_flag("-q,--quiet", state.raw.quiet, "Suppress non-error output");

  state.help_app =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // A vector, so several words parse here; ParseCli refuses any after the first.
  state.help_app->add_option("COMMAND", state.help_targets, "Print help for the subcommand(s)")
      ->type_name("");
}

// CLI11 drops an empty word after an option whose value is optional, which would make
// `--wait-online ""` no request at all; it is a bad value, as any other non-number.
void RefuseEmptyWaitOnline(const std::vector<std::string>& args) {
  // Starts after the program name. The `i + 1` bound means the last word is never read as a value.
  // The scan stops at "--", because the words after it are not options.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--") return;
    if (args[i] == "--wait-online" && args[i + 1].empty()) {
      std::string empty;
      // Calling the validator on an empty word gives the same message as any other non-number.
      throw CLI::ValidationError("--wait-online", UnsignedDecimal()(empty));
    }
  }
}

// `--help` asks for the long help texts; `-h` for the short ones.
bool WantsLongHelp(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--help") return true;
  }
  return false;
}

std::string ProgramName(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "corvane_platform";
  const std::string& path = args[0];
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ParseOutcome ParseCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ParseOutcome outcome;
  try {
    ParseState state;
    // Named after the program's base name, for example "corvane_platform" from
    // "/system/bin/corvane_platform", as it appears in usage and help.
    CLI::App app{"", ProgramName(args)};
    // Decided before the parser is built, because each help text is fixed when its option is
    // added.
    BuildParser(app, state, WantsLongHelp(args));

    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed;
    // For example, {"prog", "-s", "mipc"} becomes {"mipc", "-s"}.
    for (std::size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
    try {
      // Run before the parse, since CLI11 would already have dropped the empty word.
      RefuseEmptyWaitOnline(args);
      app.parse(reversed);
    } catch (const CLI::ParseError& e) {
      app.exit(e, out, err);
      // Asking for help gives exit code 0 and ends with status 0; any other parse error ends with
      // status 2.
      outcome.exit_status = e.get_exit_code() == 0 ? 0 : 2;
      return outcome;
    }

    // The help subcommand is answered here and never becomes a command.
    if (state.help_app->parsed()) {
      if (state.help_targets.empty()) {
        // App::help would describe the selected subcommand, which is "help" itself.
        out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        outcome.exit_status = 0;
        return outcome;
      }
      CLI::App* target = nullptr;
      // All five subcommands are searched by name, help included, so "help help" works.
      for (CLI::App* sub :
           {state.test_app, state.umi_app, state.mipc_app, state.raw_app, state.help_app}) {
        if (sub->get_name() == state.help_targets.front()) target = sub;
      }
      // For example, "help mipc raw" finds mipc and then reports 'raw' as unrecognized.
      if (target == nullptr || state.help_targets.size() > 1) {
        const std::string& bad =
            target == nullptr ? state.help_targets.front() : state.help_targets[1];
        err << "error: unrecognized subcommand '" << bad << "'\n"
            << "Run with --help for more information.\n";
        outcome.exit_status = 2;
        return outcome;
      }
      out << target->help(app.get_name());
      outcome.exit_status = 0;
      return outcome;
    }

    Cli cli = state.cli;
    if (state.test_app->parsed()) {
      // TestCommand and UmiCommand wrap the same MtiCommand type, so the command tells which entry
      // was used.
      cli.command = TestCommand{state.test};
    } else if (state.umi_app->parsed()) {
      cli.command = UmiCommand{state.umi};
    } else if (state.mipc_app->parsed()) {
      cli.command = state.mipc;
    } else if (state.raw_app->parsed()) {
      // With no subcommand, `command` keeps its default and only the flags apply.
      cli.command = state.raw;
    }
    outcome.cli = std::move(cli);
    return outcome;
  } catch (const std::exception& e) {
    err << "error: " << e.what() << "\n";
  } catch (...) {
    err << "error: failed to parse the arguments\n";
  }
  // The caller gets no Cli, only status 2.
  outcome.cli.reset();
  outcome.exit_status = 2;
  return outcome;
}

}  // namespace main_command
