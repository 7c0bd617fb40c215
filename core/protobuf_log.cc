#include "corvane_platform/core/protobuf_log.h"

#include <android-base/logging.h>
#include <google/protobuf/stubs/logging.h>

#include <string>

namespace norrel_modem::corvane_platform_core {
namespace {

void ProtobufLogHandler(google::protobuf::LogLevel level, const char* filename, int line,
                        const std::string& message) {
  android::base::LogSeverity severity = android::base::ERROR;
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      severity = android::base::INFO;
      break;
    case google::protobuf::LOGLEVEL_WARNING:
      severity = android::base::WARNING;
      break;
    case google::protobuf::LOGLEVEL_ERROR:
      severity = android::base::ERROR;
      break;
    case google::protobuf::LOGLEVEL_FATAL:
      severity = android::base::FATAL;
      break;
  }
  android::base::LogMessage(filename, static_cast<unsigned int>(line), severity, nullptr, -1)
          .stream()
      << message;
}

}  // namespace

void RouteProtobufLogs() { google::protobuf::SetLogHandler(&ProtobufLogHandler); }

}  // namespace norrel_modem::corvane_platform_core
