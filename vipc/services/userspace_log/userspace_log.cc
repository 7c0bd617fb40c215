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

// The wire reading of protobuf's own parser, which the modem's lines were always read with: a
// varint of at most `max_bytes` bytes keeps its low 64 bits.
bool ReadVarint(const uint8_t*& p, const uint8_t* end, int max_bytes, uint64_t& value) {
  if (p != end && *p < 0x80) {  // the usual one-byte key, level and length
    value = *p++;
    return true;
  }
  value = 0;
  for (int i = 0; i < max_bytes && p != end; ++i) {
    const uint8_t byte = *p++;
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

bool ReadTag(const uint8_t*& p, const uint8_t* end, uint32_t& tag) {
  uint64_t value = 0;
  const bool ok = ReadVarint(p, end, 5, value);
  tag = static_cast<uint32_t>(value);
  return ok;
}

// Groups nest at most this deep, as in protobuf's parser.
constexpr int kMaxGroupDepth = 100;

// Steps over a field the message does not know (or knows with another wire type).
bool SkipField(const uint8_t*& p, const uint8_t* end, uint32_t tag, int depth) {
  if ((tag >> 3) == 0) {
    return false;
  }
  uint64_t value = 0;
  switch (tag & 7) {
    case 0:
      return ReadVarint(p, end, 10, value);
    case 1:
    case 5: {
      const size_t size = (tag & 7) == 1 ? 8 : 4;
      if (static_cast<size_t>(end - p) < size) {
        return false;
      }
      p += size;
      return true;
    }
    case 2:
      if (!ReadVarint(p, end, 5, value) || value > static_cast<size_t>(end - p)) {
        return false;
      }
      p += value;
      return true;
    case 3:
      if (depth == 0) {
        return false;
      }
      for (;;) {
        uint32_t inner = 0;
        if (!ReadTag(p, end, inner)) {
          return false;
        }
        if (inner == 0 || (inner & 7) == 4) {
          return inner == tag + 1;  // the end of this group, nothing else
        }
        if (!SkipField(p, end, inner, depth - 1)) {
          return false;
        }
      }
    default:
      return false;
  }
}

}  // namespace

bool DecodeUserspaceLogIndication(pw::ConstByteSpan message, uint32_t& level,
                                  pw::ConstByteSpan& log) {
  constexpr uint32_t kLevelTag = (1 << 3) | 0;
  constexpr uint32_t kLogTag = (2 << 3) | 2;
  const auto* const begin = reinterpret_cast<const uint8_t*>(message.data());
  const uint8_t* const end = begin + message.size();
  const uint8_t* p = begin;
  level = 0;
  log = {};
  while (p != end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag) || tag == 0 || (tag & 7) == 4) {
      return false;
    }
    uint64_t value = 0;
    if (tag == kLevelTag) {
      if (!ReadVarint(p, end, 10, value)) {
        return false;
      }
      level = static_cast<uint32_t>(value);
    } else if (tag == kLogTag) {
      if (!ReadVarint(p, end, 5, value) || value > static_cast<size_t>(end - p)) {
        return false;
      }
      log = message.subspan(static_cast<size_t>(p - begin), static_cast<size_t>(value));
      p += value;
    } else if (!SkipField(p, end, tag, kMaxGroupDepth)) {
      return false;
    }
  }
  return true;
}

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
  uint32_t level = 0;
  pw::ConstByteSpan log;
  if (!DecodeUserspaceLogIndication(message, level, log)) {
    LOG(ERROR) << "Failed to parse UserspaceLogIndication payload. Size: " << message.size();
    return;
  }
  const android::base::LogSeverity severity =
      level == UserspaceLogLevel::ERROR         ? android::base::ERROR
      : level == UserspaceLogLevel::INFORMATION ? android::base::INFO
                                                : android::base::DEBUG;
  // Most lines of a busy modem are below the minimum: those are neither escaped nor built.
  if (!WOULD_LOG(severity)) {
    return;
  }
  // The modem's text may be any bytes; escaped, it cannot forge a log line of its own.
  LOG(severity) << "Modem: "
                << corvane::EscapeForLog(
                       std::string_view(reinterpret_cast<const char*>(log.data()), log.size()));
}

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
