// The throughput test service over a pw_rpc client and server that call straight into each other.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "corvane/test_names.h"
#include "corvane_platform/vipc/services/throughput_test/proto/throughput_test.pb.h"
#include "corvane_platform/vipc/services/throughput_test/throughput_test_rpc.h"
#include "corvane_testing/fake_channel_output.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/synchronous_call.h"

namespace throughput_test_rpc {
namespace {

using namespace std::chrono_literals;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using norrel_modem::corvane_platform_vipc::ThroughputTestBase;
using norrel_modem::corvane_platform_vipc::ThroughputTestImpl;
using norrel_modem::corvane_platform_vipc::ThroughputTestResult;

// Both sides use the same channel id, each sending through its own fake output.
constexpr uint32_t kChannel = 132;

// Returns a fixed result and counts its runs, so the tests can see which registered test a request
// reached.
class FakeTest : public ThroughputTestBase {
 public:
  explicit FakeTest(pw::Result<ThroughputTestResult> result) : result_(result) {}
  pw::Result<ThroughputTestResult> RunTest() override {
    ++runs;
    return result_;
  }
  int runs = 0;

 private:
  pw::Result<ThroughputTestResult> result_;
};

class ThroughputTestServiceTest : public ::testing::Test {
 public:
  // Static so that the parameter table below, built outside any fixture, can encode requests too.
  static std::string Request(const std::string& client, const std::string& test,
                             uint32_t duration = 0) {
    StartTestRequest request;
    request.set_client_name(client);
    request.set_test_name(test);
    request.set_test_duration_msec(duration);
    return request.SerializeAsString();
  }

 protected:
  // Members are built in declaration order. The fakes and outputs come before the channels that
  // point at them, and service_ comes last, because its registration takes the fakes' addresses.
  ThroughputTestServiceTest()
      : modem_channels_{pw::rpc::Channel(kChannel, &to_daemon_)},
        daemon_channels_{pw::rpc::Channel(kChannel, &to_modem_)},
        modem_(modem_channels_),
        daemon_(daemon_channels_),
        service_([this](ThroughputTestImpl& registry) {
          registry.RegisterTest("ipc", "downlink", &downlink_);
          registry.RegisterTest("ipc", "uplink", &uplink_);
          registry.RegisterTest("ipc", "uplink", &failing_);  // the first stays
          registry.RegisterTest("ipc", "broken", &failing_);
        }) {
    // Each side's sends go straight into the other side's ProcessPacket, so a call is handled
    // within the client's own send.
    to_daemon_.set_send_hook([this](auto packet) { return daemon_.ProcessPacket(packet); });
    to_modem_.set_send_hook([this](auto packet) { return modem_.ProcessPacket(packet); });
    // Only the daemon's server gets the service; the modem side acts purely as a client.
    daemon_.server().RegisterService(service_);
  }

  // The status of the call and the response bytes.
  pw::Status Call(const std::string& request, std::string* response) {
    pw::Status answered = pw::Status::Unknown();
    // The call waits at most 10s for an answer.
    const pw::Status call = pw::rpc::RawSynchronousCallFor(
        modem_.client(), kChannel, kThroughputTestServiceId, kStartMethodId,
        pw::as_bytes(pw::span(request.data(), request.size())), 10s,
        [&](pw::ConstByteSpan payload, pw::Status status) {
          response->assign(reinterpret_cast<const char*>(payload.data()), payload.size());
          answered = status;
        });
    // If the synchronous call itself failed, its own status is returned. Otherwise the status the
    // server finished with is returned.
    return call.ok() ? answered : call;
  }

  LogCapture logs_;
  // Distinct nonzero figures, so each one can be checked in its own response field.
  FakeTest downlink_{ThroughputTestResult{123456, 1900}};
  // All-zero figures encode to no bytes, which is why the uplink answer is an empty payload.
  FakeTest uplink_{ThroughputTestResult{}};
  // Its run fails with UNAVAILABLE, which the client then sees as INTERNAL.
  FakeTest failing_{pw::Status::Unavailable()};
  corvane::testing::FakeChannelOutput to_daemon_{"direct"};
  corvane::testing::FakeChannelOutput to_modem_{"direct"};
  std::array<pw::rpc::Channel, 1> modem_channels_;
  std::array<pw::rpc::Channel, 1> daemon_channels_;
  pw::rpc::ClientServer modem_;
  pw::rpc::ClientServer daemon_;
  ThroughputTest service_;
};

TEST_F(ThroughputTestServiceTest, DownlinkFiguresComeBack) {
  std::string bytes;
  // The requested duration is not the test's business.
  ASSERT_EQ(Call(Request("ipc", "downlink", 5000), &bytes), pw::OkStatus());
  StartTestResponse response;
  ASSERT_TRUE(response.ParseFromString(bytes));
  EXPECT_EQ(response.data_transferred(), 123456u);
  EXPECT_EQ(response.test_duration_msec(), 1900u);
  EXPECT_EQ(downlink_.runs, 1);
  EXPECT_TRUE(logs_.Has(android::base::INFO,
                        "Throughput_test: Got throughput test request: ipc, downlink"));
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Throughput_test: Finish test request: ipc downlink"));
}

TEST_F(ThroughputTestServiceTest, ZeroFiguresAnswerAnEmptyPayload) {
  // Starts as "x", so an empty result shows the callback really assigned an empty payload.
  std::string bytes = "x";
  ASSERT_EQ(Call(Request("ipc", "uplink"), &bytes), pw::OkStatus());
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(uplink_.runs, 1);
  EXPECT_EQ(failing_.runs, 0);  // registered second for the same pair
}

struct FailureCase {
  const char* name;
  std::string request;
  pw::Status status;
  const char* log;
};

class ThroughputTestFailureTest : public ThroughputTestServiceTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

// Each failure finishes with an empty payload and an ERROR log, and never runs downlink.
TEST_P(ThroughputTestFailureTest, AnswersAnEmptyError) {
  const FailureCase& c = GetParam();
  // Seeded with "x" for the same reason as above: only a real empty answer passes.
  std::string bytes = "x";
  EXPECT_EQ(Call(c.request, &bytes), c.status);
  EXPECT_EQ(bytes, "");
  EXPECT_TRUE(logs_.Has(android::base::ERROR, c.log)) << c.log;
  EXPECT_EQ(downlink_.runs, 0);
}

// The lookup is exact and case-sensitive. An empty request parses to two empty names and reaches
// the lookup rather than failing to decode. The newline in a name is logged as the two characters
// backslash and n. An unknown pair and a failing test both reach the client as INTERNAL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThroughputTestFailureTest,
    ::testing::Values(
        FailureCase{"Undecodable", std::string("\x0a\x05ip", 4), pw::Status::InvalidArgument(),
                    "Throughput_test: Failed to decode the throughput test request!"},
        FailureCase{"NamesAreExact", ThroughputTestServiceTest::Request("ipc", "Downlink"),
                    pw::Status::Internal(),
                    "Throughput_test: Invalid client name or test name: ipc, Downlink"},
        FailureCase{"EmptyRequest", "", pw::Status::Internal(),
                    "Throughput_test: Invalid client name or test name: , "},
        FailureCase{"NamesAreEscaped", ThroughputTestServiceTest::Request("ipc\n", "x"),
                    pw::Status::Internal(),
                    "Throughput_test: Invalid client name or test name: ipc\\n, x"},
        FailureCase{"TestFails", ThroughputTestServiceTest::Request("ipc", "broken"),
                    pw::Status::Internal(),
                    "Throughput_test: Test run returns ERROR! status: UNAVAILABLE"}),
    corvane::testing::RowName());

}  // namespace
}  // namespace throughput_test_rpc
