#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane_testing/fake_channel_output.h"
#include "gtest/gtest.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/synchronous_call.h"
#include "pw_sync/binary_semaphore.h"
#include "pw_sync/mutex.h"
#include "test_service.h"

namespace pw::rpc::test {
namespace {

using internal::Packet;
using internal::PacketType;
using namespace std::chrono_literals;

constexpr uint32_t kChannel = 16;

std::vector<std::byte> Encode(const Packet& packet) {
  std::vector<std::byte> buffer(packet.EncodedSize());
  EXPECT_TRUE(packet.Encode(buffer).ok());
  return buffer;
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : channels_{Channel(kChannel, &output_)}, server_(channels_) {
    server_.RegisterService(service_);
  }

  Status Process(PacketType type, uint32_t method, uint32_t call_id, ConstByteSpan payload = {},
                 uint32_t service = kServiceId, Status status = OkStatus()) {
    return server_.ProcessPacket(
        Encode(Packet(type, kChannel, service, method, call_id, payload, status)));
  }

  corvane::testing::FakeChannelOutput output_;
  std::array<Channel, 1> channels_;
  Server server_;
  TestService service_;
};

TEST_F(ServerTest, ErrorsSentBackToTheClient) {
  struct Case {
    const char* name;
    PacketType type;
    uint32_t service;
    uint32_t method;
    Status error;  // OK: nothing is sent.
  };
  const Case cases[] = {
      {"request for an unknown service", PacketType::REQUEST, 0x4242, kEcho, Status::NotFound()},
      {"request for an unknown method", PacketType::REQUEST, kServiceId, 77, Status::NotFound()},
      {"stream for an unknown method", PacketType::CLIENT_STREAM, kServiceId, 77,
       Status::NotFound()},
      {"client error for an unknown method", PacketType::CLIENT_ERROR, kServiceId, 77, OkStatus()},
      {"client stream without a call", PacketType::CLIENT_STREAM, kServiceId, kSum,
       Status::FailedPrecondition()},
      {"completion without a call", PacketType::CLIENT_REQUEST_COMPLETION, kServiceId, kSum,
       Status::FailedPrecondition()},
      {"client error without a call", PacketType::CLIENT_ERROR, kServiceId, kSum, OkStatus()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    EXPECT_EQ(Process(c.type, c.method, 9, {}, c.service, Status::Cancelled()), OkStatus());
    const std::vector<Packet> sent = output_.DecodedPackets();
    if (c.error.ok()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), PacketType::SERVER_ERROR);
    EXPECT_EQ(sent[0].status(), c.error);
    EXPECT_EQ(sent[0].service_id(), c.service);
    EXPECT_EQ(sent[0].method_id(), c.method);
    EXPECT_EQ(sent[0].call_id(), 9u);
  }
}

TEST_F(ServerTest, PacketsThatAreNotForThisServer) {
  EXPECT_EQ(server_.ProcessPacket(std::array<std::byte, 1>{std::byte{0xFF}}), Status::DataLoss());
  EXPECT_EQ(Process(PacketType::REQUEST, 0, 1), Status::DataLoss());
  EXPECT_EQ(Process(PacketType::RESPONSE, kEcho, 1), Status::InvalidArgument());
  EXPECT_EQ(server_.ProcessPacket(Encode(Packet(PacketType::REQUEST, 99, kServiceId, kEcho, 1))),
            Status::Unavailable());
  EXPECT_TRUE(output_.DecodedPackets().empty());
}

TEST_F(ServerTest, ClientStreamRules) {
  const std::byte one{1};
  ASSERT_EQ(Process(PacketType::REQUEST, kEcho, 3), OkStatus());  // Answered at once.
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 4), OkStatus());
  output_.clear();
  // A unary call takes no client stream.
  EXPECT_EQ(Process(PacketType::CLIENT_STREAM, kHold, 4, ConstByteSpan(&one, 1)), OkStatus());
  ASSERT_EQ(output_.DecodedPackets().size(), 1u);
  EXPECT_EQ(output_.DecodedPackets()[0].status(), Status::InvalidArgument());

  output_.clear();
  ASSERT_EQ(Process(PacketType::REQUEST, kSum, 5), OkStatus());
  ASSERT_EQ(Process(PacketType::CLIENT_STREAM, kSum, 5, ConstByteSpan(&one, 1)), OkStatus());
  ASSERT_EQ(Process(PacketType::CLIENT_REQUEST_COMPLETION, kSum, 5), OkStatus());
  ASSERT_EQ(output_.DecodedPackets().size(), 1u);
  EXPECT_EQ(output_.DecodedPackets()[0].type(), PacketType::RESPONSE);
  EXPECT_EQ(output_.DecodedPackets()[0].payload()[0], std::byte{1});
  // The call is over: more stream is refused, a repeated completion is ignored.
  EXPECT_EQ(Process(PacketType::CLIENT_STREAM, kSum, 5, ConstByteSpan(&one, 1)), OkStatus());
  EXPECT_EQ(output_.DecodedPackets().back().status(), Status::FailedPrecondition());
}

// Keeps its client stream open after the client completes it.
class KeepOpen final : public Service {
 public:
  explicit KeepOpen(uint32_t id = 0x2000) : Service(id, kMethods) {}
  void Listen(RawServerReader& reader) {
    reader_ = std::move(reader);
    reader_.set_on_completion_requested([this] { ++completions; });
  }
  int completions = 0;

 private:
  static constexpr std::array<internal::Method, 1> kMethods = {
      internal::RawMethod::ClientStreaming<&KeepOpen::Listen>(1)};
  RawServerReader reader_;
};

TEST_F(ServerTest, StreamAfterCompletionIsRefusedAndSecondCompletionIgnored) {
  KeepOpen keep_open;
  server_.RegisterService(keep_open);
  const std::byte one{1};
  ASSERT_EQ(Process(PacketType::REQUEST, 1, 1, {}, 0x2000), OkStatus());
  ASSERT_EQ(Process(PacketType::CLIENT_REQUEST_COMPLETION, 1, 1, {}, 0x2000), OkStatus());
  ASSERT_EQ(Process(PacketType::CLIENT_REQUEST_COMPLETION, 1, 1, {}, 0x2000), OkStatus());
  EXPECT_EQ(keep_open.completions, 1);
  EXPECT_TRUE(output_.DecodedPackets().empty());
  ASSERT_EQ(Process(PacketType::CLIENT_STREAM, 1, 1, ConstByteSpan(&one, 1), 0x2000), OkStatus());
  ASSERT_EQ(output_.DecodedPackets().size(), 1u);
  EXPECT_EQ(output_.DecodedPackets()[0].status(), Status::FailedPrecondition());
}

TEST_F(ServerTest, EachPacketFindsItsServiceWhateverTheOrderOfRegistration) {
  KeepOpen high(0x9000), low(0x0010), middle(0x4000), same_id_as_middle(0x4000);
  server_.RegisterService(high, low);
  server_.RegisterService(middle, same_id_as_middle);  // the second one is not added
  EXPECT_FALSE(server_.IsServiceRegistered(same_id_as_middle));
  const std::pair<KeepOpen*, uint32_t> registered[] = {
      {&high, 0x9000}, {&low, 0x0010}, {&middle, 0x4000}};
  for (const auto& [service, id] : registered) {
    ASSERT_EQ(Process(PacketType::REQUEST, 1, 1, {}, id), OkStatus());
    ASSERT_EQ(Process(PacketType::CLIENT_REQUEST_COMPLETION, 1, 1, {}, id), OkStatus());
    EXPECT_EQ(service->completions, 1) << id;
  }
  EXPECT_EQ(same_id_as_middle.completions, 0);
  EXPECT_TRUE(output_.DecodedPackets().empty());

  server_.UnregisterService(middle);
  for (const uint32_t id : {0x0001u, 0x0800u, 0x4000u, 0xffffffffu}) {
    output_.clear();
    ASSERT_EQ(Process(PacketType::REQUEST, 1, 2, {}, id), OkStatus());
    ASSERT_EQ(output_.DecodedPackets().size(), 1u) << id;
    EXPECT_EQ(output_.DecodedPackets()[0].status(), Status::NotFound()) << id;
  }
  output_.clear();
  ASSERT_EQ(Process(PacketType::REQUEST, 1, 2, {}, 0x9000), OkStatus());
  ASSERT_EQ(Process(PacketType::CLIENT_REQUEST_COMPLETION, 1, 2, {}, 0x9000), OkStatus());
  EXPECT_EQ(high.completions, 2);
  server_.UnregisterService(high);
  server_.UnregisterService(low);
}

// Keeps every client stream it is given, as a service with a list of open streams does.
class Pile final : public Service {
 public:
  static constexpr uint32_t kId = 0x3000;
  Pile() : Service(kId, kMethods) {}
  void Open(RawServerReader& reader) {
    Entry& entry = entries_.emplace_back();
    entry.reader = std::move(reader);
    entry.reader.set_on_next([&entry](ConstByteSpan payload) { entry.bytes += payload.size(); });
    entry.reader.set_on_error([&entry](Status status) { entry.error = status; });
  }
  struct Entry {
    RawServerReader reader;
    size_t bytes = 0;
    Status error;
  };
  std::deque<Entry> entries_;  // entries never move: their callbacks refer to them

 private:
  static constexpr std::array<internal::Method, 1> kMethods = {
      internal::RawMethod::ClientStreaming<&Pile::Open>(1)};
};

TEST_F(ServerTest, CallsBeyondTheChannelsLimitAreRefused) {
  Pile pile;
  server_.RegisterService(pile);
  server_.SetOpenCallLimit(kChannel, 3);
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(Process(PacketType::REQUEST, 1, id, {}, Pile::kId), OkStatus());
  }
  struct Case {
    const char* name;
    uint32_t method, call_id, service;
    Status result;
  };
  const Case cases[] = {
      {"a fourth stream", 1, 4, Pile::kId, Status::ResourceExhausted()},
      {"a unary call", kEcho, 5, kServiceId, Status::ResourceExhausted()},
      {"a request with an open call's ids", 1, 2, Pile::kId, OkStatus()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    EXPECT_EQ(Process(PacketType::REQUEST, c.method, c.call_id, {}, c.service), c.result);
    const std::vector<Packet> sent = output_.DecodedPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id(), c.call_id);
    EXPECT_EQ(sent[0].type(), c.result.ok() ? PacketType::RESPONSE : PacketType::SERVER_ERROR);
    EXPECT_EQ(sent[0].status(), c.result.ok() ? OkStatus() : c.result);
  }
  EXPECT_EQ(pile.entries_.size(), 4u);  // the replaced stream and its successor
  // A call that ends makes room.
  ASSERT_EQ(Process(PacketType::CLIENT_ERROR, 1, 1, {}, Pile::kId, Status::Cancelled()),
            OkStatus());
  EXPECT_EQ(Process(PacketType::REQUEST, 1, 4, {}, Pile::kId), OkStatus());
}

// A peer that restarted has forgotten its calls: those of earlier sessions end as a closed
// channel's do, those of the current one stay, and nothing is sent.
TEST_F(ServerTest, CallsOfEarlierSessionsAreAborted) {
  Pile pile;
  server_.RegisterService(pile);
  ASSERT_EQ(Process(PacketType::REQUEST, 1, 1, {}, Pile::kId), OkStatus());
  ASSERT_EQ(Process(PacketType::REQUEST, 1, 2, {}, Pile::kId), OkStatus());
  server_.SetCallSession(1);
  ASSERT_EQ(Process(PacketType::REQUEST, 1, 3, {}, Pile::kId), OkStatus());
  output_.clear();

  EXPECT_EQ(server_.AbortCallsBefore(kChannel, 1), 2u);
  EXPECT_EQ(server_.AbortCallsBefore(kChannel, 1), 0u);
  EXPECT_TRUE(output_.DecodedPackets().empty());
  ASSERT_EQ(pile.entries_.size(), 3u);
  EXPECT_EQ(pile.entries_[0].error, Status::Aborted());
  EXPECT_EQ(pile.entries_[1].error, Status::Aborted());
  EXPECT_EQ(pile.entries_[2].error, OkStatus());
  EXPECT_FALSE(pile.entries_[0].reader.active());
  EXPECT_TRUE(pile.entries_[2].reader.active());

  const std::byte one{1};
  // A packet for an aborted call finds no call; the current one is served.
  EXPECT_EQ(Process(PacketType::CLIENT_STREAM, 1, 1, ConstByteSpan(&one, 1), Pile::kId),
            OkStatus());
  ASSERT_EQ(output_.DecodedPackets().size(), 1u);
  EXPECT_EQ(output_.DecodedPackets()[0].status(), Status::FailedPrecondition());
  EXPECT_EQ(Process(PacketType::CLIENT_STREAM, 1, 3, ConstByteSpan(&one, 1), Pile::kId),
            OkStatus());
  EXPECT_EQ(pile.entries_[0].bytes, 0u);
  EXPECT_EQ(pile.entries_[2].bytes, 1u);
}

TEST_F(ServerTest, NewRequestReplacesAnActiveCallWhichIsAnsweredOk) {
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 7), OkStatus());
  RawUnaryResponder first = service_.TakeHeld();
  ASSERT_TRUE(first.active());
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 7), OkStatus());
  EXPECT_FALSE(first.active());
  const std::vector<Packet> sent = output_.DecodedPackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), PacketType::RESPONSE);
  EXPECT_EQ(sent[0].status(), OkStatus());
  EXPECT_EQ(sent[0].call_id(), 7u);
  EXPECT_EQ(first.Finish({}), Status::FailedPrecondition());
}

TEST_F(ServerTest, MovingACallOntoAnActiveOneFinishesTheOldWithOk) {
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 1), OkStatus());
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 2), OkStatus());  // Hold keeps only the newest.
  const std::vector<Packet> sent = output_.DecodedPackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), PacketType::RESPONSE);
  EXPECT_EQ(sent[0].call_id(), 1u);
}

TEST_F(ServerTest, UnansweredResponderSendsNothingAndCancelEndsTheCall) {
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 1), OkStatus());
  RawUnaryResponder held = service_.TakeHeld();
  Status error;
  held.set_on_error([&error](Status status) { error = status; });
  ASSERT_EQ(Process(PacketType::CLIENT_ERROR, kHold, 1, {}, kServiceId, Status::Cancelled()),
            OkStatus());
  EXPECT_EQ(error, Status::Cancelled());
  EXPECT_FALSE(held.active());
  { RawUnaryResponder dropped = std::move(held); }
  EXPECT_TRUE(output_.DecodedPackets().empty());
}

TEST_F(ServerTest, TryFinishKeepsTheCallOpenWhenTheSendFails) {
  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 1), OkStatus());
  RawUnaryResponder held = service_.TakeHeld();
  output_.set_status(Status::Unavailable());
  EXPECT_EQ(held.TryFinish({}), Status::Unavailable());
  EXPECT_TRUE(held.active());
  output_.set_status(OkStatus());
  EXPECT_EQ(held.TryFinish({}), OkStatus());
  EXPECT_FALSE(held.active());

  ASSERT_EQ(Process(PacketType::REQUEST, kHold, 2), OkStatus());
  RawUnaryResponder other = service_.TakeHeld();
  output_.set_status(Status::Unavailable());
  EXPECT_EQ(other.Finish({}), Status::Unavailable());
  EXPECT_FALSE(other.active());
}

TEST_F(ServerTest, OversizedPacketsAreNotSent) {
  corvane::testing::FakeChannelOutput small;
  small.set_maximum_transmission_unit(32);
  std::array<Channel, 1> channels{Channel(kChannel, &small)};
  Server server(channels);
  server.RegisterService(service_);
  std::vector<std::byte> big(64);
  ASSERT_EQ(
      server.ProcessPacket(Encode(Packet(PacketType::REQUEST, kChannel, kServiceId, kHold, 1))),
      OkStatus());
  RawUnaryResponder held = service_.TakeHeld();
  EXPECT_EQ(held.Finish(big), Status::ResourceExhausted());
  EXPECT_TRUE(small.DecodedPackets().empty());
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : channels_{Channel(kChannel, &output_)}, client_(channels_) {}

  Status Process(PacketType type, uint32_t method, uint32_t call_id, ConstByteSpan payload = {}) {
    return client_.ProcessPacket(
        Encode(Packet(type, kChannel, kServiceId, method, call_id, payload)));
  }

  corvane::testing::FakeChannelOutput output_;
  std::array<Channel, 1> channels_;
  Client client_;
};

TEST_F(ClientTest, PacketsForUnknownCalls) {
  EXPECT_EQ(Process(PacketType::SERVER_STREAM, kCount, 5), OkStatus());
  ASSERT_EQ(output_.DecodedPackets().size(), 1u);
  EXPECT_EQ(output_.DecodedPackets()[0].type(), PacketType::CLIENT_ERROR);
  EXPECT_EQ(output_.DecodedPackets()[0].status(), Status::FailedPrecondition());
  EXPECT_EQ(output_.DecodedPackets()[0].call_id(), 5u);
  output_.clear();
  EXPECT_EQ(Process(PacketType::RESPONSE, kEcho, 5), OkStatus());
  EXPECT_EQ(Process(PacketType::SERVER_ERROR, kEcho, 5), OkStatus());
  EXPECT_TRUE(output_.DecodedPackets().empty());
  EXPECT_EQ(Process(PacketType::REQUEST, kEcho, 5), Status::InvalidArgument());
}

TEST_F(ClientTest, ServerStreamForAUnaryCallFailsIt) {
  Status error;
  RawUnaryReceiver call = StartRawUnaryCall(client_, kChannel, kServiceId, kEcho, {}, nullptr,
                                            [&error](Status status) { error = status; });
  const uint32_t id = output_.DecodedPackets().at(0).call_id();
  EXPECT_EQ(Process(PacketType::SERVER_STREAM, kEcho, id), OkStatus());
  EXPECT_EQ(error, Status::InvalidArgument());
  EXPECT_FALSE(call.active());
  EXPECT_EQ(output_.DecodedPackets().back().type(), PacketType::CLIENT_ERROR);
  EXPECT_EQ(output_.DecodedPackets().back().status(), Status::InvalidArgument());
}

TEST_F(ClientTest, CallIdsAndOpenIds) {
  int completed = 0;
  RawUnaryReceiver first = StartRawUnaryCall(client_, kChannel, kServiceId, kEcho, {},
                                             [&](ConstByteSpan, Status) { ++completed; });
  RawUnaryReceiver second = StartRawUnaryCall(client_, kChannel, kServiceId, kEcho, {},
                                              [&](ConstByteSpan, Status) { completed += 10; });
  const std::vector<Packet> sent = output_.DecodedPackets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].call_id(), sent[1].call_id());
  EXPECT_NE(sent[0].call_id(), 0u);
  // The answer for the second call reaches the second call only.
  EXPECT_EQ(Process(PacketType::RESPONSE, kEcho, sent[1].call_id()), OkStatus());
  EXPECT_EQ(completed, 10);
  // A peer that sends no call id reaches the remaining call.
  EXPECT_EQ(Process(PacketType::RESPONSE, kEcho, 0), OkStatus());
  EXPECT_EQ(completed, 11);
}

TEST_F(ClientTest, SendFailureEndsTheCallWithItsStatus) {
  output_.set_status(Status::Unimplemented());
  EXPECT_EQ(RawSynchronousCallFor(client_, kChannel, kServiceId, kEcho, {}, 10s),
            Status::Unimplemented());
}

// However the call ends, its synchronous caller wakes with that end, not at its deadline.
TEST_F(ClientTest, SynchronousCallerWakesAtEveryEndOfItsCall) {
  struct Case {
    const char* name;
    std::function<void(uint32_t id)> end;
    Status result;
    Status server_status;  // as the response handler saw it; UNKNOWN when it did not run
  };
  const Case cases[] = {
      {"response",
       [this](uint32_t id) { EXPECT_EQ(Process(PacketType::RESPONSE, kEcho, id), OkStatus()); },
       OkStatus(), OkStatus()},
      {"server error",
       [this](uint32_t id) {
         EXPECT_EQ(
             client_.ProcessPacket(Encode(Packet(PacketType::SERVER_ERROR, kChannel, kServiceId,
                                                 kEcho, id, {}, Status::NotFound()))),
             OkStatus());
       },
       Status::NotFound(), Status::Unknown()},
      {"server stream for a unary call",
       [this](uint32_t id) {
         EXPECT_EQ(Process(PacketType::SERVER_STREAM, kEcho, id), OkStatus());
       },
       Status::InvalidArgument(), Status::Unknown()},
      // Last: the channel stays closed.
      {"channel closed",
       [this](uint32_t) { EXPECT_EQ(client_.CloseChannel(kChannel), OkStatus()); },
       Status::Aborted(), Status::Unknown()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    std::thread ending([&] {
      ASSERT_TRUE(output_.WaitForPackets(1));
      c.end(output_.DecodedPackets().at(0).call_id());
    });
    Status server_status = Status::Unknown();
    EXPECT_EQ(RawSynchronousCallFor(client_, kChannel, kServiceId, kEcho, {}, 10s,
                                    [&](ConstByteSpan, Status status) { server_status = status; }),
              c.result);
    ending.join();
    EXPECT_EQ(server_status, c.server_status);
  }
}

TEST_F(ClientTest, ClosingWaitsForARunningCallback) {
  sync::BinarySemaphore callback_started;
  sync::BinarySemaphore let_callback_finish;
  std::atomic<bool> callback_finished = false;
  RawClientReader reader =
      StartRawServerStreamingCall(client_, kChannel, kServiceId, kCount, {}, [&](ConstByteSpan) {
        callback_started.release();
        EXPECT_TRUE(let_callback_finish.try_acquire_for(10s));
        callback_finished = true;
      });
  const uint32_t id = output_.DecodedPackets().at(0).call_id();
  std::thread delivering(
      [&] { EXPECT_EQ(Process(PacketType::SERVER_STREAM, kCount, id), OkStatus()); });
  ASSERT_TRUE(callback_started.try_acquire_for(10s));

  sync::BinarySemaphore closed;
  std::atomic<bool> finished_when_closed = false;
  std::thread closing([&] {
    reader.Abandon();
    finished_when_closed = callback_finished.load();
    closed.release();
  });
  // While the callback runs, closing does not return.
  EXPECT_FALSE(closed.try_acquire_for(50ms));
  let_callback_finish.release();
  ASSERT_TRUE(closed.try_acquire_for(10s));
  EXPECT_TRUE(finished_when_closed.load());
  closing.join();
  delivering.join();
}

// A stream callback that replaces or closes its own call keeps its captures until it returns.
TEST_F(ClientTest, StreamCallbackReplacedOrClosedFromInsideItsOwnRun) {
  std::vector<std::string> seen;
  RawClientReader reader =
      StartRawServerStreamingCall(client_, kChannel, kServiceId, kCount, {}, nullptr);
  const uint32_t id = output_.DecodedPackets().at(0).call_id();
  reader.set_on_next([&, tag = std::string(64, 'a')](ConstByteSpan) {
    reader.set_on_next([&, tag = std::string(64, 'b')](ConstByteSpan) {
      reader.Abandon();
      seen.push_back(tag);
    });
    seen.push_back(tag);
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Process(PacketType::SERVER_STREAM, kCount, id), OkStatus());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')}));
  EXPECT_FALSE(reader.active());
}

// A stream callback that owns its call object ends the call from its destructor when it is
// replaced inside its own run.
TEST_F(ClientTest, StreamCallbackOwningItsCallIsReplacedInsideItsRun) {
  auto owned = std::make_shared<RawClientReader>(
      StartRawServerStreamingCall(client_, kChannel, kServiceId, kCount, {}, nullptr));
  RawClientReader* reader = owned.get();
  const uint32_t id = output_.DecodedPackets().at(0).call_id();
  int runs = 0;
  reader->set_on_next([&runs, reader, owned = std::move(owned)](ConstByteSpan) {
    ++runs;
    reader->set_on_next(nullptr);
  });
  EXPECT_EQ(Process(PacketType::SERVER_STREAM, kCount, id), OkStatus());
  EXPECT_EQ(Process(PacketType::SERVER_STREAM, kCount, id), OkStatus());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(output_.DecodedPackets().back().type(), PacketType::CLIENT_ERROR);  // the call is gone
}

// Two endpoints whose outputs call straight into each other, as the native endpoint does: every
// answer arrives inside the sender's Send().
TEST(ReentrantTest, AnswersInsideSendCompleteSynchronousCalls) {
  corvane::testing::FakeChannelOutput to_b;
  corvane::testing::FakeChannelOutput to_a;
  std::array<Channel, 1> channels_a{Channel(kChannel, &to_b)};
  std::array<Channel, 1> channels_b{Channel(kChannel, &to_a)};
  ClientServer a(channels_a);
  ClientServer b(channels_b);
  to_b.set_send_hook([&b](auto packet) { return b.ProcessPacket(packet); });
  to_a.set_send_hook([&a](auto packet) { return a.ProcessPacket(packet); });
  TestService service;
  b.server().RegisterService(service);

  std::string response;
  const std::string request = "inline";
  EXPECT_EQ(RawSynchronousCallFor(a.client(), kChannel, kServiceId, kEcho,
                                  as_bytes(span(request.data(), request.size())), 10s,
                                  [&response](ConstByteSpan payload, Status) {
                                    response.assign(reinterpret_cast<const char*>(payload.data()),
                                                    payload.size());
                                  }),
            OkStatus());
  EXPECT_EQ(response, "inline");

  // A stream whose every message is written from inside the client's Send().
  std::vector<int> received;
  Status done = Status::Unknown();
  const std::byte count{3};
  RawClientReader reader = StartRawServerStreamingCall(
      a.client(), kChannel, kServiceId, kCount, ConstByteSpan(&count, 1),
      [&received](ConstByteSpan message) { received.push_back(static_cast<int>(message[0])); },
      [&done](Status status) { done = status; });
  EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(done, OkStatus());

  // A client callback that starts another call from inside a Send() of the first.
  std::string nested;
  RawUnaryReceiver outer =
      StartRawUnaryCall(a.client(), kChannel, kServiceId, kEcho, {}, [&](ConstByteSpan, Status) {
        RawSynchronousCallFor(a.client(), kChannel, kServiceId, kEcho, {}, 10s,
                              [&nested](ConstByteSpan, Status) { nested = "ran"; })
            .IgnoreError();
      });
  EXPECT_EQ(nested, "ran");
}

}  // namespace
}  // namespace pw::rpc::test
