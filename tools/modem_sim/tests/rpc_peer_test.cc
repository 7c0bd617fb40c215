/*
 * Tests RpcPeer against a plain pw_rpc ClientServer at the other end of a SOCK_SEQPACKET
 * socketpair. The peer sends its frames on fds_[1], and the daemon's channel output sends on
 * fds_[0]. Two reader threads pass each packet received on fds_[0] to the daemon's ProcessPacket
 * and each one on fds_[1] to the peer's HandleFrame. Tests script the peer with RunCommand lines,
 * make synchronous unary calls from the daemon's client, and check the statuses, payloads,
 * recorded requests, log lines and messages streamed to ReportSink.
 */
#include "corvane/rpc_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include "android-base/unique_fd.h"
#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_rpc/synchronous_call.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "vipc/services/modem_stats/proto/modem_stats.pb.h"

namespace corvane::modem_sim {
namespace {

using namespace std::chrono_literals;

// Service and method ids used by the daemon's calls; kModemStatService with kSendReport is also
// the stream that ReportSink serves.
constexpr uint32_t kCapabilityService = 0x52ad37c9;
constexpr uint32_t kCheck = 0x179f1afd;
constexpr uint32_t kModemStatService = 0x51ddd8d6;
constexpr uint32_t kEnableModule = 0xa935501b;
constexpr uint32_t kReport = 0xebbe179a;
constexpr uint32_t kSendReport = 0xa7400466;

// Copies the bytes as they are, embedded zeros included.
std::string Text(pw::ConstByteSpan bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The daemon's side of the served report stream: records every message.
// The method table is a private base so that it is built before pw::rpc::Service, whose
// constructor takes a span of it (base-from-member).
class ReportSink : private std::vector<pw::rpc::internal::Method>, public pw::rpc::Service {
 public:
  // One client-streaming method, kSendReport, under kModemStatService. The service keeps a span
  // over the vector's storage, so the vector must not be resized afterwards.
  ReportSink()
      : std::vector<pw::rpc::internal::Method>{pw::rpc::internal::Method(
            kSendReport, pw::rpc::MethodType::kClientStreaming, &Invoke)},
        pw::rpc::Service(kModemStatService,
                         pw::span<const pw::rpc::internal::Method>(
                             static_cast<const std::vector<pw::rpc::internal::Method>&>(*this))) {}

  std::vector<std::string> messages() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Returns at once if count messages are already there, and false if they do not arrive within 5
  // s.
  bool WaitFor(size_t count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 5s, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return messages_.size() >= count; });
  }

 private:
  // Runs when the peer opens the stream. The new reader replaces any earlier one, and each message
  // is appended under the lock, with waiters notified after it is released.
  static void Invoke(pw::rpc::Service& base, std::shared_ptr<pw::rpc::internal::CallState>&& call,
                     pw::ConstByteSpan) {
    auto& self = static_cast<ReportSink&>(base);
    self.reader_ = pw::rpc::internal::CallAccess::Make<pw::rpc::RawServerReader>(std::move(call));
    self.reader_.set_on_next([&self](pw::ConstByteSpan message) {
      {
        std::lock_guard lock(self.mutex_);
        self.messages_.push_back(Text(message));
      }
      self.changed_.notify_all();
    });
  }

  pw::rpc::RawServerReader reader_;
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::string> messages_ PW_GUARDED_BY(mutex_);
};

// The peer on one end of a socketpair, a plain pw_rpc endpoint (the daemon's role) on the other.
class RpcPeerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the sockets first, the peer, whose send callback uses
  // fds_[1], then the sink, output, channel and endpoint. Reader threads start last, after the
  // sink is registered, so no packet is handled before the service exists.
  RpcPeerTest()
      : fds_(Pair()),
        peer_(
            [this](std::string_view frame) {
              // MSG_NOSIGNAL turns a send after shutdown into a failed call instead of SIGPIPE;
              // success means the whole frame went out as one packet.
              return send(fds_[1], frame.data(), frame.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(frame.size());
            },
            [this](std::string_view line) {
              std::lock_guard lock(lines_mutex_);
              lines_.emplace_back(line);
            }),
        output_("daemon", corvane::testing::FakeChannelOutput::SendOn(fds_[0].get())),
        channels_{pw::rpc::Channel(kRpcChannelId, &output_)},
        daemon_(channels_) {
    daemon_.server().RegisterService(sink_);
    readers_[0] = std::thread(
        [this] { Read(fds_[0], [this](auto b) { daemon_.ProcessPacket(b).IgnoreError(); }); });
    readers_[1] =
        std::thread([this] { Read(fds_[1], [this](auto b) { peer_.HandleFrame(Text(b)); }); });
  }
  // shutdown makes each blocked recv return 0, which ends the Read loops; the threads are joined
  // before the members they use are destroyed.
  ~RpcPeerTest() override {
    for (const android::base::unique_fd& fd : fds_) shutdown(fd.get(), SHUT_RDWR);
    for (auto& t : readers_) t.join();
  }

  static std::array<android::base::unique_fd, 2> Pair() {
    int fds[2] = {-1, -1};
    // On failure the expectation fails and both unique_fds hold -1.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    return {android::base::unique_fd(fds[0]), android::base::unique_fd(fds[1])};
  }
  template <typename Fn>
  static void Read(int fd, Fn&& handle) {
    // One SEQPACKET packet per recv, up to 64 KiB; the loop ends when recv returns 0 after
    // shutdown or fails.
    std::vector<std::byte> buffer(1 << 16);
    ssize_t n;
    while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
      handle(pw::ConstByteSpan(buffer.data(), static_cast<size_t>(n)));
    }
  }

  // A unary call on the peer: (result, server status, payload).
  std::tuple<pw::Status, pw::Status, std::string> Call(uint32_t service, uint32_t method,
                                                       std::string_view request = {}) {
    // Stays at its default, OK, when no response arrives. For example, a silent peer yields result
    // DeadlineExceeded after 300 ms with server still OK and payload empty.
    pw::Status server;
    std::string payload;
    const pw::Status result =
        pw::rpc::RawSynchronousCallFor(daemon_.client(), kRpcChannelId, service, method,
                                       pw::as_bytes(pw::span(request.data(), request.size())),
                                       300ms, [&](pw::ConstByteSpan response, pw::Status status) {
                                         server = status;
                                         payload = Text(response);
                                       });
    return {result, server, payload};
  }

  std::vector<std::string> lines() PW_LOCKS_EXCLUDED(lines_mutex_) {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  std::array<android::base::unique_fd, 2> fds_;
  pw::sync::Mutex lines_mutex_;
  std::vector<std::string> lines_ PW_GUARDED_BY(lines_mutex_);
  RpcPeer peer_;
  ReportSink sink_;
  corvane::testing::FakeChannelOutput output_;
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::ClientServer daemon_;
  std::array<std::thread, 2> readers_;
};

TEST_F(RpcPeerTest, AnswersTheCapabilityCheckAsScripted) {
  struct Case {
    const char* command;
    pw::Status result;
    pw::Status server;
    std::string payload;
  };
  const Case cases[] = {
      {"capability supported", pw::OkStatus(), pw::OkStatus(), std::string("\x08\x01")},
      {"capability unsupported", pw::OkStatus(), pw::OkStatus(), ""},
      {"capability error", pw::OkStatus(), pw::Status::Unavailable(), ""},
      {"capability error:NOT_FOUND", pw::OkStatus(), pw::Status::NotFound(), ""},
      {"capability silent", pw::Status::DeadlineExceeded(), pw::OkStatus(), ""},
  };
  // Each command changes the answer for the next Check call, which is checked only when a response
  // arrived at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(peer_.RunCommand(c.command));
    const auto [result, server, payload] = Call(kCapabilityService, kCheck);
    EXPECT_EQ(result, c.result);
    if (result.ok()) {
      EXPECT_EQ(server, c.server);
      EXPECT_EQ(payload, c.payload);
    }
  }
  // All five calls are recorded, the silent one too.
  EXPECT_EQ(peer_.received("Check").size(), 5u);
}

TEST_F(RpcPeerTest, RecordsDecodedRequestsAndAnswersAsScripted) {
  vems::modem_stat::EnableRequest request;
  request.set_name("A");
  request.set_verbose_level(2);
  request.set_timer(30);
  // With nothing scripted, EnableModule is answered OK, and the decoded request is recorded and
  // logged.
  EXPECT_EQ(std::get<1>(Call(kModemStatService, kEnableModule, request.SerializeAsString())),
            pw::OkStatus());
  ASSERT_TRUE(peer_.RunCommand("answer EnableModule PERMISSION_DENIED"));
  EXPECT_EQ(std::get<1>(Call(kModemStatService, kEnableModule)), pw::Status::PermissionDenied());
  // Silent for one call only: the next gets the status scripted before.
  ASSERT_TRUE(peer_.RunCommand("answer EnableModule silent 1"));
  EXPECT_EQ(std::get<0>(Call(kModemStatService, kEnableModule)), pw::Status::DeadlineExceeded());
  EXPECT_EQ(std::get<1>(Call(kModemStatService, kEnableModule)), pw::Status::PermissionDenied());
  // Without a count, silence stays: both following calls time out.
  ASSERT_TRUE(peer_.RunCommand("answer EnableModule silent"));
  EXPECT_EQ(std::get<0>(Call(kModemStatService, kEnableModule)), pw::Status::DeadlineExceeded());
  EXPECT_EQ(std::get<0>(Call(kModemStatService, kEnableModule)), pw::Status::DeadlineExceeded());

  const auto received = peer_.received("EnableModule");
  // Six EnableModule calls in all, counting the three that got no answer.
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[0].fields, "name=A verbose_level=2 timer=30");
  // A call with an empty request records its fields as "name=".
  EXPECT_EQ(received[1].fields, "name=");
  EXPECT_EQ(lines()[0], "rpc EnableModule name=A verbose_level=2 timer=30");
}

TEST_F(RpcPeerTest, StreamsTheScriptedReportAfterAnsweringReport) {
  ASSERT_TRUE(peer_.RunCommand("report-clear"));
  // "-" gives a piece with no offset, and the escaped \n becomes a real newline in the report
  // text.
  ASSERT_TRUE(peer_.RunCommand("report-add - head\\nline"));
  ASSERT_TRUE(peer_.RunCommand("report-add 4 X"));
  EXPECT_EQ(std::get<1>(Call(kModemStatService, kReport)), pw::OkStatus());
  // Answering Report streams both scripted pieces to the sink; "report 9 now" then sends one more
  // with offset 9.
  ASSERT_TRUE(sink_.WaitFor(2));
  ASSERT_TRUE(peer_.RunCommand("report 9 now"));
  ASSERT_TRUE(sink_.WaitFor(3));
  std::vector<std::pair<std::optional<uint32_t>, std::string>> pieces;
  for (const std::string& message : sink_.messages()) {
    vems::modem_stat::ReportIndication indication;
    ASSERT_TRUE(indication.ParseFromString(message));
    pieces.emplace_back(indication.has_offset() ? std::optional(indication.offset()) : std::nullopt,
                        indication.report());
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<std::optional<uint32_t>, std::string>>{
                        {std::nullopt, "head\nline"}, {4, "X"}, {9, "now"}}));
}

TEST_F(RpcPeerTest, RefusesBadControlLines) {
  // Bad option values, an unknown method, answer for Check, a malformed count, a missing or
  // non-hex frame and an unknown command are all refused with a reason.
  for (const char* line : {"capability maybe", "capability error:OK", "answer NoSuchMethod OK",
                           "answer Check OK", "answer Report SOMETIMES", "answer Report silent x",
                           "report x text", "flush-add gps sometimes text", "sentlog high text",
                           "frame", "frame abc", "frame zz", "dance"}) {
    std::string error;
    EXPECT_FALSE(peer_.RunCommand(line, &error)) << line;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(RpcPeerTest, SendsARawFrameToTheDaemon) {
  // A RESPONSE for no pending call: the daemon's endpoint drops it; the peer reports the send.
  ASSERT_TRUE(peer_.RunCommand("frame 080110841d1d010000002502000000"));
  const auto sent = lines();
  // The peer logs the send as "rpc sent frame".
  EXPECT_NE(std::find(sent.begin(), sent.end(), "rpc sent frame"), sent.end());
}

}  // namespace
}  // namespace corvane::modem_sim
