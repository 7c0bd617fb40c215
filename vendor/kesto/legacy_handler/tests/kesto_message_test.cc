/*
 * Unit tests for token generation, the KestoMessage header accessors, parsing of received frames,
 * cloning and serialization, and the fill methods of the Ossel message wrappers. Some tests
 * capture the log to check that a refused input is reported.
 * KestoMessageTest.OnlyRequestsGetTokens depends on the shared token generator, because each
 * request constructor takes the next token from it.
 */
#include "corvane_platform/legacy_handler/kesto_message.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/rate_limit.h"
#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::testing::LogCapture;
using ossel_message::OsselMessage;

// Message types passed to the wrapper constructors; request wrappers take a token and the other
// types do not.
constexpr int kRequest = ossel_message::OSSEL_MESSAGE_TYPE_REQUEST;
constexpr int kResponse = ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE;
constexpr int kIndication = ossel_message::OSSEL_MESSAGE_TYPE_INDICATION;

TEST(TokenGenTest, CountsUpAndWrapsPastTheNoTokenValue) {
  TokenGen gen(7);
  EXPECT_EQ(gen.GetNext(), 7u);
  EXPECT_EQ(gen.GetNext(), 8u);
  // Starting near the top shows the wrap: after 0xFFFFFFFE comes 0, so the one value between them
  // is never handed out.
  TokenGen near_end(0xFFFFFFFD);
  EXPECT_EQ(near_end.GetNext(), 0xFFFFFFFDu);
  EXPECT_EQ(near_end.GetNext(), 0xFFFFFFFEu);
  EXPECT_EQ(near_end.GetNext(), 0u);
  // Counting up for block answers skips the value too.
  EXPECT_EQ(NextToken(0xFFFFFFFE), 0u);
  // Stepping from kNoToken also lands on 0, so the counter never stops at the no-token value.
  EXPECT_EQ(NextToken(kNoToken), 0u);
  EXPECT_EQ(NextToken(41), 42u);
}

TEST(KestoMessageTest, OnlyRequestsGetTokens) {
  OsselModemStatMessage first(kRequest);
  OsselModemStatMessage second(kRequest);
  EXPECT_NE(first.kesto_message()->GetToken(), kNoToken);
  // This holds only if no other token is drawn between the two constructions.
  EXPECT_EQ(NextToken(first.kesto_message()->GetToken()), second.kesto_message()->GetToken());
  EXPECT_EQ(first.kesto_message()->GetMessageId(), OsselMessage::kModemStatMessage);

  OsselModemStatMessage indication(kIndication);
  OsselExtendedLogMessage response(kResponse);
  // Indications and responses built without a request get no token.
  EXPECT_EQ(indication.kesto_message()->GetToken(), kNoToken);
  EXPECT_EQ(response.kesto_message()->GetToken(), kNoToken);
  EXPECT_TRUE(indication.kesto_message()->IsIndication());
  EXPECT_TRUE(response.kesto_message()->IsResponse());
}

TEST(KestoMessageTest, ResponsesCarryTheTokenOfTheirRequest) {
  OsselModemStatMessage request(kRequest);
  OsselPropertyMessage answer(kResponse, request.kesto_message());
  EXPECT_EQ(answer.kesto_message()->GetToken(), request.kesto_message()->GetToken());

  OsselModemStatMessage tokenless(kIndication);
  // A response copies the token of the request it is given; a tokenless or null request leaves it
  // at kNoToken.
  OsselFileMessage no_token(kResponse, tokenless.kesto_message());
  EXPECT_EQ(no_token.kesto_message()->GetToken(), kNoToken);
  OsselUecapFileMessage null_request(kResponse, nullptr);
  EXPECT_EQ(null_request.kesto_message()->GetToken(), kNoToken);
}

TEST(KestoMessageTest, AbsentHeaderFieldsReadAsTheirAbsentValues) {
  KestoMessage empty;
  EXPECT_EQ(empty.GetType(), 0);
  EXPECT_EQ(empty.GetToken(), kNoToken);
  // An absent result reads as 5, not 0, while the other absent fields read as 0 and the token as
  // kNoToken.
  EXPECT_EQ(empty.GetResult(), 5);
  EXPECT_EQ(empty.GetMessageId(), 0);
  EXPECT_EQ(empty.GetFileOperationId(), 0);
  EXPECT_EQ(empty.GetUecapFileOperationId(), 0);
  // Nothing to send: the size is refused.
  LogCapture logs;
  // A message that serializes to zero bytes is refused: the length reads as 0 and an error is
  // logged.
  EXPECT_EQ(empty.GetProtobufSerialDataLength(), 0);
  EXPECT_TRUE(logs.AnyContains("Protobuf length is invalid"));
}

// Type, result and directory values outside the known enumerators are kept as numbers when parsed.
TEST(KestoMessageTest, ValuesOutsideTheKnownSetSurviveParsing) {
  OsselMessage sent;
  sent.set_type(static_cast<ossel_message::OsselMessageType>(9));
  sent.set_result(static_cast<ossel_message::OsselResult>(42));
  sent.set_message_id(77);
  sent.set_token(0);
  sent.mutable_file_message()->mutable_file_read_request()->set_file_dir(
      static_cast<ossel_message::FileDirectory>(12));
  const std::string bytes = sent.SerializeAsString();
  KestoMessage received(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_TRUE(received.IsValid());
  EXPECT_EQ(received.GetType(), 9);
  EXPECT_EQ(received.GetResult(), 42);
  EXPECT_EQ(received.GetMessageId(), 77);
  // A token of 0 that is present reads back as 0, a value distinct from kNoToken.
  EXPECT_EQ(received.GetToken(), 0u);
  // Setting a read request makes the file payload's operation id read as 4.
  EXPECT_EQ(received.GetFileOperationId(), 4);
  EXPECT_EQ(received.message()->file_message().file_read_request().file_dir(), 12);
}

TEST(KestoMessageTest, AFrameThatDoesNotParseKeepsNothing) {
  OsselMessage sent;
  sent.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  sent.set_token(5);
  sent.mutable_userspace_log_message()->mutable_userspace_log_indication()->set_log("cut here");
  const std::string bytes = sent.SerializeAsString();
  // The line is limited process-wide; an earlier test of this program may have used its turn.
  corvane::testing::ResetLogRateLimits();
  LogCapture logs;
  // Cutting the last two bytes leaves the log string shorter than its declared length, so the
  // whole parse fails.
  KestoMessage truncated(bytes.data(), static_cast<int>(bytes.size()) - 2);
  EXPECT_FALSE(truncated.IsValid());
  EXPECT_TRUE(logs.Has(android::base::ERROR, "ParseFromArray failed"));
  // The type and token that parsed before the fault are gone.
  EXPECT_EQ(truncated.GetType(), 0);
  EXPECT_EQ(truncated.GetToken(), kNoToken);
  // Null data and a zero length are both refused without parsing.
  EXPECT_FALSE(KestoMessage(nullptr, 3).IsValid());
  EXPECT_FALSE(KestoMessage(bytes.data(), 0).IsValid());
}

TEST(KestoMessageTest, CloneAndSerializationRoundTrip) {
  OsselModemStatMessage request(kRequest);
  ASSERT_EQ(request.FillEnableRequest("LTE", 3, 10), kLegacyOk);
  std::unique_ptr<KestoMessage> copy = request.kesto_message()->Clone();
  const int size = copy->GetProtobufSerialDataLength();
  std::string buffer(static_cast<size_t>(size), '\0');
  // The buffer is sized exactly from GetProtobufSerialDataLength, so the clone serializes and
  // parses back with the same token and enable fields.
  ASSERT_TRUE(copy->SerializeSendMessage(buffer.data(), size));
  KestoMessage parsed(buffer.data(), size);
  ASSERT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.GetToken(), request.kesto_message()->GetToken());
  const auto& enable = parsed.message()->modem_stat_message().modem_stat_enable_request();
  EXPECT_EQ(enable.module_name(), "LTE");
  EXPECT_EQ(enable.verbose_level(), 3);
  EXPECT_EQ(enable.timer(), 10u);
  // A buffer one byte short is refused instead of being written partly.
  EXPECT_FALSE(copy->SerializeSendMessage(buffer.data(), size - 1));
}

TEST(OsselMessagesTest, EnableRequestWritesOnlyTheValuesGiven) {
  OsselModemStatMessage only_name(kRequest);
  // A verbose level of -1 and a timer of 0 are left out of the request, so only the module name is
  // written.
  ASSERT_EQ(only_name.FillEnableRequest("A", -1, 0), kLegacyOk);
  const auto& a = only_name.kesto_message()->message()->modem_stat_message();
  ASSERT_TRUE(a.has_modem_stat_enable_request());
  EXPECT_TRUE(a.modem_stat_enable_request().has_module_name());
  EXPECT_FALSE(a.modem_stat_enable_request().has_verbose_level());
  EXPECT_FALSE(a.modem_stat_enable_request().has_timer());

  LogCapture logs;
  OsselModemStatMessage no_name(kRequest);
  // An empty module name is refused with kLegacyInvalidMessage and an error log.
  EXPECT_EQ(no_name.FillEnableRequest("", 1, 1), kLegacyInvalidMessage);
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Input module is empty"));
  OsselUserspaceLogMessage empty_file(kRequest);
  EXPECT_EQ(empty_file.FillEnableRequest(""), kLegacyInvalidMessage);
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Input name is empty"));
  // The request still has its (empty) payload, so it can go out without a name.
  EXPECT_TRUE(empty_file.kesto_message()
                  ->message()
                  ->userspace_log_message()
                  .has_userspace_log_enable_request());

  OsselModemStatMessage none(static_cast<const KestoMessage*>(nullptr));
  // A wrapper built from a null message has nothing to fill, so its fills return kLegacyFailed.
  EXPECT_EQ(none.FillEnableRequest("A", 1, 1), kLegacyFailed);
  EXPECT_EQ(none.FillReportRequest(), kLegacyFailed);
  EXPECT_TRUE(logs.Has(android::base::ERROR, "kesto_message is invalid"));
  OsselTestMessage no_test(static_cast<const KestoMessage*>(nullptr));
  // The throughput fill on a null message returns kLegacyInvalidMessage, not kLegacyFailed.
  EXPECT_EQ(no_test.FillTputTestRequest(true, false, 1, 2, 3), kLegacyInvalidMessage);
}

TEST(OsselMessagesTest, FillingAnotherOperationReplacesThePreviousOne) {
  OsselModemStatMessage request(kRequest);
  OsselFileMessage file(kResponse, request.kesto_message());
  file.FillWriteResponse();
  file.SetFileMessageResult(ossel_message::FILE_MESSAGE_RESULT_BAD_OFFSET);
  // The read response replaces the write response set earlier, and with it the result set on that
  // write response.
  file.FillReadResponse("abc\0d", 5);
  file.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  // SetResult sets the header result, separate from the file operation's own result.
  file.SetResult(0);
  const KestoMessage& m = *file.kesto_message();
  EXPECT_EQ(m.GetFileOperationId(), ossel_message::FileMessage::kFileReadResponse);
  EXPECT_EQ(m.message()->file_message().file_read_response().data(), std::string("abc\0d", 5));
  EXPECT_EQ(m.GetResult(), 0);

  OsselUecapFileMessage uecap(kResponse, request.kesto_message());
  uecap.FillUecapReadResponseData("xy", 2);
  // The data fill and the offset and last-block fill land in the same read response block, and
  // neither removes what the other wrote.
  uecap.FillUecapReadResponse(4096, true);
  uecap.SetUecapFileMessageResult(ossel_message::UECAP_FILE_MESSAGE_RESULT_READ_FAILED);
  const auto& block =
      uecap.kesto_message()->message()->uecap_file_message().uecap_file_read_response();
  EXPECT_EQ(block.data(), "xy");
  EXPECT_EQ(block.offset(), 4096u);
  EXPECT_TRUE(block.last_block());
  EXPECT_EQ(block.result(), ossel_message::UECAP_FILE_MESSAGE_RESULT_READ_FAILED);
  EXPECT_EQ(uecap.kesto_message()->GetUecapFileOperationId(), 2);

  OsselPropertyMessage property(kResponse, request.kesto_message());
  property.FillReadResponse("value");
  // The write response replaces the read response in the property payload.
  property.FillWriteResponse();
  EXPECT_TRUE(
      property.kesto_message()->message()->property_message().has_property_write_response());
}

TEST(OsselMessagesTest, ThroughputRequestSwapsItsLastTwoArguments) {
  OsselTestMessage request(kRequest);
  // The arguments after the two flags are stored out of order: 60000, 3000, 200 become param1
  // 60000, param2 200 and param3 3000.
  ASSERT_EQ(request.FillTputTestRequest(true, false, 60000, 3000, 200), kLegacyOk);
  const auto& tput =
      request.kesto_message()->message()->modem_test_message().modem_test_tput_request();
  EXPECT_TRUE(tput.downlink());
  EXPECT_FALSE(tput.end());
  EXPECT_EQ(tput.param1(), 60000);
  EXPECT_EQ(tput.param2(), 200);
  EXPECT_EQ(tput.param3(), 3000);
}

TEST(OsselMessagesTest, AWrapperOfAReceivedMessageHoldsACopy) {
  OsselExtendedLogMessage request(kRequest);
  request.FillRequest();
  // Wrapping an existing message makes a separate object with the same token and payload, not a
  // second pointer to the first.
  OsselExtendedLogMessage copy(request.kesto_message());
  ASSERT_NE(copy.kesto_message(), nullptr);
  EXPECT_NE(copy.kesto_message(), request.kesto_message());
  EXPECT_EQ(copy.kesto_message()->GetToken(), request.kesto_message()->GetToken());
  EXPECT_TRUE(copy.kesto_message()->message()->extended_log_message().has_extended_log_request());
}

}  // namespace
}  // namespace norrel_modem::kesto
