/*
 * Tests MessageServerRpc over a FakeIoHandler and a real pw_rpc ClientServer with one Ossel
 * channel. Cases cover construction, Start and Stop, named requests gated by modem state, and a
 * received packet's path through the version handler to the endpoint. They also cover ending
 * modem-opened calls when the modem leaves online, the open-call bound, resource-ready filtering
 * and readiness. The fixture resets the registration globals and sets the modem state to RPC_READY
 * before each test; the last test covers the request registry alone.
 */
#include "corvane_platform/vipc/message_server_rpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <span>

#include "android-base/unique_fd.h"
#include "pw_rpc/internal/packet.h"
#include "vipc_test_support.h"

namespace norrel_modem::vipc {
namespace {

using corvane_platform_core::ModemStateTypeCommon;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;
using testing::FakeIoHandler;
using testing::LogCapture;
using namespace std::chrono_literals;

// Set by the registration callback every server gets, and reset by the fixture so each test sees
// only its own construction.
int registrations = 0;
pw::rpc::Server* registered_server = nullptr;

void RecordRegistration(pw::rpc::Server& server) {
  ++registrations;
  registered_server = &server;
}

// Counts calls and returns answer for every packet. The default NOT_FOUND makes the server pass
// the packet on to the endpoint.
class FakeVersionHandler : public RpcResponseHandler {
 public:
  pw::Status HandleMessageResponse(pw::ConstByteSpan) override {
    ++calls;
    return answer;
  }
  pw::Status answer = pw::Status::NotFound();
  int calls = 0;
};

// A request for a service nobody serves: the endpoint answers it with an error packet, which
// shows that the bytes reached it.
std::vector<std::byte> UnknownServiceRequest() {
  // Call id 1 on the Ossel channel. No registered service has this id, so the endpoint answers
  // with an error packet, counted as a data send.
  const Packet packet(PacketType::REQUEST, kOsselChannelId, 0x1234, 0x5678, 1);
  std::vector<std::byte> buffer(packet.EncodedSize());
  EXPECT_TRUE(packet.Encode(buffer).ok());
  return buffer;
}

class MessageServerRpcTest : public ::testing::Test {
 protected:
  // The feature callback always answers false, so every packet the endpoint sends counts as a data
  // send.
  MessageServerRpcTest()
      : output_("Ossel", &io_, [](corvane_platform_core::Feature) { return false; }),
        channels_{pw::rpc::Channel(kOsselChannelId, &output_)},
        client_server_(channels_) {
    registrations = 0;
    registered_server = nullptr;
    testing::SetTestModemState(ModemStateTypeCommon::RPC_READY);
  }

  std::unique_ptr<MessageServerRpc> MakeServer(RpcRequestTable table = {},
                                               RpcResponseHandler* version_handler = nullptr,
                                               MessageServerRpcOptions options = {}) {
    // RecordRegistration is the registration callback, so each construction shows in registrations
    // and registered_server.
    return std::make_unique<MessageServerRpc>("Ossel", &io_, &client_server_, kOsselChannelId,
                                              std::move(table), &RecordRegistration,
                                              version_handler, std::move(options));
  }

  // Members are built in declaration order, so io_ exists before output_ takes its address, and
  // channels_ before client_server_ uses them.
  FakeIoHandler io_{"/dev/oem_ipc3"};
  RpcChannelOutput output_;
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::ClientServer client_server_;
};

TEST_F(MessageServerRpcTest, ConstructionTakesTheReceiverAndRegistersServicesOnce) {
  auto server = MakeServer();
  // The server makes itself the handler's receiver when it is constructed.
  EXPECT_EQ(io_.receiver, server.get());
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(registered_server, &client_server_.server());
  EXPECT_EQ(server->name(), "Ossel");
}

TEST_F(MessageServerRpcTest, StartRunsTheReaderStartInTheBackgroundOnce) {
  LogCapture logs;
  auto server = MakeServer();
  EXPECT_EQ(server->Start(), pw::OkStatus());
  EXPECT_TRUE(server->started());
  // Start returns before the reader is running, so the test waits for the background thread's
  // line.
  ASSERT_TRUE(logs.WaitFor(android::base::INFO,
                           "RPC server: Ossel started successfully in background thread."));
  EXPECT_TRUE(logs.Has(android::base::INFO, "Starting rpc server: Ossel"));
  EXPECT_TRUE(
      logs.Has(android::base::INFO, "RPC server: Ossel start initiated in background thread."));

  // A second Start still answers OK but logs an error, and the handler's start is not run again.
  EXPECT_EQ(server->Start(), pw::OkStatus());
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to start rpc server, already started"));
  EXPECT_EQ(logs.Count("Starting rpc server: Ossel"), 1);
  EXPECT_EQ(io_.start_calls, 1);
}

TEST_F(MessageServerRpcTest, AFailedReaderStartIsOnlyLogged) {
  LogCapture logs;
  io_.start_result = false;
  auto server = MakeServer();
  EXPECT_EQ(server->Start(), pw::OkStatus());
  // A failed reader start is invisible to the caller: Start answered OK, and started() stays true.
  ASSERT_TRUE(logs.WaitFor(android::base::ERROR,
                           "RPC server: Ossel failed to start in background thread."));
  EXPECT_TRUE(server->started());
}

TEST_F(MessageServerRpcTest, StopFollowsTheHandlersStopStatus) {
  LogCapture logs;
  auto server = MakeServer();
  // Stop before Start is FAILED_PRECONDITION.
  EXPECT_EQ(server->Stop(), pw::Status::FailedPrecondition());

  ASSERT_EQ(server->Start(), pw::OkStatus());
  ASSERT_TRUE(logs.WaitFor(android::base::INFO,
                           "RPC server: Ossel started successfully in background thread."));
  // The device-node handler cannot stop its reader: the server stays started.
  io_.stop_status = pw::Status::Unimplemented();
  // Stop returns the handler's stop status, and only an OK status clears started().
  EXPECT_EQ(server->Stop(), pw::Status::Unimplemented());
  EXPECT_TRUE(server->started());

  io_.stop_status = pw::OkStatus();
  EXPECT_EQ(server->Stop(), pw::OkStatus());
  EXPECT_FALSE(server->started());
  EXPECT_EQ(server->Stop(), pw::Status::FailedPrecondition());
}

TEST_F(MessageServerRpcTest, NamedRequestsRunTheirSenderWhileTheModemIsOnline) {
  struct Seen {
    pw::rpc::Client* client = nullptr;
    uint32_t channel_id = 0;
    std::string params;
  } seen;
  RpcRequestTable table;
  // The sender returns DEADLINE_EXCEEDED so a run can be told apart from the server's own
  // NOT_FOUND and ABORTED.
  table["ModemStatReport"] = [&seen](pw::rpc::Client& client, uint32_t channel_id,
                                     const std::string& params) {
    seen = {&client, channel_id, params};
    return pw::Status::DeadlineExceeded();
  };
  auto server = MakeServer(std::move(table));  // modem state from the message core

  struct Case {
    ModemStateTypeCommon state;
    std::string_view name;
    pw::Status expected;
    bool offline_line;
  };
  // RPC_READY and ONLINE run the sender, and an unknown name gives NOT_FOUND. Any other state
  // gives ABORTED and one log line, checked before the name lookup: so DebugPolicy while offline
  // is ABORTED.
  const Case cases[] = {
      {ModemStateTypeCommon::RPC_READY, "ModemStatReport", pw::Status::DeadlineExceeded(), false},
      {ModemStateTypeCommon::ONLINE, "ModemStatReport", pw::Status::DeadlineExceeded(), false},
      {ModemStateTypeCommon::RPC_READY, "DebugPolicy", pw::Status::NotFound(), false},
      {ModemStateTypeCommon::OFFLINE, "ModemStatReport", pw::Status::Aborted(), true},
      {ModemStateTypeCommon::OFFLINE, "DebugPolicy", pw::Status::Aborted(), true},
      {ModemStateTypeCommon::BOOTING, "DebugPolicy", pw::Status::Aborted(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " in state " << static_cast<int>(c.state));
    LogCapture logs;
    testing::SetTestModemState(c.state);
    seen = {};
    EXPECT_EQ(server->SendServiceRequest(c.name, "p=1"), c.expected);
    EXPECT_EQ(logs.Has(android::base::ERROR, "Modem is not online"), c.offline_line);
    // A run or an unknown name logs nothing, and a refusal logs exactly one line.
    EXPECT_EQ(logs.entries().size(), c.offline_line ? 1u : 0u);
    const bool ran = c.expected == pw::Status::DeadlineExceeded();
    EXPECT_EQ(seen.client, ran ? &client_server_.client() : nullptr);
    if (ran) {
      EXPECT_EQ(seen.channel_id, kOsselChannelId);
      EXPECT_EQ(seen.params, "p=1");
    }
  }
}

TEST_F(MessageServerRpcTest, ReceivedPacketsGoToTheVersionHandlerFirst) {
  FakeVersionHandler handler;
  auto server = MakeServer({}, &handler);
  const std::vector<std::byte> packet = UnknownServiceRequest();

  handler.answer = pw::OkStatus();
  // An OK or any other error from the handler is returned as is, and the packet goes no further.
  EXPECT_EQ(server->ProcessReceivedMessage(packet), pw::OkStatus());
  handler.answer = pw::Status::Internal();
  EXPECT_EQ(server->ProcessReceivedMessage(packet), pw::Status::Internal());
  EXPECT_EQ(io_.data_sends, 0);  // the endpoint never saw them

  handler.answer = pw::Status::NotFound();
  // NOT_FOUND hands the packet to the endpoint, and the call then answers OK.
  EXPECT_EQ(server->ProcessReceivedMessage(packet), pw::OkStatus());
  EXPECT_EQ(io_.data_sends, 1);  // the endpoint's NOT_FOUND error packet
  EXPECT_EQ(handler.calls, 3);
}

TEST_F(MessageServerRpcTest, WithoutVersionHandlerPacketsGoStraightToTheEndpoint) {
  auto server = MakeServer();
  EXPECT_EQ(server->ProcessReceivedMessage(UnknownServiceRequest()), pw::OkStatus());
  EXPECT_EQ(io_.data_sends, 1);
  const std::string junk = "junk";
  // Bytes that are no packet give DATA_LOSS once they reach the endpoint.
  EXPECT_EQ(server->ProcessReceivedMessage(testing::AsBytes(junk)), pw::Status::DataLoss());
}

// Keeps every stream the modem opens, each with the status its error callback saw.
class StreamPile final : public pw::rpc::Service {
 public:
  static constexpr uint32_t kId = 0x5a5a;
  StreamPile() : Service(kId, kMethods) {}
  void Open(pw::rpc::RawServerReader& reader) {
    // A deque keeps each entry's address when more are added, so every error callback's reference
    // stays valid.
    Entry& entry = entries.emplace_back();
    entry.reader = std::move(reader);
    // Records the status the stream ended with, such as ABORTED when the server ends it.
    entry.reader.set_on_error([&entry](pw::Status status) { entry.error = status; });
  }
  struct Entry {
    pw::rpc::RawServerReader reader;
    pw::Status error;
  };
  std::deque<Entry> entries;

 private:
  static constexpr std::array<pw::rpc::internal::Method, 1> kMethods = {
      pw::rpc::internal::RawMethod::ClientStreaming<&StreamPile::Open>(1)};
};

// A client-streaming request for method 1 of StreamPile with the given call id, framed as a string
// for Deliver.
std::string OpenStream(uint32_t call_id) {
  const Packet packet(PacketType::REQUEST, kOsselChannelId, StreamPile::kId, 1, call_id);
  std::string frame(packet.EncodedSize(), '\0');
  EXPECT_TRUE(packet.Encode(pw::as_writable_bytes(std::span(frame))).ok());
  return frame;
}

// Streams the modem opened end when it leaves online, even when the main thread hears of it only
// after the modem came back and opened new ones: those stay.
TEST_F(MessageServerRpcTest, ALateEndOfSessionEndsOnlyTheCallsOpenedBeforeIt) {
  LogCapture logs;
  StreamPile pile;
  std::atomic<uint64_t> sessions_ended{0};
  MessageServerRpcOptions options;
  // Calls 1 and 2 open while the count is 0, and call 3 after it reaches 1. EndModemSessions(1)
  // then ends only the first two.
  options.modem_sessions_ended = [&] { return sessions_ended.load(); };
  auto server = MakeServer({}, nullptr, std::move(options));
  // Registered after the server is built, and unregistered before the test ends, because pile dies
  // before the fixture's ClientServer.
  client_server_.server().RegisterService(pile);

  ASSERT_EQ(io_.Deliver(OpenStream(1)), pw::OkStatus());
  ASSERT_EQ(io_.Deliver(OpenStream(2)), pw::OkStatus());
  sessions_ended = 1;  // the monitor saw the modem leave; the main thread has not yet
  ASSERT_EQ(io_.Deliver(OpenStream(3)), pw::OkStatus());
  server->EndModemSessions(sessions_ended);
  server->EndModemSessions(sessions_ended);  // a second notice of the same departure ends nothing

  ASSERT_EQ(pile.entries.size(), 3u);
  EXPECT_EQ(pile.entries[0].error, pw::Status::Aborted());
  EXPECT_EQ(pile.entries[1].error, pw::Status::Aborted());
  EXPECT_TRUE(pile.entries[2].reader.active());
  EXPECT_EQ(logs.Count("Modem left online, ended 2 calls it had open"), 1);
  client_server_.server().UnregisterService(pile);
}

// The modem cannot hold more calls open than the bound: the next is refused at once, answered
// RESOURCE_EXHAUSTED, and logged once per interval.
TEST_F(MessageServerRpcTest, CallsBeyondTheBoundAreRefusedAndLoggedRateLimited) {
  LogCapture logs;
  StreamPile pile;
  MessageServerRpcOptions options;
  options.max_open_calls = 3;
  options.refusal_log_interval = 1h;
  auto server = MakeServer({}, nullptr, std::move(options));
  client_server_.server().RegisterService(pile);
  // Three open calls reach the bound; each of the calls 4 to 10 is refused.
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(io_.Deliver(OpenStream(id)), pw::OkStatus());
  // Drops the frames sent so far, so only refusal frames are left.
  io_.clear();
  for (uint32_t id = 4; id <= 10; ++id) EXPECT_EQ(io_.Deliver(OpenStream(id)), pw::OkStatus());
  EXPECT_EQ(pile.entries.size(), 3u);
  const std::vector<std::string> frames = io_.Frames();
  // One SERVER_ERROR frame per refused call, 7 in all, but only one log line within the hour-long
  // interval.
  ASSERT_EQ(frames.size(), 7u);
  pw::Result<Packet> refusal = Packet::FromBuffer(pw::as_bytes(std::span(frames[0])));
  ASSERT_TRUE(refusal.ok());
  EXPECT_EQ(refusal->type(), PacketType::SERVER_ERROR);
  EXPECT_EQ(refusal->status(), pw::Status::ResourceExhausted());
  EXPECT_EQ(refusal->call_id(), 4u);
  EXPECT_EQ(logs.Count("Too many open calls from the modem (3), call refused"), 1);
  client_server_.server().UnregisterService(pile);
}

TEST_F(MessageServerRpcTest, ResourceReadyReachesTheHandlerOnlyForItsOwnNode) {
  auto server = MakeServer();
  // Only an exact match with the handler's path reaches it. A longer path, a shorter path or
  // another number is ignored.
  server->NotifyResourceReady("/dev/oem_ipc1");
  server->NotifyResourceReady("/dev/oem_ipc3x");
  server->NotifyResourceReady("/dev/oem_ipc");
  EXPECT_EQ(io_.resource_ready_calls, 0);
  server->NotifyResourceReady("/dev/oem_ipc3");
  EXPECT_EQ(io_.resource_ready_calls, 1);
}

TEST_F(MessageServerRpcTest, ReadinessIsTheHandlers) {
  auto server = MakeServer();
  io_.ready = false;
  EXPECT_FALSE(server->IsReady());
  io_.ready = true;
  EXPECT_TRUE(server->IsReady());
}

TEST(RpcServiceRegistryTest, ALaterRegistrationReplacesTheSenderAndTablesAreCopies) {
  // Registrations last as long as the process: a server name of this run's own, so that a run
  // before it in the same program leaves nothing in its table.
  static int runs = 0;
  const std::string server = "TestServer" + std::to_string(++runs);
  RpcServiceRegistrar first(server, "Request", [](pw::rpc::Client&, uint32_t, const std::string&) {
    return pw::Status::Internal();
  });
  // A null sender still takes a name, so the table holds "Request" and "Other": 2 entries.
  RpcServiceRegistrar other(server, "Other", nullptr);
  RpcServiceRegistrar second(server, "Request", [](pw::rpc::Client&, uint32_t, const std::string&) {
    return pw::Status::Unavailable();
  });
  RpcRequestTable table = CopyRequestTable(server);
  ASSERT_EQ(table.size(), 2u);
  std::array<pw::rpc::Channel, 1> channels{};
  pw::rpc::Client client(channels);
  // The second "Request" registration replaced the first.
  EXPECT_EQ(table.at("Request")(client, 1, ""), pw::Status::Unavailable());
  EXPECT_TRUE(CopyRequestTable("NoSuchServer").empty());
  // An unknown server gives an empty copy and a null Find.
  EXPECT_EQ(GetRpcServiceRegistry().Find("NoSuchServer"), nullptr);

  // A registration after the copy does not reach it.
  RpcServiceRegistrar late(server, "Late", nullptr);
  EXPECT_EQ(table.count("Late"), 0u);
}

}  // namespace
}  // namespace norrel_modem::vipc
