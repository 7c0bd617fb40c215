// The channel-id plan and the swapper's key bookkeeping.
#include "corvane_platform/aidl/pw_rpc/channel_id_swapper.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "corvane/rate_limit.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/client_server.h"
#include "test_packets.h"

namespace norrel_modem::corvane_platform {
namespace {

using corvane_platform_core::testing::LogCapture;
using testing::DecodePacket;
using testing::EncodePacket;
using testing::PacketType;

constexpr uint32_t kService = 0x1234;
constexpr uint32_t kMethod = 0x5678;

TEST(ChannelIdTypeTest, ClassificationTable) {
  struct Case {
    ChannelId id;
    std::optional<AidlChannelIdType> type;
  };
  using T = AidlChannelIdType;
  const Case cases[] = {
      {0, std::nullopt},   {1, T::kModem0},     {5, T::kModem0},
      {6, T::kModem1},     {10, T::kModem1},    {11, T::kModem2},
      {15, T::kModem2},    {16, T::kNative3},   {20, T::kNative3},
      {21, T::kNative4},   {25, T::kNative4},   {26, T::kModem5},
      {105, T::kModem5},   {106, T::kNative6},  {110, T::kNative6},
      {111, std::nullopt}, {132, std::nullopt}, {0xffffffff, std::nullopt},
  };
  for (const Case& c : cases) {
    LogCapture log;
    pw::Result<AidlChannelIdType> type = GetChannelIdType(c.id);
    if (c.type) {
      ASSERT_TRUE(type.ok()) << c.id;
      EXPECT_EQ(*type, *c.type) << c.id;
      EXPECT_TRUE(log.entries().empty());
    } else {
      EXPECT_EQ(type.status(), pw::Status::InvalidArgument()) << c.id;
      EXPECT_TRUE(
          log.Has(android::base::WARNING, "Invalid channel id provided: " + std::to_string(c.id)));
    }
  }
}

class SwapperTest : public ::testing::Test {
 protected:
  pw::Result<SwappedPacket> Swap(PacketType type, uint32_t channel, uint32_t call_id,
                                 std::string_view payload = "req") {
    return swapper_.SwapChannelId(EncodePacket(type, channel, kService, kMethod, call_id, payload));
  }
  pw::Result<SwappedPacket> Restore(PacketType type, uint32_t channel, uint32_t call_id,
                                    std::string_view payload = "ans") {
    return swapper_.RestoreChannelId(
        EncodePacket(type, channel, kService, kMethod, call_id, payload));
  }

  ChannelIdSwapper swapper_{132, 16};
};

TEST_F(SwapperTest, DestinationByClassAndBackToTheClient) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 132}, {7, 132},  {12, 132},  {17, 16},
                                                 {22, 16}, {27, 132}, {102, 132}, {107, 16}};
  uint32_t call_id = 1;
  for (const auto& [client, destination] : cases) {
    pw::Result<SwappedPacket> out = Swap(PacketType::REQUEST, client, call_id);
    ASSERT_TRUE(out.ok()) << client;
    EXPECT_EQ(out->client_channel_id, client);
    auto sent = DecodePacket(out->packet);
    EXPECT_EQ(sent.channel_id(), destination);
    EXPECT_EQ(sent.service_id(), kService);
    EXPECT_EQ(sent.method_id(), kMethod);
    EXPECT_EQ(sent.call_id(), call_id);
    EXPECT_EQ(sent.type(), PacketType::REQUEST);

    pw::Result<SwappedPacket> back = Restore(PacketType::RESPONSE, destination, call_id);
    ASSERT_TRUE(back.ok()) << client;
    EXPECT_EQ(back->client_channel_id, client);
    auto answer = DecodePacket(back->packet);
    EXPECT_EQ(answer.channel_id(), client);
    EXPECT_EQ(answer.type(), PacketType::RESPONSE);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(answer.payload().data()),
                               answer.payload().size()),
              "ans");
    // The key is gone with the answer.
    EXPECT_EQ(Restore(PacketType::RESPONSE, destination, call_id).status(), pw::Status::NotFound());
    ++call_id;
  }
  EXPECT_EQ(swapper_.pending_keys(), 0u);
}

TEST_F(SwapperTest, InvalidChannelsAndUndecodableBytes) {
  for (uint32_t channel : {0u, 111u, 132u}) {
    LogCapture log;
    EXPECT_EQ(Swap(PacketType::REQUEST, channel, 1).status(), pw::Status::InvalidArgument());
    if (channel != 0) {
      EXPECT_TRUE(log.Has(android::base::WARNING,
                          "Invalid channel id provided: " + std::to_string(channel)));
    }
  }
  const std::byte garbage[] = {std::byte{0x0a}, std::byte{0x09}};
  EXPECT_EQ(swapper_.SwapChannelId(garbage).status(), pw::Status::DataLoss());
  EXPECT_EQ(swapper_.RestoreChannelId(garbage).status(), pw::Status::DataLoss());
  EXPECT_EQ(swapper_.pending_keys(), 0u);
}

TEST_F(SwapperTest, StreamPacketsKeepTheKeyUntilTheResponse) {
  ASSERT_TRUE(Swap(PacketType::REQUEST, 7, 9).ok());
  for (int i = 0; i < 2; ++i) {
    auto piece = Restore(PacketType::SERVER_STREAM, 132, 9);
    ASSERT_TRUE(piece.ok());
    EXPECT_EQ(piece->client_channel_id, 7u);
  }
  ASSERT_TRUE(Restore(PacketType::RESPONSE, 132, 9).ok());
  EXPECT_EQ(Restore(PacketType::SERVER_STREAM, 132, 9).status(), pw::Status::NotFound());
}

TEST_F(SwapperTest, NeverSwappedKeyIsNotFound) {
  EXPECT_EQ(Restore(PacketType::RESPONSE, 132, 4).status(), pw::Status::NotFound());
}

TEST_F(SwapperTest, CollidingRequestIsRefusedAndTheFirstKeepsItsAnswer) {
  ASSERT_TRUE(Swap(PacketType::REQUEST, 6, 3).ok());
  // Another client (or channel) with the same key would take the first one's answer.
  EXPECT_EQ(Swap(PacketType::REQUEST, 11, 3).status(), pw::Status::AlreadyExists());
  EXPECT_EQ(Swap(PacketType::REQUEST, 6, 3).status(), pw::Status::AlreadyExists());
  EXPECT_EQ(Swap(PacketType::CLIENT_STREAM, 11, 3).status(), pw::Status::AlreadyExists());
  auto back = Restore(PacketType::RESPONSE, 132, 3);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->client_channel_id, 6u);
  // Once answered, the key is free again.
  EXPECT_TRUE(Swap(PacketType::REQUEST, 11, 3).ok());
}

TEST_F(SwapperTest, LaterPacketsOfThePendingCallGoOn) {
  ASSERT_TRUE(Swap(PacketType::REQUEST, 7, 5).ok());
  auto stream = Swap(PacketType::CLIENT_STREAM, 7, 5);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(DecodePacket(stream->packet).channel_id(), 132u);
  // A cancel ends the call: no answer will come, so the key is free.
  ASSERT_TRUE(Swap(PacketType::CLIENT_ERROR, 7, 5).ok());
  EXPECT_EQ(swapper_.pending_keys(), 0u);
  // A cancel for no pending call records nothing.
  ASSERT_TRUE(Swap(PacketType::CLIENT_ERROR, 7, 6).ok());
  EXPECT_EQ(swapper_.pending_keys(), 0u);
}

TEST_F(SwapperTest, PeerRequestsAndAnswersOnAnotherChannelAreNotTaken) {
  ASSERT_TRUE(Swap(PacketType::REQUEST, 7, 2).ok());
  // The modem's own request with a key that happens to match, and an answer on the native
  // channel for a modem-bound call, are not the client's.
  EXPECT_EQ(Restore(PacketType::REQUEST, 132, 2).status(), pw::Status::NotFound());
  EXPECT_EQ(Restore(PacketType::CLIENT_STREAM, 132, 2).status(), pw::Status::NotFound());
  EXPECT_EQ(Restore(PacketType::RESPONSE, 16, 2).status(), pw::Status::NotFound());
  EXPECT_TRUE(Restore(PacketType::SERVER_ERROR, 132, 2).ok());
}

TEST_F(SwapperTest, ReleaseKeyForgetsOnlyItsOwnRecording) {
  auto first = Swap(PacketType::REQUEST, 6, 8);
  ASSERT_TRUE(first.ok());
  swapper_.ReleaseKey(first->key, first->generation);
  EXPECT_EQ(swapper_.pending_keys(), 0u);
  auto second = Swap(PacketType::REQUEST, 11, 8);
  ASSERT_TRUE(second.ok());
  // A stale release (of the first call) leaves the second call's key alone.
  swapper_.ReleaseKey(first->key, first->generation);
  auto back = Restore(PacketType::RESPONSE, 132, 8);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->client_channel_id, 11u);
}

// The key map is bounded: a new key beyond the bound takes the place of the oldest entry whose
// answer can no longer come or whose client gave up on it (silent for 10 s), else it is refused
// with one rate-limited log line.
TEST(SwapperBoundTest, NewKeyAtTheBoundReplacesTheOldestStaleEntryOrIsRefused) {
  // The refusal line is limited process-wide: a line of an earlier test must not hold it back.
  corvane::testing::ResetLogRateLimits();
  auto now = std::chrono::steady_clock::now();
  uint64_t modem_left_online = 0;
  ChannelIdSwapper swapper(
      132, 16, [&now] { return now; }, /*max_keys=*/4);
  std::array<pw::rpc::Channel, 1> channels{pw::rpc::Channel(132, nullptr)};
  pw::rpc::ClientServer daemon(channels);
  swapper.GuardModemChannel(daemon.client(), [&] { return modem_left_online; });
  auto swap = [&](uint32_t channel, uint32_t call_id) {
    return swapper
        .SwapChannelId(EncodePacket(PacketType::REQUEST, channel, kService, kMethod, call_id, ""))
        .status();
  };
  auto restore = [&](uint32_t destination, uint32_t call_id) {
    return swapper
        .RestoreChannelId(
            EncodePacket(PacketType::RESPONSE, destination, kService, kMethod, call_id, ""))
        .status();
  };
  // Keys 1 (oldest) to 4, one second apart; 3 is native.
  for (uint32_t id = 1; id <= 4; ++id) {
    ASSERT_EQ(swap(id == 3 ? 17 : 7, id), pw::OkStatus()) << id;
    now += std::chrono::seconds(1);
  }

  LogCapture log;
  EXPECT_EQ(swap(7, 5), pw::Status::ResourceExhausted());
  EXPECT_EQ(swap(7, 6), pw::Status::ResourceExhausted());
  EXPECT_EQ(log.Count("pending calls, none given up on: packet refused"), 1);
  EXPECT_EQ(swapper.pending_keys(), 4u);

  // Key 1 silent for 10 s: the new key takes its place.
  now += std::chrono::seconds(7);
  EXPECT_EQ(swap(7, 5), pw::OkStatus());
  EXPECT_EQ(restore(132, 1), pw::Status::NotFound());
  EXPECT_EQ(restore(132, 2), pw::OkStatus());  // the others kept theirs
  EXPECT_EQ(swap(7, 2), pw::OkStatus());

  // The modem left online: every modem-bound entry is stale, the oldest goes first; the native
  // key (3) stays, and a modem answer to an orphaned key reaches nobody.
  ++modem_left_online;
  EXPECT_EQ(swap(7, 6), pw::OkStatus());
  EXPECT_EQ(swapper.pending_keys(), 4u);
  EXPECT_EQ(restore(16, 3), pw::OkStatus());
  EXPECT_EQ(restore(132, 5), pw::Status::NotFound());
  EXPECT_EQ(restore(132, 6), pw::OkStatus());
}

// Each caller uid holds at most its share of the keys: at its share a new key of that uid takes
// the place of its own oldest entry given up on, never another uid's older one, and is refused
// when it has none; another uid's calls are taken and answered all the while.
TEST(SwapperBoundTest, EachUidHoldsAtMostItsShare) {
  auto now = std::chrono::steady_clock::now();
  ChannelIdSwapper swapper(
      132, 16, [&now] { return now; }, /*max_keys=*/8, /*max_keys_per_uid=*/3);
  constexpr uid_t kGreedy = 1000;
  constexpr uid_t kOther = 2000;
  auto swap = [&](uid_t uid, uint32_t call_id) {
    return swapper
        .SwapChannelId(EncodePacket(PacketType::REQUEST, 7, kService, kMethod, call_id, ""), uid)
        .status();
  };
  auto restore = [&](uint32_t call_id) {
    return swapper
        .RestoreChannelId(EncodePacket(PacketType::RESPONSE, 132, kService, kMethod, call_id, ""))
        .status();
  };
  // The other uid's two keys are the oldest of all.
  ASSERT_EQ(swap(kOther, 20), pw::OkStatus());
  ASSERT_EQ(swap(kOther, 21), pw::OkStatus());
  for (uint32_t id = 1; id <= 3; ++id) {
    now += std::chrono::seconds(1);
    ASSERT_EQ(swap(kGreedy, id), pw::OkStatus()) << id;
  }

  LogCapture log;
  EXPECT_EQ(swap(kGreedy, 4), pw::Status::ResourceExhausted());
  EXPECT_EQ(swap(kGreedy, 5), pw::Status::ResourceExhausted());
  EXPECT_EQ(log.Count("pending calls of uid 1000, its share, none given up on: packet refused"), 1);
  // The other uid still has room up to its own share, and its calls are answered.
  for (uint32_t id = 30; id < 36; ++id) {
    EXPECT_EQ(swap(kOther, id), pw::OkStatus()) << id;
    EXPECT_EQ(restore(id), pw::OkStatus()) << id;
  }
  EXPECT_EQ(swap(kOther, 22), pw::OkStatus());
  EXPECT_EQ(swapper.pending_keys(), 6u);

  // Every entry given up on: the greedy uid's new key takes its own oldest place (key 1), not the
  // other uid's older key 20.
  now += std::chrono::seconds(10);
  EXPECT_EQ(swap(kGreedy, 4), pw::OkStatus());
  EXPECT_EQ(swapper.pending_keys(), 6u);
  EXPECT_EQ(restore(1), pw::Status::NotFound());
  EXPECT_EQ(restore(20), pw::OkStatus());
  // An answered key gives its place back to its uid.
  EXPECT_EQ(restore(2), pw::OkStatus());
  EXPECT_EQ(swap(kGreedy, 6), pw::OkStatus());
  EXPECT_EQ(restore(4), pw::OkStatus());
}

TEST(CreatePacketTest, OnlyTheChannelChanges) {
  auto in = EncodePacket(PacketType::SERVER_ERROR, 132, 7, 8, 9, "");
  auto out = CreatePacketWithNewChannelIdBytes(in, 26);
  ASSERT_TRUE(out.ok());
  auto packet = DecodePacket(*out);
  EXPECT_EQ(packet.channel_id(), 26u);
  EXPECT_EQ(packet.type(), PacketType::SERVER_ERROR);
  EXPECT_EQ(packet.service_id(), 7u);
  EXPECT_EQ(packet.method_id(), 8u);
  EXPECT_EQ(packet.call_id(), 9u);
}

// Values worked out by hand from the boost-style combination, in 64-bit arithmetic.
TEST(CallKeyHashTest, KnownValues) {
  EXPECT_EQ(CallKeyHash()(CallKey{1, 2, 3}), size_t{175247765312});
  EXPECT_EQ(CallKeyHash()(CallKey{0x51ddd8d6, 0xebbe179a, 9}), size_t{6053676601191});
  EXPECT_NE(CallKeyHash()(CallKey{1, 2, 3}), CallKeyHash()(CallKey{1, 3, 2}));
}

}  // namespace
}  // namespace norrel_modem::corvane_platform
