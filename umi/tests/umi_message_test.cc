#include "corvane_platform/umi/umi_message.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane_testing/log_capture.h"

namespace {

umi_message_proto::UmiMessageRequest Request(std::string command, std::string action,
                                             std::string parameter, uint64_t timeout) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action(action);
  request.set_parameter(parameter);
  request.set_timeout_seconds(timeout);
  return request;
}

TEST(UmiMessageTest, TimeoutZeroBecomesTenAndIsSentAsTen) {
  UmiMessage message(Request("state", "", "", 0));
  EXPECT_EQ(message.timeout_seconds, 10u);

  pw::Result<UmiMessage::SerializedMessage> bytes = message.Serialize();
  ASSERT_TRUE(bytes.ok());
  umi_message_proto::UmiMessageRequest sent;
  ASSERT_TRUE(sent.ParseFromArray(bytes->data.get(), static_cast<int>(bytes->size)));
  EXPECT_EQ(sent.command(), "state");
  EXPECT_EQ(sent.timeout_seconds(), 10u);
}

TEST(UmiMessageTest, ParseRoundTripsEveryField) {
  UmiMessage original(Request("atcmd", "set", "AT+CGMR", 42));
  pw::Result<UmiMessage::SerializedMessage> bytes = original.Serialize();
  ASSERT_TRUE(bytes.ok());
  pw::Result<UmiMessage> parsed =
      UmiMessage::ParseUmiMessageFromBuffer(std::span<const char>(bytes->data.get(), bytes->size));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->command, "atcmd");
  EXPECT_EQ(parsed->action, "set");
  EXPECT_EQ(parsed->parameter, "AT+CGMR");
  EXPECT_EQ(parsed->timeout_seconds, 42u);
}

TEST(UmiMessageTest, EmptyBodyIsAnAllDefaultRequest) {
  pw::Result<UmiMessage> parsed = UmiMessage::ParseUmiMessageFromBuffer({});
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->command.empty());
  EXPECT_EQ(parsed->timeout_seconds, 10u);
}

TEST(UmiMessageTest, GarbageBodyIsInvalidArgument) {
  norrel_modem::corvane_platform_core::testing::LogCapture log;
  // A field tag with wire type 7 does not exist.
  const char garbage[] = {'\x0f', '\xff', '\xff'};
  EXPECT_EQ(UmiMessage::ParseUmiMessageFromBuffer(garbage).status(), pw::Status::InvalidArgument());
  EXPECT_TRUE(log.Has(android::base::ERROR, "Failed to parse UmiMessage from buffer"));
}

}  // namespace
