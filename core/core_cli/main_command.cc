// The one-shot client: what each parsed command line does, and the fatal-error path.

#include "corvane_platform/core_cli/main_command.h"

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "android-base/unique_fd.h"
#include "corvane/file_open.h"
#include "corvane_platform/core/safe_file.h"
#include "main_command_internal.h"

namespace main_command {
namespace {

using detail::kSignalExtendedLog;
using detail::kSignalModemStat;
using detail::LogError;
using detail::LogInfo;
using norrel_modem::corvane_platform_core::Log;
using norrel_modem::corvane_platform_core::LogSeverity;

// Reads a file the user named, whole; `error_text` receives the reason on failure. Regular files
// only, at most the bound of a configuration file: a FIFO or a device would hold the client.
bool ReadUserFile(const std::string& path, std::string* content, std::string* error_text) {
  namespace safe_file = norrel_modem::corvane_platform_core;
  const android::base::unique_fd fd = safe_file::OpenRegularFile(path, O_RDONLY);
  if (fd.ok() && corvane::ReadToEnd(fd.get(), safe_file::kConfigFileBound, content)) return true;
  *error_text = internal::OsErrorText(errno);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Fatal errors

std::atomic<bool> g_panic_hook_installed{false};

void TerminateHandler() {
  std::string what = "terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      what = "uncaught exception";
    }
  }
  Fatal(what);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

CommandResult run_cli_command(const std::vector<std::string>& args) {
  ParseOutcome parsed = ParseCli(args, std::cout, std::cerr);
  if (!parsed.cli.has_value()) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(parsed.exit_status);
  }
  const Cli& cli = *parsed.cli;

  bool result = true;
  if (cli.command.has_value()) {
    if (const auto* test = std::get_if<TestCommand>(&*cli.command)) {
      result = handle_mti_command(test->args);
    } else if (const auto* umi = std::get_if<UmiCommand>(&*cli.command)) {
      result = handle_mti_command(umi->args);
    } else if (const auto* mipc = std::get_if<MipcCommand>(&*cli.command)) {
      pw::Result<std::string> parameter = internal::BuildMipcParameter(*mipc, std::cin, std::cout);
      if (!parameter.ok()) {
        LogError("error: unable to read user input\n");
        result = false;
      } else {
        MtiCommand command;
        command.command = "mipc";
        command.parameter = *parameter;
        command.quiet = mipc->quiet;
        result = handle_mti_command(command);
      }
    } else if (const auto* raw = std::get_if<MipcRawCommand>(&*cli.command)) {
      std::optional<std::string> parameter = raw->raw;
      if (!parameter.has_value()) {
        std::string error;
        std::string bytes;
        if (ReadUserFile(raw->file.value_or(""), &bytes, &error)) {
          parameter = internal::HexEncode(bytes);
        } else {
          LogError("Failed to read file: " + error + "\n");
          result = false;
        }
      }
      if (parameter.has_value()) {
        MtiCommand command;
        command.command = "raw";
        command.parameter = *parameter;
        command.quiet = raw->quiet;
        result = handle_mti_command(command);
      }
    }
  }

  if (cli.modemstat) {
    detail::SignalDaemon(kSignalModemStat, "Send signal for modemstat request\n",
                         "Fail to send signal for modemstat request\n");
  }
  if (cli.extendedlog) {
    detail::SignalDaemon(kSignalExtendedLog, "Send signal for extendedlog request\n",
                         "Fail to send signal for extendedlog request\n");
  }
  if (cli.ipctputtest) {
    detail::RequestTputTest();
  }

  if (cli.server) {
    return detail::StartServer();
  }

  using norrel_modem::corvane_platform_core::ProcessMtiCommand;
  if (cli.state) {
    ProcessMtiCommand("state", "", "", kDefaultTimeoutSeconds, false);
  }
  if (cli.versions) {
    ProcessMtiCommand("versions", "", "", kDefaultTimeoutSeconds, false);
  }
  if (cli.wait_online.has_value()) {
    ProcessMtiCommand("wait_online", "", "", *cli.wait_online, false);
  }
  return {.ok = result, .server = false};
}

bool handle_mti_command(const MtiCommand& command) {
  std::string parameter;
  if (command.file.has_value()) {
    std::string error;
    std::string text;
    bool read = ReadUserFile(*command.file, &text, &error);
    if (read && !internal::IsValidUtf8(text)) {
      error = "stream did not contain valid UTF-8";
      read = false;
    }
    if (!read) {
      LogError("Failed to read file: " + error + "\n");
      return false;
    }
    parameter = std::move(text);
  } else if (command.parameter.has_value()) {
    parameter = *command.parameter;
  }
  const bool ok = norrel_modem::corvane_platform_core::ProcessMtiCommand(
      command.command, command.action.value_or(""), parameter,
      command.timeout.value_or(kDefaultTimeoutSeconds), command.quiet);
  if (ok) {
    if (!command.quiet) LogInfo("MTI command processed successfully\n");
    return true;
  }
  LogError("Fail to process MTI command\n");
  return false;
}

// -----------------------------------------------------------------------------------------------

namespace internal {

pw::Result<std::string> BuildMipcParameter(const MipcCommand& command, std::istream& in,
                                           std::ostream& out) {
  std::string parameter = command.msg_id + "," + command.sim_id + ";";
  if (command.parameter.has_value()) {
    parameter += *command.parameter;
    if (!command.parameter->ends_with(';')) parameter += ';';
    return parameter;
  }
  for (;;) {
    out << "Please type detail config (or 'exit' to quit): \n" << std::flush;
    std::string line;
    if (!std::getline(in, line)) {
      if (in.bad()) return pw::Status::Unknown();
      break;  // end of input
    }
    if (!IsValidUtf8(line)) return pw::Status::Unknown();
    std::size_t end = line.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    line.resize(end);
    if (line == "exit") break;
    parameter += line;
    parameter += ';';
    out << "Input Entry:" << parameter << "\n" << std::flush;
  }
  return parameter;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    uint32_t code_point;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code_point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code_point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code_point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
        (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string OsErrorText(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace internal

// -----------------------------------------------------------------------------------------------

void init_panic_hook() {
  g_panic_hook_installed.store(true);
  std::set_terminate(TerminateHandler);
}

void Fatal(std::string_view message, const char* file, unsigned line) {
  const std::string report =
      std::string(file) + ":" + std::to_string(line) + ": " + std::string(message);
  if (g_panic_hook_installed.load()) {
    std::cout << report << "\n" << std::flush;
    Log(LogSeverity::ERROR, report + "\n");
  } else {
    std::cerr << report << "\n" << std::flush;
  }
  std::abort();
}

std::vector<std::string> convert_double_pointer_to_vec(int argc, char** argv, bool* valid_utf8) {
  std::vector<std::string> args;
  bool valid = true;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) break;
    args.emplace_back(argv[i]);
    if (!internal::IsValidUtf8(args.back())) valid = false;
  }
  if (valid_utf8 != nullptr) *valid_utf8 = valid;
  return args;
}

CommandResult run_command(int argc, char** argv) {
  try {
    bool valid = false;
    std::vector<std::string> args = convert_double_pointer_to_vec(argc, argv, &valid);
    if (!valid) {
      Log(LogSeverity::ERROR, "parse_args failed!\n");
      return {.ok = false, .server = false};
    }
    return run_cli_command(args);
  } catch (const std::exception& e) {
    Fatal(std::string("uncaught exception: ") + e.what());
  }
}

}  // namespace main_command
