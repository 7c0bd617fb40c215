/*
 * Reads the module list, turns each entry into one EnableModule call to the modem, and takes in
 * the report stream the modem opens. ParseModuleList splits the text into entries. ParseEntry
 * splits each entry into a name and options, and ParseOption reads one key and value. The service
 * is one static instance: SendReport stores the newest reader in it and routes each streamed
 * message to HandleModemStatReport, which writes it to the report file. SendModemStatReportRequest
 * only asks for a report; the data itself arrives through that stream.
 */
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "pw_toolchain/no_destructor.h"
#include "vipc/services/modem_stats/proto/modem_stats.pb.h"

namespace vems::modem_stat {
namespace {

// "%c=%d": the first character is the key, then '=', then a decimal integer (leading white space
// allowed, trailing text ignored). Values beyond int are clamped.
bool ParseOption(std::string_view option, char& key, int& value) {
  // This needs a key, '=' and at least one more character, so "v=" and "v5" are both rejected.
  if (option.size() < 3 || option[1] != '=') {
    return false;
  }
  key = option[0];
  // The option is copied into a std::string so strtoll sees a NUL-terminated text, which the view
  // itself need not be.
  const std::string number(option.substr(2));
  const char* begin = number.c_str();
  char* end = nullptr;
  const long long parsed = std::strtoll(begin, &end, 10);
  // Fails when no digits were consumed, e.g. "v=x" or "v= ". By contrast, "v=12abc" yields 12.
  if (end == begin) {
    return false;
  }
  // Clamping keeps e.g. "t=99999999999" at INT_MAX instead of letting the narrowing cast wrap it.
  value = static_cast<int>(std::clamp<long long>(parsed, INT_MIN, INT_MAX));
  return true;
}

ModuleConfig ParseEntry(std::string_view entry) {
  ModuleConfig config;
  // Leading colons are skipped, so "::modem:v=3" names "modem". An entry made only of colons
  // returns the default config with an empty name.
  const size_t name_begin = entry.find_first_not_of(':');
  if (name_begin == std::string_view::npos) {
    return config;
  }
  entry.remove_prefix(name_begin);
  const size_t name_end = entry.find(':');
  config.name = std::string(entry.substr(0, name_end));
  // With no ':' after the name there are no options, so verbose_level stays -1 and timer stays 0.
  if (name_end == std::string_view::npos) {
    return config;
  }
  std::string_view options = entry.substr(name_end + 1);
  options = options.substr(0, options.find(':'));  // text after a second ':' is ignored
  // For "v=3,,t=10,q=1" this sets verbose 3 and timer 10, skipping the empty item and the unknown
  // key q. When a key repeats, its last value wins.
  while (!options.empty()) {
    const size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    // Without a comma this is the last option, and clearing the view ends the loop.
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    char key = 0;
    int value = 0;
    if (option.empty() || !ParseOption(option, key, value)) {
      continue;
    }
    if (key == 'v') {
      config.verbose_level = value;
    } else if (key == 't') {
      config.timer = value;
    }
  }
  return config;
}

}  // namespace

std::vector<ModuleConfig> ParseModuleList(std::string_view text) {
  std::vector<ModuleConfig> modules;
  while (!text.empty()) {
    // Entries are split at '|', CR or LF, so "a:v=1|b\r\n" gives two entries; the empty piece
    // between CR and LF is dropped below.
    const size_t end = text.find_first_of("|\r\n");
    const std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!entry.empty()) {
      modules.push_back(ParseEntry(entry));
    }
  }
  return modules;
}

// Registers the four method entries of kMethods under the statistics service id.
ModemStat::ModemStat() : pw::rpc::Service(kModemStatServiceId, kMethods) {}

void ModemStat::EnableModule(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}
void ModemStat::DisableModule(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}
void ModemStat::Report(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}

void ModemStat::SendReport(pw::rpc::RawServerReader& reader) {
  LOG(DEBUG) << "Got SendReport client stream enable message!";
  reader_ = std::move(reader);
  // The callback is set on the member after the move, so it is attached to the reader that
  // outlives this call.
  reader_.set_on_next(&ModemStat::HandleModemStatReport);
}

void ModemStat::HandleModemStatReport(pw::ConstByteSpan message) {
  ReportIndication indication;
  // A message that fails to parse still contributes what was decoded of it.
  indication.ParseFromArray(message.data(), static_cast<int>(message.size()));

  const std::string& report = indication.report();
  std::optional<uint32_t> offset;
  // Only an absent offset restarts the file. An offset of 0 rewrites from the start of the
  // existing file without truncating it.
  if (indication.has_offset()) offset = indication.offset();
  // The report is logged once the file was opened, whether or not its write then went through.
  bool opened = false;
  WriteModemStatReport(report, offset, "HandleModemStatReport", &opened);
  // The report is escaped so that whatever bytes the modem sent are logged as text.
  if (opened) LOG(ERROR) << "ModemStat: " << corvane::EscapeForLog(report);
}

pw::Status ModemStat::SendModuleEnableRequest(std::string name, int verbose_level, unsigned timer,
                                              pw::rpc::Client& client, uint32_t channel_id) {
  EnableRequest request;
  request.set_name(std::move(name));
  // A negative level leaves the field unset, so the modem gets no level at all instead of a
  // wrapped unsigned value.
  if (verbose_level >= 0) {
    request.set_verbose_level(static_cast<uint32_t>(verbose_level));
  }
  request.set_timer(timer);
  std::string bytes;
  if (!request.SerializeToString(&bytes)) {
    LOG(ERROR) << "SerializeToArray failed!";
    return pw::Status::Internal();
  }
  // Blocks until the call completes. The callback only logs the modem's status, so the status
  // returned below is the call's own.
  const pw::Status result = norrel_modem::vipc::SynchronousUnaryCall(
      client, channel_id, kModemStatServiceId, kEnableModuleMethodId, pw::as_bytes(pw::span(bytes)),
      [](pw::ConstByteSpan, pw::Status status) {
        LOG(INFO) << "Received Modem stat module enable response: " << status.str();
      });
  if (!result.ok()) {
    LOG(ERROR) << "Enable ModemStats module enable request ERROR!! " << result.str();
  }
  return result;
}

ModemStat& GetModemStatInstance() {
  // Built on first use and never destroyed, so references handed out here stay valid through
  // program exit.
  static pw::NoDestructor<ModemStat> instance;
  return *instance;
}

pw::Status SendModemStatEnableRequest(pw::rpc::Client& client, uint32_t channel_id,
                                      const std::string&) {
  ModemStat& service = GetModemStatInstance();
  auto finish = [](pw::Status status) {
    if (!status.ok()) {
      LOG(ERROR) << "Enable ModemStats module enable Send failed" << status.str();
    }
    return status;
  };

  // The data path is tried first, then the vendor default, each checked for presence in its
  // RootPath form.
  struct stat st {};
  std::string_view device_path = kModuleListFile;
  std::string path = corvane::RootPath(device_path);
  if (stat(path.c_str(), &st) != 0) {
    device_path = kVendorModuleListFile;
    path = corvane::RootPath(device_path);
    if (stat(path.c_str(), &st) != 0) {
      LOG(ERROR) << "Did not find any config file";
      return finish(pw::Status::Internal());
    }
  }
  // Never blocking: a FIFO or a file past the bound fails at once, as an unreadable file.
  std::string text;
  if (!norrel_modem::corvane_platform_core::ReadConfigFile(device_path, &text)) {
    LOG(ERROR) << "Failed to open config file: " << path;
    return finish(pw::Status::Internal());
  }
  LOG(INFO) << "Read config: " << path;

  // Each entry is sent on its own. A failed call is logged inside SendModuleEnableRequest and does
  // not stop the remaining entries.
  for (const ModuleConfig& module : ParseModuleList(text)) {
    if (module.name.empty()) {
      LOG(ERROR) << "Failed to get module name";
      continue;
    }
    // A negative timer wraps here: with a 32-bit unsigned, t=-1 becomes 4294967295.
    const unsigned timer = static_cast<unsigned>(module.timer);
    LOG(INFO) << "Send debug stat config: " << module.name << ", v=" << module.verbose_level
              << ", t=" << timer;
    service.SendModuleEnableRequest(module.name, module.verbose_level, timer, client, channel_id)
        .IgnoreError();
  }
  return finish(pw::OkStatus());
}

pw::Status SendModemStatReportRequest(pw::rpc::Client& client, uint32_t channel_id,
                                      const std::string&) {
  // Stays UNKNOWN if the callback does not run.
  pw::Status server_status = pw::Status::Unknown();
  const pw::Status result = norrel_modem::vipc::SynchronousUnaryCall(
      client, channel_id, kModemStatServiceId, kReportMethodId, {},
      [&server_status](pw::ConstByteSpan, pw::Status status) { server_status = status; });
  // A completed call returns the modem's status as captured by the callback, and that status may
  // itself be an error.
  if (result.ok()) {
    return server_status;
  }
  LOG(ERROR) << "ModemStat report request ERROR!! " << result.str();
  return result;
}

}  // namespace vems::modem_stat
