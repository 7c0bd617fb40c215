/*
 * Serves the modem's extended log stream and sends flush requests to the modem. LogInd keeps the
 * stream reader and routes each message to HandleExtendedLogMessage, which parses a LogIndication,
 * checks its subsystem, rotates that subsystem's file, rewrites it as old contents plus the
 * message, then appends a time line in a separate call.
 */
#include "corvane_platform/vipc/services/extended_log/extended_log.h"

#include <android-base/file.h>
#include <android-base/logging.h>

#include <utility>

#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/services/extended_log/log_file.h"
#include "pw_toolchain/no_destructor.h"
#include "vipc/services/extended_log/proto/extended_log.pb.h"

namespace vems::vipc {
ExtendedLog::ExtendedLog() : pw::rpc::Service(kExtendedLogServiceId, kMethods) {}

void ExtendedLog::LogFlushReq(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}

void ExtendedLog::LogInd(pw::rpc::RawServerReader& reader) {
  LOG(INFO) << "Got extendedlog client stream enable message!";
  reader_ = std::move(reader);
  // Set on the stored reader, which outlives this call.
  reader_.set_on_next(&ExtendedLog::HandleExtendedLogMessage);
}

void ExtendedLog::HandleExtendedLogMessage(pw::ConstByteSpan message) {
  LogIndication indication;
  // A message that fails to parse still contributes what was decoded of it.
  indication.ParseFromArray(message.data(), static_cast<int>(message.size()));

  const std::string& subsys = indication.subsys();
  if (!IsValidExtendedLogSubsystem(subsys)) {
    LOG(ERROR) << "Refusing extended log of subsystem with '/' or NUL in its name";
    return;
  }
  // An absent file_access field counts as not internal.
  const bool internal = indication.has_file_access() && indication.file_access() == INTERNAL;
  const std::string name = ExtendedLogFileName(subsys, internal);
  RotateExtendedLog(name);

  std::string contents;
  if (!ReadExtendedLog(name, &contents)) {
    LOG(ERROR) << "Failed to get extended log file data";
    // A log that cannot be read, missing or above the read bound, is rewritten holding this
    // message alone.
    contents.clear();
  }
  contents += indication.msg();
  if (!WriteExtendedLog(name, contents)) {
    LOG(ERROR) << "Failed to write to extended log file";
    return;
  }
  // If this append fails, the message already written stays without its time line.
  if (!AppendExtendedLogEntry(name, "")) {
    LOG(ERROR) << "Failed to open extended log file";
  }
}

ExtendedLog& GetExtendedInstance() {
  static pw::NoDestructor<ExtendedLog> instance;
  return *instance;
}

pw::Status SendExtendedLogFlushRequest(pw::rpc::Client& client, uint32_t channel_id,
                                       const std::string&) {
  LOG(INFO) << "Sending RPC request to trigger extended log flush";
  // The callback discards payload and status, so the result is the call's own status; params is
  // never used.
  const pw::Status result = norrel_modem::vipc::SynchronousUnaryCall(
      client, channel_id, kExtendedLogServiceId, kLogFlushReqMethodId, {},
      [](pw::ConstByteSpan, pw::Status) {});
  LOG(INFO) << "Extended log flush response: " << result.str();
  return result;
}

}  // namespace vems::vipc
