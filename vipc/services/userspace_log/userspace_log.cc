/*
 * Host side of the modem's user-space log service, and its calls to the modem. SentLog keeps the
 * modem's stream reader and sends each message to HandleUserspaceLogMessage. That handler reads
 * level and text in place through ReadPlainIndication, falls back to a full protobuf parse, and
 * logs the escaped text at the severity the level maps to. The Send functions serialize a request
 * and make a synchronous unary call, once per line of the enable list for the enable request.
 */
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"

#include <android-base/logging.h>
#include <android/log.h>

#include <cstdint>
#include <sstream>
#include <string_view>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "pw_protobuf/decoder.h"
#include "pw_toolchain/no_destructor.h"
#include "vipc/services/userspace_log/proto/userspace_log.pb.h"

namespace vems::vipc {
namespace {

using norrel_modem::vipc::SynchronousUnaryCall;

// The end of the three calls the UMI log commands make: the modem's status when it answered,
// else the call's error.
pw::Status CallAndReturnServerStatus(pw::rpc::Client& client, uint32_t channel_id,
                                     uint32_t method_id,
                                     const google::protobuf::MessageLite& request) {
  std::string bytes;
  if (!request.SerializeToString(&bytes)) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "SerializeToArray failed!");
    return pw::Status::InvalidArgument();
  }
  // Stays Unknown if the call succeeds without the response callback running.
  pw::Status server_status = pw::Status::Unknown();
  const pw::Status result = SynchronousUnaryCall(
      client, channel_id, kUserspaceLogServiceId, method_id, pw::as_bytes(pw::span(bytes)),
      [&server_status](pw::ConstByteSpan, pw::Status status) { server_status = status; });
  if (!result.ok()) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "Set UserspaceLog request Error: %s!!",
                        result.str());
    return result;
  }
  return server_status;
}

}  // namespace

UserspaceLog::UserspaceLog() : pw::rpc::Service(kUserspaceLogServiceId, kMethods) {}

void UserspaceLog::Enable(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}
void UserspaceLog::SetType(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}
void UserspaceLog::FileConfig(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}
void UserspaceLog::SetLogLevel(pw::ConstByteSpan, pw::rpc::RawUnaryResponder&) {}

void UserspaceLog::SentLog(pw::rpc::RawServerReader& reader) {
  LOG(INFO) << "Got userspacelog client stream enable message!";
  reader_ = std::move(reader);
  // The callback is set on the kept reader after the move, so it follows the newest stream.
  reader_.set_on_next(&UserspaceLog::HandleUserspaceLogMessage);
}

void UserspaceLog::HandleUserspaceLogMessage(pw::ConstByteSpan message) {
  std::optional<userspace_log_internal::Indication> read =
      userspace_log_internal::ReadPlainIndication(message);
  if (!read) {
    // Kept across messages (they all arrive on the node's reader thread), so parsing reuses the
    // text's storage instead of allocating for every line.
    thread_local UserspaceLogIndication indication;
    if (!indication.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
      LOG(ERROR) << "Failed to parse UserspaceLogIndication payload. Size: " << message.size();
      return;
    }
    // The view points into the thread-local message and is used only before this call returns,
    // ahead of the next fallback parse on this thread.
    read = userspace_log_internal::Indication{indication.level(), indication.log()};
  }
  const uint32_t level = read->level;
  // Any level other than ERROR and INFORMATION, unknown values included, maps to DEBUG.
  const android::base::LogSeverity severity =
      level == UserspaceLogLevel::ERROR         ? android::base::ERROR
      : level == UserspaceLogLevel::INFORMATION ? android::base::INFO
                                                : android::base::DEBUG;
  // Most lines of a busy modem are below the minimum: those are neither escaped nor built.
  if (!WOULD_LOG(severity)) {
    return;
  }
  // The modem's text may be any bytes; escaped, it cannot forge a log line of its own.
  LOG(severity) << "Modem: " << corvane::LogEscaped{read->log};
}

namespace userspace_log_internal {

std::optional<Indication> ReadPlainIndication(pw::ConstByteSpan message) {
  constexpr uint32_t kLevelField = 1;
  constexpr uint32_t kLogField = 2;
  Indication read;
  pw::protobuf::Decoder decoder(message);
  pw::Status next;
  // Next returns OutOfRange at a clean end of the message; any other error makes the whole read
  // nullopt.
  while ((next = decoder.Next()).ok()) {
    // A known field of another wire type is an unknown field to protobuf too: the read fails
    // and the field is skipped.
    if (decoder.FieldNumber() == kLevelField) {
      uint64_t level = 0;
      // A uint32 keeps the low 32 bits of a longer varint.
      if (decoder.ReadUint64(&level).ok()) read.level = static_cast<uint32_t>(level);
    } else if (decoder.FieldNumber() == kLogField) {
      // The view points into message, so nothing is copied.
      decoder.ReadString(&read.log).IgnoreError();
    }
  }
  if (!next.IsOutOfRange()) return std::nullopt;
  return read;
}

}  // namespace userspace_log_internal

UserspaceLog& GetUserspaceLogInstance() {
  static pw::NoDestructor<UserspaceLog> instance;
  return *instance;
}

// Returns false on a serialization or call failure, and also when the modem answers with a non-OK
// status.
bool EnableUserspaceLog(pw::rpc::Client& client, uint32_t channel_id, std::string name) {
  UserspaceLogEnableRequest request;
  request.set_name(std::move(name));
  std::string bytes;
  if (!request.SerializeToString(&bytes)) {
    LOG(ERROR) << "SerializeToArray failed!";
    return false;
  }
  pw::Status server_status = pw::Status::Unknown();
  const pw::Status result = SynchronousUnaryCall(
      client, channel_id, kUserspaceLogServiceId, kUserspaceLogEnableMethodId,
      pw::as_bytes(pw::span(bytes)),
      [&server_status](pw::ConstByteSpan, pw::Status status) { server_status = status; });
  if (!result.ok()) {
    LOG(ERROR) << "Enable UserspaceLog request Error: " << result.str();
    return false;
  }
  return server_status.ok();
}

pw::Status SendUserspaceLogEnableRequest(pw::rpc::Client& client, uint32_t channel_id,
                                         const std::string&) {
  // A FIFO or a file past the bound reads as no list, at once.
  std::string text;
  if (!norrel_modem::corvane_platform_core::ReadConfigFile(kUserspaceLogEnableList, &text)) {
    LOG(DEBUG) << "Modem userspace logging config does not exist";
    return pw::OkStatus();
  }
  std::istringstream list(std::move(text));
  std::string line;
  // Each line goes out as a name exactly as read, so a blank line sends an empty name. A failed
  // enable is logged and the next line is still tried.
  while (std::getline(list, line)) {
    LOG(INFO) << "Enabling modem userspace logging file " << line;
    if (!EnableUserspaceLog(client, channel_id, line)) {
      LOG(ERROR) << "Sending enable request ERROR!";
    }
  }
  return pw::OkStatus();
}

pw::Status SendUserspaceLogSetTypeRequest(pw::rpc::Client& client, uint32_t channel_id,
                                          const std::string& type) {
  UserspaceLogSetTypeRequest request;
  if (type == "vendor") {
    request.set_type(UserspaceLogType::VENDOR);
  } else if (type == "adb") {
    request.set_type(UserspaceLogType::ADB);
  } else if (type == "file") {
    request.set_type(UserspaceLogType::FILE);
  } else {
    // Matching is case-sensitive, so "Vendor" is refused.
    return pw::Status::InvalidArgument();
  }
  return CallAndReturnServerStatus(client, channel_id, kUserspaceLogSetTypeMethodId, request);
}

pw::Status SendUserspaceLogFileConfigRequest(pw::rpc::Client& client, uint32_t channel_id,
                                             const std::string& file_name, bool add) {
  UserspaceLogFileConfigRequest request;
  request.set_file_name(file_name);
  request.set_action(add ? UserspaceLogFileAction::ADD : UserspaceLogFileAction::REMOVE);
  return CallAndReturnServerStatus(client, channel_id, kUserspaceLogFileConfigMethodId, request);
}

pw::Status SendUserspaceLogSetLogLevelRequest(pw::rpc::Client& client, uint32_t channel_id,
                                              const std::string& level) {
  UserspaceLogSetLogLevelRequest request;
  // The level text is sent as given, with no check here.
  request.set_new_log_level(level);
  return CallAndReturnServerStatus(client, channel_id, kUserspaceLogSetLogLevelMethodId, request);
}

}  // namespace vems::vipc
