/*
 * Checks that after RouteProtobufLogs, protobuf messages at INFO, WARNING and ERROR reach the
 * platform log at the matching severity and no longer reach stderr in protobuf's own format.
 */
#include "corvane_platform/core/protobuf_log.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using testing::LogCapture;

TEST(ProtobufLogTest, MessagesReachThePlatformLogAtTheirOwnLevel) {
  RouteProtobufLogs();
  struct Case {
    google::protobuf::LogLevel level;
    android::base::LogSeverity severity;
  };
  const Case cases[] = {
      {google::protobuf::LOGLEVEL_INFO, android::base::INFO},
      {google::protobuf::LOGLEVEL_WARNING, android::base::WARNING},
      {google::protobuf::LOGLEVEL_ERROR, android::base::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LogCapture log;
    ::testing::internal::CaptureStderr();
    // Assigning a LogMessage to a LogFinisher emits one message as protobuf's logging macros do.
    // The file and line only label it.
    google::protobuf::internal::LogFinisher() =
        google::protobuf::internal::LogMessage(c.level, "google/protobuf/x.cc", 7)
        << "from protobuf";
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[libprotobuf"), std::string::npos);
    EXPECT_TRUE(log.Has(c.severity, "from protobuf"));
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
