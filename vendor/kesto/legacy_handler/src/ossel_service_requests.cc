// The daemon's named requests over the legacy link.
#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <sys/stat.h>

#include <charconv>
#include <sstream>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "corvane_platform/legacy_handler/ossel_service_handler.h"

namespace norrel_modem::kesto {
namespace {

using android::base::StringPrintf;

constexpr int kRequest = ossel_message::OSSEL_MESSAGE_TYPE_REQUEST;

// "x=n" with x 'v' or 't' and n a whole integer; anything else is ignored.
void ApplyParameter(std::string_view parameter, ModemStatConfigEntry& entry) {
  if (parameter.size() < 3 || parameter[1] != '=') return;
  const std::string_view number = parameter.substr(2);
  const char* end = number.data() + number.size();
  if (parameter[0] == 'v') {
    int v = 0;
    auto [ptr, ec] = std::from_chars(number.data(), end, v);
    if (ec == std::errc() && ptr == end) entry.v = v;
  } else if (parameter[0] == 't') {
    uint32_t t = 0;
    auto [ptr, ec] = std::from_chars(number.data(), end, t);
    if (ec == std::errc() && ptr == end) entry.t = t;
  }
}

}  // namespace

// Items are split on '|', CR or LF, so "LTE:v=3,t=10|NR:v=1\r\n" gives two entries, LTE with v=3
// and t=10 and NR with v=1. A field that is never given keeps the value ModemStatConfigEntry
// starts with.
std::vector<ModemStatConfigEntry> ParseModemStatConfig(std::string_view text) {
  std::vector<ModemStatConfigEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find_first_of("|\r\n");
    const std::string_view item = text.substr(0, end);
    // Skipping one past the delimiter drops it; a CRLF pair leaves an empty item between CR and
    // LF, which the next check discards.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    // An item with no colon has no module name, so it is logged and dropped while parsing goes on
    // with the next item.
    if (colon == std::string_view::npos) {
      LOG(INFO) << "Failed to get module name";
      continue;
    }
    ModemStatConfigEntry entry;
    entry.module = std::string(item.substr(0, colon));
    std::string_view parameters = item.substr(colon + 1);
    // Only the text between the first and second colon holds parameters; anything after a second
    // colon is ignored.
    parameters = parameters.substr(0, parameters.find(':'));
    while (!parameters.empty()) {
      const size_t comma = parameters.find(',');
      ApplyParameter(parameters.substr(0, comma), entry);
      // Each comma-separated piece goes to ApplyParameter, which silently ignores malformed,
      // unknown or out-of-range pieces, so "v=x,t=5" still sets t.
      parameters.remove_prefix(comma == std::string_view::npos ? parameters.size() : comma + 1);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Names must match exactly. An unknown name is written to the log only in escaped form and
// answered with kLegacyInvalidMessage.
int OsselServiceHandler::SendServiceRequest(std::string_view name) {
  if (name == "ExtendedLog") return SendExtendedLogRequest();
  if (name == "ModemStatReport") return SendModemStatReportRequest();
  if (name == "ModemStatEnable") return SendModemStatEnableRequests();
  if (name == "UserspaceLogEnable") return SendUserspaceLogEnableRequests();
  if (name == "ConfigureGnssCoex") {
    return RunExternal(name, options_.configure_gnss_coex, "GNSS coexistence");
  }
  if (name == "TriggerIpcTputTest") {
    return RunExternal(name, options_.trigger_ipc_tput_test, "the IPC throughput test");
  }
  LOG(ERROR) << StringPrintf("Unsupported command type %s", corvane::EscapeForLog(name).c_str());
  return kLegacyInvalidMessage;
}

int OsselServiceHandler::RunExternal(std::string_view name, const std::function<int()>& run,
                                     const char* what) {
  // An empty std::function means the build has no hook for this command, which yields
  // kLegacyUnavailable instead of a call.
  if (run) return run();
  LOG(ERROR) << name << ": not available, " << what << " is not part of this build";
  return kLegacyUnavailable;
}

int OsselServiceHandler::Exchange(KestoMessage* request, const char* success, const char* failure,
                                  int* response_result) {
  // A non-OK code from SendRequest is returned as is, and no record is read or removed.
  const int code = server_->SendRequest(request, options_.request_timeout);
  if (code != kLegacyOk) {
    LOG(ERROR) << StringPrintf("Failed to send request, status:%d", code);
    return code;
  }
  const uint32_t token = request->GetToken();
  // GetRecord returns a copy with its own cloned response, so the result stays readable after
  // RemoveRecord below.
  const RequestRecord record = server_->request_list().GetRecord(token);
  // If no response reached the record before the wait ended, the result is kNoResult, and that is
  // logged as a failure.
  const int result = record.response != nullptr ? record.response->GetResult() : kNoResult;
  if (result == ossel_message::OSSEL_RESULT_SUCCESS) {
    LOG(INFO) << success;
  } else {
    LOG(ERROR) << failure;
  }
  // Removing the record after each exchange keeps the request list from growing with finished
  // tokens.
  server_->request_list().RemoveRecord(token);
  if (response_result != nullptr) *response_result = result;
  // kLegacyOk here only means the exchange completed; callers that care about the modem's verdict
  // pass response_result.
  return kLegacyOk;
}

int OsselServiceHandler::SendExtendedLogRequest() {
  if (!IsModemOnline()) {
    LOG(ERROR) << "Modem is not online";
    return kLegacyModemNotOnline;
  }
  OsselExtendedLogMessage request(kRequest);
  request.FillRequest();
  LOG(INFO) << "Sending legacy extended log request";
  int result = kNoResult;
  const int code = Exchange(request.kesto_message(), "Got extended log response successful",
                            "Got extended log response failed", &result);
  if (code != kLegacyOk) return code;
  // Unlike the other requests, a modem-reported failure is turned into kLegacyResponseFailed here.
  return result == ossel_message::OSSEL_RESULT_SUCCESS ? kLegacyOk : kLegacyResponseFailed;
}

int OsselServiceHandler::SendModemStatReportRequest() {
  if (!IsModemOnline()) {
    LOG(ERROR) << "Modem is not online";
    return kLegacyModemNotOnline;
  }
  OsselModemStatMessage request(kRequest);
  request.FillReportRequest();
  LOG(INFO) << "Sending modemstat report request";
  // Only the transport code is returned; a failure result from the modem is logged by Exchange and
  // nothing more.
  return Exchange(request.kesto_message(), "Got modemstat report response successful",
                  "Got modemstat report response failed", nullptr);
}

int OsselServiceHandler::SendModemStatEnableRequests() {
  std::string_view device_path = kModemStatConfigFile;
  std::string path = corvane::RootPath(device_path);
  struct stat st {};
  // The main config is checked first through the rooted path, and the vendor config is used only
  // when that stat fails.
  if (stat(path.c_str(), &st) != 0) {
    device_path = kVendorModemStatConfigFile;
    path = corvane::RootPath(device_path);
    if (stat(path.c_str(), &st) != 0) {
      LOG(ERROR) << "Not found any config file";
      return kLegacyFailed;
    }
  }
  std::string contents;
  // Never blocking: a FIFO or a file past the bound fails at once, as an unreadable file.
  if (!corvane_platform_core::ReadConfigFile(device_path, &contents)) {
    LOG(ERROR) << StringPrintf("Failed to open config file %s", path.c_str());
    return kLegacyFailed;
  }
  LOG(INFO) << StringPrintf("Read config: %s", path.c_str());

  for (const ModemStatConfigEntry& entry : ParseModemStatConfig(contents)) {
    LOG(INFO) << StringPrintf("Send debug stat config: %s, v=%d, t=%u",
                              corvane::EscapeForLog(entry.module).c_str(), entry.v, entry.t);
    // The online state is checked again for every entry. Entries met while the modem is offline
    // are skipped, not retried, and the loop goes on.
    if (!IsModemOnline()) {
      LOG(ERROR) << "Modem is not online";
      continue;
    }
    OsselModemStatMessage request(kRequest);
    request.FillEnableRequest(entry.module, entry.v, entry.t);
    LOG(INFO) << "Sending modemstat enable request";
    Exchange(request.kesto_message(), "Got modemstat enable response successful",
             "Got modemstat enable response failed", nullptr);
  }
  // Success is reported even if some entries were skipped or failed, and also when the file held
  // no entries.
  return kLegacyOk;
}

int OsselServiceHandler::SendUserspaceLogEnableRequests() {
  // The online check is done once, before any line is sent.
  if (!IsModemOnline()) {
    LOG(ERROR) << "Modem is not online";
    return kLegacyModemNotOnline;
  }
  std::string contents;
  if (!corvane_platform_core::ReadConfigFile(kUserspaceLoggingConfigFile, &contents)) {
    LOG(DEBUG) << "Modem userspace logging config does not exist";
    // A missing userspace logging config is a normal state, so it returns success and sends
    // nothing.
    return kLegacyOk;
  }
  std::istringstream file(std::move(contents));
  for (std::string line; std::getline(file, line);) {
    LOG(INFO) << StringPrintf("Enabling modem userspace logging file %s",
                              corvane::EscapeForLog(line).c_str());
    OsselUserspaceLogMessage request(kRequest);
    // An empty line still goes out as a request: the fill refuses the name but leaves an empty
    // enable payload in place.
    request.FillEnableRequest(line);
    LOG(INFO) << "Sending userspace log enable request";
    Exchange(request.kesto_message(), "Got userspace enable response successful",
             "Failed to get enable response", nullptr);
  }
  return kLegacyOk;
}

}  // namespace norrel_modem::kesto
