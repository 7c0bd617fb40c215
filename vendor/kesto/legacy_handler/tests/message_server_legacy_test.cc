/*
 * Exercises the legacy message server over a fake IO handler, with the fake standing in for both
 * the modem and the reader thread. Frames the server writes are captured by the fake and read back
 * with Sent, while Deliver hands a serialized frame to the server as the reader would, so a test
 * can play the modem's side of an exchange. SendRequest keeps a record per token in the server's
 * request list and waits until a delivered response with that token arrives or its timeout passes;
 * responses with no waiting record are dropped. Requests and indications from the modem go on to
 * the service handler, and named service requests are checked against the options that supply
 * their modules.
 */
#include "corvane_platform/legacy_handler/message_server_legacy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "corvane/test_root.h"
#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"
#include "legacy_server_test.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::testing::LogCapture;
using ossel_message::OsselMessage;
using testing::Deliver;
using testing::FakeIoHandler;
using testing::OnSend;
using testing::ResponseTo;
using testing::Sent;
using namespace std::chrono_literals;

// Kept as an int because the message wrappers and InitialHeader below take the message type as an
// int.
constexpr int kRequest = ossel_message::OSSEL_MESSAGE_TYPE_REQUEST;

// Gives these tests their own suite name on the shared fixture; every test gets a fresh root, fake
// node, server and log capture.
class MessageServerLegacyTest : public testing::LegacyServerTest {};

// Constructing the server registers it as the fake's receiver; Start clears records left in the
// request list and starts the reader only on the first call, and Stop hands back the reader's own
// stop status.
TEST_F(MessageServerLegacyTest, StartsTheReaderOnceAndClearsPendingRequests) {
  EXPECT_EQ(io_.receiver, &server_);
  // A stale record for token 3 from before the start; the size check after Start shows it is gone.
  server_.request_list().AddRecord(RequestRecord(3));
  ASSERT_EQ(server_.Start(), pw::OkStatus());
  // A second Start still reports success, yet the fake counts a single start of the reader.
  EXPECT_EQ(server_.Start(), pw::OkStatus());
  EXPECT_EQ(io_.start_calls, 1);
  EXPECT_EQ(server_.request_list().size(), 0u);
  io_.stop_status = pw::Status::Unimplemented();  // a reader that cannot be stopped
  // The reader's failure comes back unchanged rather than as success.
  EXPECT_EQ(server_.Stop(), pw::Status::Unimplemented());
  // Capability and readiness are still reported after the failed stop.
  EXPECT_TRUE(server_.CheckCapability());
  EXPECT_TRUE(server_.IsReady());
}

// Start reports Internal both when the reader refuses to start, with an error line, and when the
// server was built without an IO handler.
TEST(MessageServerLegacyStartTest, AReaderThatDoesNotStartFailsTheStart) {
  FakeIoHandler io;
  io.start_result = false;
  MessageServerLegacy server("KestoLegacy", &io);
  LogCapture logs;
  EXPECT_EQ(server.Start(), pw::Status::Internal());
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to start IO handler"));
  MessageServerLegacy without_io("KestoLegacy", nullptr);
  EXPECT_EQ(without_io.Start(), pw::Status::Internal());
}

// Frames the server cannot serve are refused: an empty one as an invalid argument, the rest as
// Internal, and none of them produces an answer on the link.
TEST_F(MessageServerLegacyTest, ReceivedFramesThatCannotBeServedAreRefused) {
  EXPECT_EQ(server_.ProcessReceivedMessage({}), pw::Status::InvalidArgument());

  OsselMessage indication;
  indication.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  indication.mutable_userspace_log_message()->mutable_userspace_log_indication()->set_log("text");
  const std::string bytes = indication.SerializeAsString();
  // Dropping the last byte cuts the log string short of its declared length, so the frame no
  // longer parses.
  const std::string truncated = bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(server_.ProcessReceivedMessage(pw::as_bytes(std::span(truncated))),
            pw::Status::Internal());
  EXPECT_TRUE(logs_.AnyContains("Refused a legacy frame of"));
  // A frame that parsed but was cut where a field ends still has to be a known type.
  OsselMessage untyped;
  // Only the token is set, so the type keeps its default and the frame is refused.
  untyped.set_token(4);
  EXPECT_EQ(Deliver(io_, untyped), pw::Status::Internal());
  // A type value outside the known ones is refused in the same way.
  untyped.set_type(static_cast<ossel_message::OsselMessageType>(6));
  EXPECT_EQ(Deliver(io_, untyped), pw::Status::Internal());
  // No refusal wrote anything back to the modem.
  EXPECT_TRUE(Sent(io_).empty());
}

// The modem can send such frames as fast as it likes: each kind is logged at most 5 times a
// second, and the next line counts those left out.
TEST(MessageServerLegacyLogTest, RefusedFramesAreLoggedAtMostFiveTimesASecondPerKind) {
  corvane::testing::TempRoot root;
  LogCapture logs;
  // The server's clock for rate limiting: options.now captures this variable by reference, so
  // stepping it by one second below moves the server into the next second.
  auto now = std::chrono::steady_clock::now();
  FakeIoHandler io;
  MessageServerLegacyOptions options;
  options.now = [&now] { return now; };
  MessageServerLegacy server("KestoLegacy", &io, std::move(options));
  OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  response.set_token(11);
  OsselMessage untyped;
  untyped.set_token(4);
  untyped.set_type(static_cast<ossel_message::OsselMessageType>(6));
  struct Kind {
    std::string frame;
    const char* line;
  };
  // One frame for each refusal path, with the log line that path writes; the response carries
  // token 11 while no request is pending.
  const Kind kinds[] = {
      {"\xff\xff", "Refused a legacy frame of 2 bytes that does not parse"},
      {response.SerializeAsString(),
       "Dropped a legacy response with token 11: no request waits for it"},
      {untyped.SerializeAsString(), "Legacy message of unknown type 6"},
  };
  // Two seconds of 20 frames per kind, every one refused; the clock steps after each second.
  for (int second = 0; second < 2; ++second, now += 1s) {
    for (int i = 0; i < 20; ++i) {
      for (const Kind& kind : kinds) EXPECT_EQ(io.Deliver(kind.frame), pw::Status::Internal());
    }
  }
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.line);
    // Five of each second's 20 frames are logged, 10 over the two seconds, and the 15 left out of
    // a second are counted in a line with that exact text.
    EXPECT_EQ(logs.Count(kind.line), 10);
    EXPECT_TRUE(
        logs.Has(android::base::ERROR, std::string(kind.line) + ", 15 more since the last report"));
  }
}

// A response is matched to a waiting request only by token: one without a token or with an unknown
// token is dropped and leaves the pending record untouched.
TEST_F(MessageServerLegacyTest, ResponsesWithoutAPendingTokenAreDropped) {
  server_.request_list().AddRecord(RequestRecord(10));
  OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(Deliver(io_, response), pw::Status::Internal());  // no token
  response.set_token(11);
  EXPECT_EQ(Deliver(io_, response), pw::Status::Internal());
  EXPECT_TRUE(logs_.AnyContains("Dropped a legacy response with token 11"));
  // Record 10 is still waiting and has no response.
  EXPECT_EQ(server_.request_list().size(), 1u);
  EXPECT_FALSE(server_.request_list().HasResponse(10));
  response.set_token(10);
  // The matching token is accepted and the response is attached to record 10.
  EXPECT_EQ(Deliver(io_, response), pw::OkStatus());
  EXPECT_TRUE(server_.request_list().HasResponse(10));
}

// SendRequest refuses a null message and anything that is not a request with a token before
// writing; a failed write returns kLegacyWriteFailed and leaves no record. SendResponse takes only
// response-typed messages.
TEST_F(MessageServerLegacyTest, RequestsWithoutTokenOrThatCannotBeWrittenAreRefused) {
  OsselExtendedLogMessage indication(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  EXPECT_EQ(server_.SendRequest(indication.kesto_message(), 1s), kLegacyInvalidMessage);
  EXPECT_EQ(server_.SendRequest(nullptr, 1s), kLegacyInvalidMessage);
  // Its header says request, but no token is ever set on it.
  KestoMessage tokenless(nullptr);
  tokenless.InitialHeader(OsselMessage::kExtendedLogMessage, kRequest);
  EXPECT_EQ(server_.SendRequest(&tokenless, 1s), kLegacyInvalidMessage);
  EXPECT_TRUE(Sent(io_).empty());

  // From here the fake's writes fail until send_ok is set again.
  io_.set_send_ok(false);
  OsselExtendedLogMessage request(kRequest);
  request.FillRequest();
  EXPECT_EQ(server_.SendRequest(request.kesto_message(), 1s), kLegacyWriteFailed);
  // A request whose write failed leaves no record behind for a later answer to find.
  EXPECT_EQ(server_.request_list().size(), 0u);

  OsselExtendedLogMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(server_.SendResponse(response.kesto_message()), kLegacyWriteFailed);
  // A request passed to SendResponse is reported as invalid rather than as a failed write.
  EXPECT_EQ(server_.SendResponse(request.kesto_message()), kLegacyInvalidMessage);
  io_.set_send_ok(true);
  EXPECT_EQ(server_.SendResponse(response.kesto_message()), kLegacyOk);
  // Only the last send reached the fake; the failed ones left no frame.
  ASSERT_EQ(Sent(io_).size(), 1u);
  EXPECT_EQ(Sent(io_)[0].type(), ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
}

// With no answer, SendRequest waits out the whole timeout, returns kLegacyTimeout and removes its
// record, so a late answer is refused.
TEST_F(MessageServerLegacyTest, ASilentModemTimesTheRequestOutAndItsRecordIsRemoved) {
  OsselModemStatMessage request(kRequest);
  request.FillReportRequest();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_.SendRequest(request.kesto_message(), 100ms), kLegacyTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(server_.request_list().size(), 0u);
  // The late answer finds nobody waiting.
  EXPECT_EQ(Deliver(io_, ResponseTo(Sent(io_).at(0), 0)), pw::Status::Internal());
}

// The answer arrives from inside the write, before SendRequest starts to wait; it is still matched
// because the request's record is already in the list when the frame is written.
TEST_F(MessageServerLegacyTest, AnAnswerDuringTheWriteIsNotMissed) {
  OnSend(io_, [this](const OsselMessage& sent) {
    EXPECT_EQ(Deliver(io_, ResponseTo(sent, 7)), pw::OkStatus());
  });
  OsselModemStatMessage request(kRequest);
  request.FillReportRequest();
  ASSERT_EQ(server_.SendRequest(request.kesto_message(), 10s), kLegacyOk);
  // The record with its response stays in the list after the call returns, so the test can read
  // the result back by token.
  const RequestRecord record =
      server_.request_list().GetRecord(request.kesto_message()->GetToken());
  ASSERT_NE(record.response, nullptr);
  EXPECT_EQ(record.response->GetResult(), 7);
}

// Two requests wait at once on separate threads; answering them in reverse order still gives each
// its own result, since responses are matched by token and not by order.
TEST_F(MessageServerLegacyTest, AnswersInReverseOrderReachTheirOwnRequests) {
  OsselModemStatMessage first(kRequest);
  first.FillReportRequest();
  OsselExtendedLogMessage second(kRequest);
  second.FillRequest();
  int first_code = -1;
  int second_code = -1;
  std::thread a([&] { first_code = server_.SendRequest(first.kesto_message(), 10s); });
  // Starting the second request only after the first frame is out fixes the order of the frames,
  // so sent[0] belongs to the first request.
  ASSERT_TRUE(io_.WaitForFrames(1));
  std::thread b([&] { second_code = server_.SendRequest(second.kesto_message(), 10s); });
  ASSERT_TRUE(io_.WaitForFrames(2));
  const auto sent = Sent(io_);
  // The second request is answered first, with result 3.
  EXPECT_EQ(Deliver(io_, ResponseTo(sent[1], 3)), pw::OkStatus());
  EXPECT_EQ(Deliver(io_, ResponseTo(sent[0], 7)), pw::OkStatus());
  a.join();
  b.join();
  EXPECT_EQ(first_code, kLegacyOk);
  EXPECT_EQ(second_code, kLegacyOk);
  EXPECT_EQ(
      server_.request_list().GetRecord(first.kesto_message()->GetToken()).response->GetResult(), 7);
  EXPECT_EQ(
      server_.request_list().GetRecord(second.kesto_message()->GetToken()).response->GetResult(),
      3);
}

TEST_F(MessageServerLegacyTest, RequestsAndIndicationsFromTheModemGoToTheServiceHandler) {
  // Served: a property read is answered with the request's token.
  OsselMessage request;
  request.set_type(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
  // The property message id routes the request to the service handler, which answers it.
  request.set_message_id(OsselMessage::kPropertyMessage);
  request.set_token(1);
  request.mutable_property_message()->mutable_property_read_request()->set_name("x");
  EXPECT_EQ(Deliver(io_, request), pw::OkStatus());
  ASSERT_EQ(Sent(io_).size(), 1u);
  // The answer echoes the request's token.
  EXPECT_EQ(Sent(io_)[0].token(), 1u);
  EXPECT_TRUE(Sent(io_)[0].property_message().has_property_read_response());

  // Not served in this direction: refused without an answer.
  request.set_message_id(OsselMessage::kModemStatMessage);
  // The same request under another message id is refused with Internal by the request handler, and
  // nothing is sent back.
  EXPECT_EQ(Deliver(io_, request), pw::Status::Internal());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "RequestHandler: Unsupported message id 5"));
  OsselMessage indication;
  indication.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  indication.set_message_id(OsselMessage::kModemTestMessage);
  // An indication with an unsupported id is refused by the indication handler.
  EXPECT_EQ(Deliver(io_, indication), pw::Status::Internal());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "IndicationHandler: Unsupported message id 11"));
  // Only the property answer was ever written.
  EXPECT_EQ(Sent(io_).size(), 1u);
}

// A named service request: the name passed to SendServiceRequest, the status it must return and
// the error line it must log.
struct NamedStatusCase {
  const char* name;
  pw::Status status;
  const char* log;
};

// DebugPolicy is not a known command, and the two module-backed requests report Unimplemented
// while the options supply no function for them; once functions are supplied, the function's
// return value decides the status.
TEST(MessageServerLegacyNamedTest, NamedRequestStatuses) {
  for (const NamedStatusCase& c : {
           NamedStatusCase{"DebugPolicy", pw::Status::Internal(),
                           "Unsupported command type DebugPolicy"},
           NamedStatusCase{"ConfigureGnssCoex", pw::Status::Unimplemented(),
                           "ConfigureGnssCoex: not available, GNSS coexistence is not part of this "
                           "build"},
           NamedStatusCase{"TriggerIpcTputTest", pw::Status::Unimplemented(),
                           "TriggerIpcTputTest: not available, the IPC throughput test is not part "
                           "of this build"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case has its own node, server and log capture, so a log line found belongs to that
    // case.
    FakeIoHandler io;
    MessageServerLegacy server("KestoLegacy", &io);
    LogCapture logs;
    EXPECT_EQ(server.SendServiceRequest(c.name, ""), c.status);
    EXPECT_TRUE(logs.Has(android::base::ERROR, c.log)) << ::testing::PrintToString(logs.messages());
  }
  // Once the modules exist, their result is the request's.
  FakeIoHandler io;
  MessageServerLegacyOptions options;
  // A module that returns 0 makes the request succeed.
  options.service.configure_gnss_coex = [] { return 0; };
  // Any other return, here 7, makes the request fail with Internal.
  options.service.trigger_ipc_tput_test = [] { return 7; };
  MessageServerLegacy server("KestoLegacy", &io, options);
  EXPECT_EQ(server.SendServiceRequest("ConfigureGnssCoex", ""), pw::OkStatus());
  EXPECT_EQ(server.SendServiceRequest("TriggerIpcTputTest", ""), pw::Status::Internal());
}

}  // namespace
}  // namespace norrel_modem::kesto
