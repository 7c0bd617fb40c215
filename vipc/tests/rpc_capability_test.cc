/*
 * Tests the RPC capability check. The modem's answer body, its status, an undecodable body or
 * silence decide the returned status and the WARNING line. Two tests hold calls on the scripted
 * modem and answer them late, checking that an answer arriving after its call timed out does not
 * decide a later call.
 */
#include "corvane_platform/vipc/rpc_capability.h"

#include <gtest/gtest.h>

#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "vipc_test_support.h"

namespace norrel_modem::vipc {
namespace {

using testing::LogCapture;
using testing::RpcLinkTest;
using testing::ScriptedService;
using namespace std::chrono_literals;

class RpcCapabilityTest : public RpcLinkTest {};

// Only an OK status with a decodable "supported" body gives OK. A non-OK status wins even over a
// supported body.
TEST_F(RpcCapabilityTest, TheModemsAnswerDecidesTheCapability) {
  struct Case {
    const char* what;
    ScriptedService::Answer answer;
    pw::Status expected;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {"supported", {pw::OkStatus(), testing::CapabilityResponse(true)}, pw::OkStatus(), nullptr},
      {"unsupported",
       {pw::OkStatus(), testing::CapabilityResponse(false)},
       pw::Status::FailedPrecondition(),
       "Rpc Capability not supported!!"},
      {"supported but the server failed",
       {pw::Status::Unavailable(), testing::CapabilityResponse(true)},
       pw::Status::Unavailable(),
       "Rpc Capability request sent ERROR: UNAVAILABLE"},
      {"undecodable answer",
       {pw::OkStatus(), std::string("\x0a\xff", 2)},
       pw::Status::DataLoss(),
       "Rpc Capability request sent ERROR: DATA_LOSS"},
      {"silent",
       {pw::OkStatus(), "", /*silent=*/true},
       pw::Status::DeadlineExceeded(),
       "Rpc Capability request sent ERROR: DEADLINE_EXCEEDED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    modem_.capability.SetAnswer(kRpcCapabilityCheckMethodId, c.answer);
    EXPECT_EQ(RpcsAreSupported(client(), kOsselChannelId, WaitFor(c.answer)), c.expected);
    if (c.warning != nullptr) {
      EXPECT_TRUE(logs.Has(android::base::WARNING, c.warning));
    } else {
      EXPECT_FALSE(logs.AnyContains("Rpc Capability"));
    }
    // The server's own check waits as long as an answered call does.
    if (!c.answer.silent) {
      EXPECT_EQ(server_.CheckCapability(), c.expected.ok());
    }
  }
  // Every check is an empty request to Check.
  for (const std::string& payload : modem_.capability.payloads(kRpcCapabilityCheckMethodId)) {
    EXPECT_EQ(payload, "");
  }
  // Five client checks plus four server checks (the silent case skips the server's) make 9
  // requests.
  EXPECT_EQ(modem_.capability.requests().size(), 9u);
}

TEST_F(RpcCapabilityTest, ALateAnswerIsDroppedAndTheNextCheckIsItsOwn) {
  modem_.capability.SetAnswer(kRpcCapabilityCheckMethodId, {pw::OkStatus(), "", true});
  // The first check gives up after 100 ms while its call stays held on the modem.
  EXPECT_EQ(RpcsAreSupported(client(), kOsselChannelId, 100ms), pw::Status::DeadlineExceeded());
  // The next check is held as well. While it waits, the first check's "supported" arrives late;
  // only then does the modem refuse the next check.
  std::atomic<bool> late_answer_handled{false};
  // Waits for the second request, answers the first held call with "supported", waits until that
  // reaches the client, then refuses what is still held.
  std::thread modem([&] {
    if (!modem_.capability.WaitForRequests(kRpcCapabilityCheckMethodId, 2)) return;
    modem_.capability.AnswerOldestHeldCall({pw::OkStatus(), testing::CapabilityResponse(true)});
    late_answer_handled = io_.WaitForDelivered(modem_.sent());
    modem_.capability.AnswerHeldCalls({pw::OkStatus(), testing::CapabilityResponse(false)});
  });
  // FailedPrecondition shows the late "supported" was not taken as this check's answer.
  EXPECT_EQ(RpcsAreSupported(client(), kOsselChannelId, kAnswered),
            pw::Status::FailedPrecondition());
  modem.join();
  // Confirms the late answer was actually delivered before the refusal, so the result above is
  // meaningful.
  EXPECT_TRUE(late_answer_handled);
}

TEST_F(RpcCapabilityTest, ALateAnswerOfAnotherCallDoesNotCompleteTheNextOne) {
  using vems::modem_stat::kReportMethodId;
  modem_.modem_stat.SetAnswer(kReportMethodId, {pw::OkStatus(), "", true});
  ExpectTimeOuts();
  EXPECT_EQ(vems::modem_stat::SendModemStatReportRequest(client(), kOsselChannelId, ""),
            pw::Status::DeadlineExceeded());
  // The next call is held too; the first call's late answer must not complete it.
  std::thread late([this] {
    modem_.modem_stat.WaitForRequests(kReportMethodId, 2);
    modem_.modem_stat.AnswerHeldCalls({pw::Status::NotFound(), ""});
  });
  // The second call must end with its own Internal answer; a NotFound here would have come from
  // the first call's late answer.
  modem_.modem_stat.SetAnswer(kReportMethodId, {pw::Status::Internal(), ""});
  ExpectAnswers();
  const pw::Status second =
      vems::modem_stat::SendModemStatReportRequest(client(), kOsselChannelId, "");
  late.join();
  EXPECT_EQ(second, pw::Status::Internal());
}

}  // namespace
}  // namespace norrel_modem::vipc
