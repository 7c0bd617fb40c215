/*
 * Tests how RpcChannelOutput routes each packet it sends. A packet whose service and method ids
 * are in the secure table goes to the fake handler's secure path, but only while the feature
 * callback reports SECURE_DATA_ROUTE; every other packet goes to the data path. The fixture counts
 * sends per path on a FakeIoHandler, and counts feature queries through the lambda it gives each
 * output. Cases cover the route table, packet type and channel, one query per packet, undecodable
 * bytes and the log format.
 */
#include "corvane_platform/vipc/channel_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "pw_rpc/internal/packet.h"
#include "vipc_test_support.h"

namespace norrel_modem::vipc {
namespace {

using corvane_platform_core::Feature;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;
using testing::FakeIoHandler;
using testing::LogCapture;

constexpr uint32_t kSecureService = 0x07f66ace;

// Call id is always 1, and the channel defaults to 132; a later test shows routing ignores both.
std::vector<std::byte> EncodePacket(PacketType type, uint32_t service_id, uint32_t method_id,
                                    uint32_t channel_id = 132) {
  const Packet packet(type, channel_id, service_id, method_id, 1);
  std::vector<std::byte> buffer(packet.EncodedSize());
  EXPECT_TRUE(packet.Encode(buffer).ok());
  return buffer;
}

class ChannelOutputTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture per test, so the handler's counters start at zero in each test.
  ChannelOutputTest() { io_ = std::make_unique<FakeIoHandler>("/dev/oem_ipc3"); }

  RpcChannelOutput MakeOutput(bool secure_feature) {
    return RpcChannelOutput("Ossel", io_.get(), [this, secure_feature](Feature feature) {
      ++feature_queries_;
      // Only SECURE_DATA_ROUTE can ever be on, and only when the test asks for it. Every query is
      // counted, whatever the answer.
      return feature == Feature::SECURE_DATA_ROUTE && secure_feature;
    });
  }

  std::unique_ptr<FakeIoHandler> io_;
  int feature_queries_ = 0;
};

struct RouteCase {
  uint32_t service_id;
  uint32_t method_id;
  bool feature;
  bool secure;
};

TEST_F(ChannelOutputTest, SecureRouteTableWithFeatureOnAndOff) {
  const RouteCase cases[] = {
      // The three secure routes go to the secure path only with the feature.
      {kSecureService, 0xabc190cf, true, true},
      {kSecureService, 0xdb327c22, true, true},
      {kSecureService, 0x2a2de411, true, true},
      {kSecureService, 0xabc190cf, false, false},
      {kSecureService, 0xdb327c22, false, false},
      {kSecureService, 0x2a2de411, false, false},
      // Another method of the secure service, or a secure method id of another service.
      {kSecureService, 0x12345678, true, false},
      {0x52ad37c9, 0x2a2de411, true, false},
      {0x51ddd8d6, 0xabc190cf, true, false},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.service_id << "/" << c.method_id << " feature=" << c.feature);
    RpcChannelOutput output = MakeOutput(c.feature);
    // The handler is shared across cases, so each case checks the change in the counters, not
    // their totals.
    const int data_before = io_->data_sends;
    const int secure_before = io_->secure_sends;
    const pw::Status status =
        output.Send(EncodePacket(PacketType::REQUEST, c.service_id, c.method_id));
    EXPECT_EQ(io_->secure_sends - secure_before, c.secure ? 1 : 0);
    EXPECT_EQ(io_->data_sends - data_before, c.secure ? 0 : 1);
    // The secure path's refusal is what pw_rpc sees.
    EXPECT_EQ(status, c.secure ? pw::Status::Unimplemented() : pw::OkStatus());
  }
}

TEST_F(ChannelOutputTest, PacketTypeAndChannelDoNotMatterForSecureRoutes) {
  RpcChannelOutput output = MakeOutput(true);
  for (PacketType type : {PacketType::REQUEST, PacketType::RESPONSE, PacketType::CLIENT_STREAM,
                          PacketType::SERVER_ERROR}) {
    output.Send(EncodePacket(type, kSecureService, 0x2a2de411, /*channel_id=*/7)).IgnoreError();
  }
  // All four packet types went to the secure path, on channel 7 rather than the default.
  EXPECT_EQ(io_->secure_sends, 4);
  EXPECT_EQ(io_->data_sends, 0);
}

TEST_F(ChannelOutputTest, FeatureIsAskedForEveryPacket) {
  RpcChannelOutput output = MakeOutput(false);
  for (int i = 0; i < 3; ++i) {
    output.Send(EncodePacket(PacketType::REQUEST, 0x51ddd8d6, 0xebbe179a)).IgnoreError();
  }
  // The feature is asked once per Send and not cached: three sends, three queries.
  EXPECT_EQ(feature_queries_, 3);
}

TEST_F(ChannelOutputTest, BytesThatAreNoPacketAreSentOnTheNormalPathAfterAnError) {
  LogCapture logs;
  RpcChannelOutput output = MakeOutput(true);
  const std::string junk = "\xff\xff not a packet";
  // Undecodable bytes still return OK and go out unchanged on the data path. No ids could be read,
  // so the feature is never asked.
  EXPECT_EQ(output.Send(testing::AsBytes(junk)), pw::OkStatus());
  EXPECT_EQ(io_->data_sends, 1);
  EXPECT_EQ(io_->secure_sends, 0);
  EXPECT_EQ(feature_queries_, 0);
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to parse pw_rpc packet: DATA_LOSS"));
  EXPECT_EQ(io_->Frames(), std::vector<std::string>{junk});
}

TEST_F(ChannelOutputTest, LogsTheIdsInLowerCaseHexWithoutLeadingZeros) {
  LogCapture logs;
  RpcChannelOutput output = MakeOutput(true);
  // Here the method id has the secure service's value, but the service id does not match, so the
  // packet is logged at DEBUG only. 0x0500bd5b is logged as 0x500bd5b.
  output.Send(EncodePacket(PacketType::REQUEST, 0x0500bd5b, 0x07f66ace)).IgnoreError();
  output.Send(EncodePacket(PacketType::REQUEST, kSecureService, 0x2a2de411)).IgnoreError();
  EXPECT_TRUE(logs.Has(android::base::DEBUG,
                       "Sending pw_rpc packet: service_id=0x500bd5b, method_id=0x7f66ace"));
  EXPECT_TRUE(logs.Has(android::base::INFO,
                       "Routing to SendSecureData for service_id=0x7f66ace, method_id=0x2a2de411"));
}

}  // namespace
}  // namespace norrel_modem::vipc
