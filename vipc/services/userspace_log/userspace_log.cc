#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"

#include <android-base/logging.h>
#include <android/log.h>

#include <cstdint>
#include <fstream>
#include <string_view>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/vipc/rpc_call.h"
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
    read = userspace_log_internal::Indication{indication.level(), indication.log()};
  }
  const uint32_t level = read->level;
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
namespace {

// A varint of at most ten bytes, as the protobuf parser reads it; 0 bytes read when it does not
// end there.
size_t ReadVarint(const uint8_t* at, const uint8_t* end, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < 10 && at + i < end; ++i) {
    value |= static_cast<uint64_t>(at[i] & 0x7f) << (7 * i);
    if ((at[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

std::optional<Indication> ReadPlainIndication(pw::ConstByteSpan message) {
  constexpr uint32_t kLevelField = 1;
  constexpr uint32_t kLogField = 2;
  Indication read;
  const auto* at = reinterpret_cast<const uint8_t*>(message.data());
  const uint8_t* const end = at + message.size();
  while (at < end) {
    uint64_t key = 0;
    size_t size = ReadVarint(at, end, key);
    if (size == 0 || key > UINT32_MAX || (key >> 3) == 0) return std::nullopt;
    at += size;
    const auto field = static_cast<uint32_t>(key >> 3);
    uint64_t value = 0;
    switch (key & 7) {
      case 0:  // varint
        size = ReadVarint(at, end, value);
        if (size == 0) return std::nullopt;
        // A uint32 keeps the low 32 bits of a longer varint.
        if (field == kLevelField) read.level = static_cast<uint32_t>(value);
        at += size;
        break;
      case 1:  // fixed64
        if (end - at < 8) return std::nullopt;
        at += 8;
        break;
      case 5:  // fixed32
        if (end - at < 4) return std::nullopt;
        at += 4;
        break;
      case 2:  // length-delimited
        size = ReadVarint(at, end, value);
        if (size == 0 || value > static_cast<uint64_t>(end - at) - size) return std::nullopt;
        at += size;
        if (field == kLogField) {
          read.log = std::string_view(reinterpret_cast<const char*>(at), value);
        }
        at += value;
        break;
      default:  // groups and the two unused wire types
        return std::nullopt;
    }
  }
  return read;
}

}  // namespace userspace_log_internal

UserspaceLog& GetUserspaceLogInstance() {
  static auto* const instance = new UserspaceLog;
  return *instance;
}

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
  std::ifstream list(corvane::RootPath(kUserspaceLogEnableList));
  if (!list.is_open()) {
    LOG(DEBUG) << "Modem userspace logging config does not exist";
    return pw::OkStatus();
  }
  std::string line;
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
  request.set_new_log_level(level);
  return CallAndReturnServerStatus(client, channel_id, kUserspaceLogSetLogLevelMethodId, request);
}

}  // namespace vems::vipc
