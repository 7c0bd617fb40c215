// Route 2: synchronous and asynchronous calls to the modem and to the native endpoint.
#include "corvane_platform/aidl/pw_rpc/pw_rpc_version_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "corvane_platform/aidl/pw_rpc/trisk_response_channel_output.h"
#include "corvane_testing/fake_channel_output.h"
#include "corvane_testing/log_capture.h"
#include "fakes.h"
#include "pw_status/try.h"
#include "test_packets.h"

namespace norrel_modem::corvane_platform {
namespace {

using corvane_platform_core::testing::LogCapture;
using testing::DecodePacket;
using testing::EncodePacket;
using testing::FakeDeathLinker;
using testing::PacketType;
using testing::RecordingCallback;
using testing::ToBytes;
using testing::ToU8;

constexpr uint32_t kService = 0xaaaa;
constexpr uint32_t kMethod = 0xbbbb;
// A call the modem answers may wait long, so a loaded machine cannot turn it into a time-out; a
// case that expects the time-out builds the handler with a short one.
constexpr auto kAnswered = std::chrono::milliseconds(30000);
constexpr auto kUnanswered = std::chrono::milliseconds(50);

// The native endpoint as a service that answers at once, on the calling thread, through the
// endpoint's channel output.
class InlineNativeService : public ClientServerWrapper {
 public:
  explicit InlineNativeService(TriskResponseChannelOutput& output) : output_(output) {}
  pw::Status ProcessPacket(pw::ConstByteSpan bytes, pw::rpc::ClientServer&) override {
    PW_TRY_ASSIGN(const auto packet, pw::rpc::internal::Packet::FromBuffer(bytes));
    seen_channel = packet.channel_id();
    answer_status =
        output_.Send(EncodePacket(PacketType::RESPONSE, packet.channel_id(), packet.service_id(),
                                  packet.method_id(), packet.call_id(), "native"));
    return pw::OkStatus();
  }
  uint32_t seen_channel = 0;
  pw::Status answer_status;

 private:
  TriskResponseChannelOutput& output_;
};

class PwRpcRouteTest : public ::testing::Test {
 protected:
  explicit PwRpcRouteTest(std::chrono::milliseconds sync_timeout = kAnswered)
      : sync_timeout_(sync_timeout) {}

  // Whether the modem got `count` packets, a failure if not; a test with a client thread goes on
  // to join it (an ASSERT here would end the program with the thread still joinable).
  bool ModemGot(size_t count) {
    const bool got = modem_.WaitForPackets(count);
    EXPECT_TRUE(got) << count << " packets";
    return got;
  }

  pw::Result<std::vector<std::byte>> Call(uint32_t channel, uint32_t call_id) {
    return handler_.HandleMessage(
        EncodePacket(PacketType::REQUEST, channel, kService, kMethod, call_id, "req"));
  }
  pw::Status Answer(uint32_t call_id, PacketType type = PacketType::RESPONSE,
                    std::string_view payload = "ans") {
    return handler_.HandleMessageResponse(
        EncodePacket(type, 132, kService, kMethod, call_id, payload));
  }

  corvane::testing::FakeChannelOutput modem_{"fake_modem"};
  TriskResponseChannelOutput native_output_{[this] { return &handler_; }};
  InlineNativeService native_{native_output_};
  std::array<pw::rpc::Channel, 1> native_channels_{pw::rpc::Channel(16, &native_output_)};
  pw::rpc::ClientServer native_endpoint_{native_channels_};
  PwRpcMessageRouter router_{modem_, native_, native_endpoint_, {}};
  CallbackManager pending_;
  FakeDeathLinker linker_;
  CorvaneServiceCallbackManager callbacks_{&linker_};
  // The clock the ages of keys are read on; moved by hand.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  const std::chrono::milliseconds sync_timeout_;
  PwRpcVersionHandler handler_{&router_, &pending_, &callbacks_, sync_timeout_,
                               [this] { return now_; }};
  // The daemon's own endpoint on the modem's channel, and the count of the modem's departures
  // from online; tied to the handler by the tests that need them.
  std::array<pw::rpc::Channel, 1> daemon_channels_{pw::rpc::Channel(132, &modem_)};
  pw::rpc::ClientServer daemon_{daemon_channels_};
  uint64_t modem_left_online_ = 0;
};

TEST_F(PwRpcRouteTest, SynchronousModemCallGetsItsAnswerUnderItsOwnChannel) {
  pw::Result<std::vector<std::byte>> result = pw::Status::Unknown();
  std::thread client([&] { result = Call(6, 1); });
  if (ModemGot(1)) {
    EXPECT_EQ(DecodePacket(modem_.packets()[0]).channel_id(), 132u);
    EXPECT_EQ(Answer(1), pw::OkStatus());
  }
  client.join();
  ASSERT_TRUE(result.ok());
  auto answer = DecodePacket(*result);
  EXPECT_EQ(answer.channel_id(), 6u);
  EXPECT_EQ(answer.type(), PacketType::RESPONSE);
  EXPECT_EQ(handler_.pending_keys(), 0u);
}

class SilentModemTest : public PwRpcRouteTest {
 protected:
  SilentModemTest() : PwRpcRouteTest(kUnanswered) {}
};

TEST_F(SilentModemTest, CallTimesOutAndTheLateAnswerReachesNobody) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(6, 1).status(), pw::Status::DeadlineExceeded());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kUnanswered);
  EXPECT_EQ(handler_.pending_keys(), 0u);
  EXPECT_EQ(Answer(1), pw::Status::NotFound());
}

// A second client waits on the same channel with another call id: the answer of an earlier call
// (late, or a stray one) must not complete it.
TEST_F(PwRpcRouteTest, AnswerOfAnotherCallIdDoesNotCompleteTheWaitingCall) {
  pw::Result<std::vector<std::byte>> second = pw::Status::Unknown();
  std::thread client([&] { second = Call(6, 2); });
  if (ModemGot(1)) {
    EXPECT_EQ(Answer(1), pw::Status::NotFound());
    EXPECT_EQ(Answer(2, PacketType::RESPONSE, "second"), pw::OkStatus());
  }
  client.join();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(DecodePacket(*second).call_id(), 2u);
}

// Synchronous calls run one after another, each recording its key only when its turn comes: a
// second one with the same key waits for the first and then gets its own answer. An asynchronous
// call with that key meanwhile would take the pending call's answer and is refused.
TEST_F(PwRpcRouteTest, SecondSynchronousCallWithTheSameKeyWaitsForTheFirst) {
  pw::Result<std::vector<std::byte>> first = pw::Status::Unknown();
  pw::Result<std::vector<std::byte>> second = pw::Status::Unknown();
  std::thread first_client([&] { first = Call(6, 4); });
  if (!ModemGot(1)) {
    first_client.join();
    return;
  }
  std::thread second_client([&] { second = Call(11, 4); });
  EXPECT_EQ(Call(12, 4).status(), pw::Status::AlreadyExists());
  EXPECT_EQ(Answer(4, PacketType::RESPONSE, "first"), pw::OkStatus());
  first_client.join();
  EXPECT_TRUE(first.ok());
  if (first.ok()) {
    EXPECT_EQ(DecodePacket(*first).channel_id(), 6u);
  }

  if (ModemGot(2)) {
    EXPECT_EQ(DecodePacket(modem_.packets()[1]).call_id(), 4u);
    EXPECT_EQ(Answer(4, PacketType::RESPONSE, "second"), pw::OkStatus());
  }
  second_client.join();
  ASSERT_TRUE(second.ok());
  auto answer = DecodePacket(*second);
  EXPECT_EQ(answer.channel_id(), 11u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(answer.payload().data()),
                             answer.payload().size()),
            "second");
  EXPECT_EQ(modem_.packets().size(), 2u);
}

// A key whose answer cannot come any more never locks a client out: a modem that left online
// answers none of its calls, and a call silent for ten seconds has been given up on. A fresh
// pending call, or a stream that is still sending, keeps its key.
TEST_F(PwRpcRouteTest, PendingKeysThatCanNoLongerBeAnswered) {
  handler_.GuardModemChannel(daemon_.client(), [this] { return modem_left_online_; });
  struct Case {
    const char* what;
    std::function<void(uint32_t call_id)> meanwhile;
    pw::Status second;
  };
  const Case cases[] = {
      {"fresh", [](uint32_t) {}, pw::Status::AlreadyExists()},
      {"modem left online", [&](uint32_t) { ++modem_left_online_; }, pw::OkStatus()},
      {"modem left online, answer after its reboot",
       [&](uint32_t call_id) {
         ++modem_left_online_;
         EXPECT_EQ(Answer(call_id), pw::Status::NotFound());
       },
       pw::OkStatus()},
      {"silent for 10 s", [&](uint32_t) { now_ += std::chrono::seconds(10); }, pw::OkStatus()},
      {"silent for 9.9 s", [&](uint32_t) { now_ += std::chrono::milliseconds(9900); },
       pw::Status::AlreadyExists()},
      {"streaming",
       [&](uint32_t call_id) {
         now_ += std::chrono::seconds(9);
         EXPECT_EQ(Answer(call_id, PacketType::SERVER_STREAM), pw::OkStatus());
         now_ += std::chrono::seconds(9);
       },
       pw::Status::AlreadyExists()},
  };
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::SpAIBinder binder = callback->asBinder();
  // The first calls are asynchronous ones whose client listens, so a stream packet keeps the key.
  ASSERT_TRUE(callbacks_.RegisterCallback(callback, 12).isOk());
  uint32_t call_id = 100;
  for (const Case& c : cases) {
    ++call_id;
    ASSERT_TRUE(Call(12, call_id).ok()) << c.what;
    c.meanwhile(call_id);
    EXPECT_EQ(Call(7, call_id).status(), c.second) << c.what;
  }
}

TEST_F(PwRpcRouteTest, RoutingFailureFreesTheKey) {
  LogCapture log;
  modem_.set_status(pw::Status::Unavailable());
  EXPECT_EQ(Call(6, 1).status(), pw::Status::Unavailable());
  EXPECT_TRUE(log.Has(android::base::ERROR,
                      "Could not send synchronous message to modem message to modem."));
  EXPECT_EQ(Call(7, 2).status(), pw::Status::Unavailable());
  EXPECT_EQ(handler_.pending_keys(), 0u);
}

TEST_F(PwRpcRouteTest, ChannelsThatAskForNeitherAnswerAreRefusedUnsent) {
  for (uint32_t channel : {3u, 5u, 10u, 20u, 0u, 111u}) {
    EXPECT_EQ(Call(channel, 1).status(), pw::Status::InvalidArgument()) << channel;
  }
  EXPECT_TRUE(modem_.packets().empty());
  EXPECT_EQ(handler_.pending_keys(), 0u);
}

TEST_F(PwRpcRouteTest, AsynchronousModemAnswerGoesToTheChannelsCallback) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_TRUE(callbacks_.RegisterCallback(callback, 7).isOk());
  auto reply = Call(7, 3);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->empty());
  EXPECT_EQ(Answer(3, PacketType::SERVER_STREAM), pw::OkStatus());
  EXPECT_EQ(Answer(3), pw::OkStatus());
  ASSERT_TRUE(callback->WaitFor(2));
  // {1: 2, 2: the answer on channel 7}
  const std::vector<uint8_t> envelope = callback->responses()[1];
  ASSERT_GE(envelope.size(), 4u);
  EXPECT_EQ(envelope[0], 0x08);
  EXPECT_EQ(envelope[1], 0x02);
  auto answer = DecodePacket(ToBytes(std::vector<uint8_t>(envelope.begin() + 4, envelope.end())));
  EXPECT_EQ(answer.channel_id(), 7u);
  EXPECT_EQ(answer.call_id(), 3u);
}

TEST_F(PwRpcRouteTest, AsynchronousAnswerWithoutCallbackIsDropped) {
  ASSERT_TRUE(Call(12, 3).ok());
  EXPECT_EQ(Answer(3), pw::Status::FailedPrecondition());
}

// A client that stops taking its stream (its callback removed) leaves no key: another call with
// the same key is served.
TEST_F(PwRpcRouteTest, StreamWhoseClientLeftFreesItsKey) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  // Held, so the callback keeps one binder, as a client's proxy does.
  ndk::SpAIBinder binder = callback->asBinder();
  ASSERT_TRUE(callbacks_.RegisterCallback(callback, 7).isOk());
  ASSERT_TRUE(Call(7, 3).ok());
  EXPECT_EQ(Answer(3, PacketType::SERVER_STREAM), pw::OkStatus());
  EXPECT_EQ(Call(12, 3).status(), pw::Status::AlreadyExists());
  callbacks_.DeregisterCallback(*callback);
  EXPECT_EQ(Answer(3, PacketType::SERVER_STREAM), pw::Status::FailedPrecondition());
  EXPECT_EQ(handler_.pending_keys(), 0u);
  EXPECT_TRUE(Call(12, 3).ok());

  // The same for a stream on a synchronous channel once its call has returned.
  std::thread client([&] { (void)Call(6, 9); });
  const bool sent = modem_.WaitForPackets(3);
  if (sent) {
    EXPECT_EQ(Answer(9, PacketType::SERVER_STREAM), pw::OkStatus());
  }
  client.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(Answer(9, PacketType::SERVER_STREAM), pw::Status::NotFound());
  EXPECT_EQ(handler_.pending_keys(), 1u);  // the call on channel 12
}

TEST_F(PwRpcRouteTest, NativeCallsAreAnsweredOnTheCallingThread) {
  auto sync = Call(16, 1);
  ASSERT_TRUE(sync.ok());
  EXPECT_EQ(native_.seen_channel, 16u);
  EXPECT_EQ(DecodePacket(*sync).channel_id(), 16u);

  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_TRUE(callbacks_.RegisterCallback(callback, 17).isOk());
  ASSERT_TRUE(Call(17, 2).ok());
  // Delivered before the call returned.
  EXPECT_EQ(callback->responses().size(), 1u);
  EXPECT_EQ(native_.seen_channel, 16u);
  EXPECT_TRUE(modem_.packets().empty());
}

TEST_F(PwRpcRouteTest, ModemPacketsThatAreNotAnswersPassThrough) {
  std::thread client([&] { (void)Call(6, 5); });
  if (ModemGot(1)) {
    // The modem calling one of the daemon's own services with a matching key.
    EXPECT_EQ(Answer(5, PacketType::REQUEST), pw::Status::NotFound());
    EXPECT_EQ(Answer(77), pw::Status::NotFound());
    EXPECT_EQ(Answer(5), pw::OkStatus());
  }
  client.join();
}

// The daemon's own calls and the clients' calls share the modem's channel. A client key never
// takes the id of a call the daemon starts, and a client packet with the key of a call the daemon
// has open is refused, whatever its type; the daemon's answer reaches the daemon.
class DaemonCallsTest : public PwRpcRouteTest {
 protected:
  void SetUp() override {
    handler_.GuardModemChannel(daemon_.client(), [this] { return modem_left_online_; });
  }

  // Starts a unary call of the daemon; its REQUEST is the last packet the modem saw.
  std::shared_ptr<pw::rpc::internal::CallState> StartDaemonCall(uint32_t* call_id) {
    const size_t before = modem_.packets().size();
    auto call = daemon_.client().StartCall(
        132, kService, kMethod, pw::rpc::MethodType::kUnary, {}, nullptr,
        [this](pw::ConstByteSpan, pw::Status) {
          ++daemon_answers_;
          return pw::OkStatus();
        },
        [](pw::Status) {});
    EXPECT_EQ(modem_.packets().size(), before + 1);
    *call_id = DecodePacket(modem_.packets().back()).call_id();
    return call;
  }

  // The modem's answer as the RPC link delivers it: route 2 first, then the daemon's endpoint.
  pw::Status Deliver(uint32_t call_id) {
    const std::vector<std::byte> answer =
        EncodePacket(PacketType::RESPONSE, 132, kService, kMethod, call_id, "ans");
    pw::Status status = handler_.HandleMessageResponse(answer);
    if (status.IsNotFound()) status = daemon_.ProcessPacket(answer);
    return status;
  }

  int daemon_answers_ = 0;
};

TEST_F(DaemonCallsTest, DaemonSkipsTheIdsOfPendingClientKeys) {
  // The daemon's next ids would be 1, 2, 3: clients hold 1 and 3 (and 2 of another method).
  ASSERT_TRUE(Call(12, 1).ok());
  ASSERT_TRUE(Call(7, 3).ok());
  ASSERT_TRUE(handler_
                  .HandleMessage(EncodePacket(PacketType::REQUEST, 7, kService, kMethod + 1, 2,
                                              "other method"))
                  .ok());
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    uint32_t id = 0;
    auto call = StartDaemonCall(&id);
    ids.push_back(id);
    EXPECT_EQ(Deliver(id), pw::OkStatus());
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 4, 5}));
  EXPECT_EQ(daemon_answers_, 3);
  EXPECT_EQ(handler_.pending_keys(), 3u);

  // A key sent to a modem that has left online since is no client's any more: its id is free.
  ++modem_left_online_;
  uint32_t id = 0;
  auto call = StartDaemonCall(&id);
  EXPECT_EQ(id, 6u);
  ASSERT_TRUE(Call(12, 7).ok());
  auto next = StartDaemonCall(&id);
  EXPECT_EQ(id, 8u);
}

TEST_F(DaemonCallsTest, ClientPacketWithTheKeyOfADaemonCallIsRefused) {
  uint32_t id = 0;
  auto call = StartDaemonCall(&id);
  const std::pair<const char*, PacketType> cases[] = {
      {"request", PacketType::REQUEST},
      {"client stream", PacketType::CLIENT_STREAM},
      {"cancel", PacketType::CLIENT_ERROR},
      {"end of client stream", PacketType::CLIENT_REQUEST_COMPLETION},
  };
  for (const auto& [what, type] : cases) {
    for (uint32_t channel : {6u, 7u}) {
      EXPECT_EQ(
          handler_.HandleMessage(EncodePacket(type, channel, kService, kMethod, id, "collide"))
              .status(),
          pw::Status::AlreadyExists())
          << what << " on " << channel;
    }
  }
  EXPECT_EQ(modem_.packets().size(), 1u);  // the daemon's request only
  EXPECT_EQ(Deliver(id), pw::OkStatus());
  EXPECT_EQ(daemon_answers_, 1);
  // Native calls and other methods are not the modem's calls.
  EXPECT_TRUE(Call(17, id).ok());
  EXPECT_TRUE(
      handler_.HandleMessage(EncodePacket(PacketType::REQUEST, 7, kService, kMethod + 1, id, ""))
          .ok());
  // Once the daemon's call is over, its key is free for clients.
  EXPECT_TRUE(Call(12, id).ok());
}

// Both checks take the pw_rpc lock before the swapper's: run together they never deadlock, and
// every answer to a daemon call reaches the daemon however the clients' keys come and go.
TEST_F(DaemonCallsTest, ClientsAndTheDaemonRacingForIdsNeverShareOne) {
  constexpr uint32_t kIds = 32;
  std::atomic<bool> done{false};
  std::atomic<int> planted{0};
  std::thread clients([&] {
    for (int round = 0; round < 30; ++round) {
      for (uint32_t id = 1; id <= kIds; ++id) {
        if (Call(12, id).ok()) ++planted;
      }
      // The client calls end: their keys go with their answers.
      for (uint32_t id = 1; id <= kIds; ++id) {
        (void)handler_.HandleMessageResponse(
            EncodePacket(PacketType::SERVER_ERROR, 132, kService, kMethod, id, ""));
      }
    }
    done = true;
  });
  int daemon_calls = 0;
  int taken_by_route2 = 0;
  while (!done.load()) {
    auto call = daemon_.client().StartCall(132, kService, kMethod, pw::rpc::MethodType::kUnary, {},
                                           nullptr, nullptr, nullptr);
    uint32_t id;
    {
      std::lock_guard lock(pw::rpc::internal::rpc_lock());
      id = call->call_id;
    }
    ++daemon_calls;
    const std::vector<std::byte> answer =
        EncodePacket(PacketType::RESPONSE, 132, kService, kMethod, id, "");
    if (!handler_.HandleMessageResponse(answer).IsNotFound()) ++taken_by_route2;
    EXPECT_EQ(daemon_.ProcessPacket(answer), pw::OkStatus());
  }
  clients.join();
  EXPECT_EQ(taken_by_route2, 0) << "of " << daemon_calls;
  EXPECT_GT(planted.load(), 0);
}

TEST(TriskResponseChannelOutputTest, NullHandlerIsRefused) {
  LogCapture log;
  TriskResponseChannelOutput output([] { return static_cast<PwRpcVersionHandler*>(nullptr); });
  EXPECT_STREQ(output.name(), "trisk_response_channel");
  EXPECT_EQ(output.Send(EncodePacket(PacketType::RESPONSE, 16, 1, 2, 3)),
            pw::Status::FailedPrecondition());
  EXPECT_TRUE(log.Has(android::base::ERROR, "RPC version handler is null."));
}

TEST(CallbackManagerTest, OnePendingCallPerChannel) {
  CallbackManager pending;
  int calls = 0;
  ASSERT_EQ(pending.RegisterCallback(6, [&](pw::ConstByteSpan) { ++calls; }), pw::OkStatus());
  EXPECT_EQ(pending.RegisterCallback(6, [](pw::ConstByteSpan) {}), pw::Status::Internal());
  EXPECT_EQ(pending.InvokeCallback(6, {}), pw::OkStatus());
  pending.DeregisterCallback(6);
  pending.DeregisterCallback(6);
  EXPECT_EQ(pending.InvokeCallback(6, {}), pw::Status::NotFound());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform
