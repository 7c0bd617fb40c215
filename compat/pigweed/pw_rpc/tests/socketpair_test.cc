#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/synchronous_call.h"
#include "pw_sync/binary_semaphore.h"
#include "socket_link.h"
#include "test.pb.h"
#include "test_service.h"

namespace pw::rpc::test {
namespace {

using namespace std::chrono_literals;
using chrono::SystemClock;

constexpr uint32_t kChannel = 132;
constexpr auto kLongWait = 10s;

ConstByteSpan Bytes(std::string_view text) { return as_bytes(span(text.data(), text.size())); }
std::string Text(ConstByteSpan bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.b().server().RegisterService(service_);
    link_.Start();
  }

  Client& client() { return link_.a().client(); }

  Status Call(uint32_t method, std::string_view request, std::string* response,
              Status* server_status, SystemClock::duration timeout = kLongWait) {
    return RawSynchronousCallFor(client(), kChannel, kServiceId, method, Bytes(request), timeout,
                                 [&](ConstByteSpan payload, Status status) {
                                   *response = Text(payload);
                                   *server_status = status;
                                 });
  }

  TestService service_;
  SocketPair link_;
};

TEST_F(SocketPairTest, UnaryRoundTripWithLargePayload) {
  std::string response;
  Status server_status = Status::Unknown();
  ASSERT_EQ(Call(kEcho, "hello", &response, &server_status), OkStatus());
  EXPECT_EQ(response, "hello");
  EXPECT_EQ(server_status, OkStatus());

  const std::string large(4100, 'x');
  ASSERT_EQ(Call(kEcho, large, &response, &server_status), OkStatus());
  EXPECT_EQ(response, large);
}

TEST_F(SocketPairTest, ServerStatusRpcErrorAndTimeoutAreTold) {
  struct Case {
    const char* name;
    uint32_t service;
    uint32_t method;
    Status result;
    Status server_status;
  };
  const Case cases[] = {
      {"server answers with an error status", kServiceId, kFail, OkStatus(),
       Status::PermissionDenied()},
      {"unknown method", kServiceId, 999, Status::NotFound(), Status::Unknown()},
      {"unknown service", 0x9999, kEcho, Status::NotFound(), Status::Unknown()},
      {"no answer", kServiceId, kHold, Status::DeadlineExceeded(), Status::Unknown()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status server_status = Status::Unknown();
    const std::byte code{PW_STATUS_PERMISSION_DENIED};
    const Status result =
        RawSynchronousCallFor(client(), kChannel, c.service, c.method, ConstByteSpan(&code, 1),
                              c.result.IsDeadlineExceeded() ? 50ms : kLongWait,
                              [&](ConstByteSpan, Status status) { server_status = status; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(server_status, c.server_status);
  }
}

TEST_F(SocketPairTest, UnknownChannelIsAnRpcError) {
  EXPECT_EQ(RawSynchronousCallFor(client(), 7, kServiceId, kEcho, {}, kLongWait),
            Status::Unavailable());
}

TEST_F(SocketPairTest, LateResponseAfterTimeOutIsDropped) {
  std::atomic<int> handled = 0;
  const Status result = RawSynchronousCallFor(client(), kChannel, kServiceId, kHold, {}, 20ms,
                                              [&](ConstByteSpan, Status) { ++handled; });
  EXPECT_EQ(result, Status::DeadlineExceeded());
  ASSERT_TRUE(service_.held_ready.try_acquire_for(kLongWait));

  // The server answers now; the caller's frame is gone and nothing may touch it.
  RawUnaryResponder late = service_.TakeHeld();
  EXPECT_EQ(late.Finish(Bytes("late")), OkStatus());

  // The link still works, and the echo is not confused with the late answer.
  std::string response;
  Status server_status;
  ASSERT_EQ(Call(kEcho, "next", &response, &server_status), OkStatus());
  EXPECT_EQ(response, "next");
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(SocketPairTest, ServerStreaming) {
  std::vector<int> received;
  sync::BinarySemaphore done;
  Status final_status = Status::Unknown();
  const std::byte count{5};
  RawClientReader reader = StartRawServerStreamingCall(
      client(), kChannel, kServiceId, kCount, ConstByteSpan(&count, 1),
      [&](ConstByteSpan message) { received.push_back(static_cast<int>(message[0])); },
      [&](Status status) {
        final_status = status;
        done.release();
      });
  ASSERT_TRUE(done.try_acquire_for(kLongWait));
  EXPECT_EQ(final_status, OkStatus());
  EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(reader.active());
}

TEST_F(SocketPairTest, ClientStreaming) {
  sync::BinarySemaphore done;
  int total = -1;
  Status final_status = Status::Unknown();
  RawClientWriter writer = StartRawClientStreamingCall(
      client(), kChannel, kServiceId, kSum, [&](ConstByteSpan response, Status status) {
        total = response.empty() ? -1 : static_cast<int>(response[0]);
        final_status = status;
        done.release();
      });
  const std::byte values[] = {std::byte{1}, std::byte{2}, std::byte{3}};
  ASSERT_EQ(writer.Write(ConstByteSpan(values, 2)), OkStatus());
  ASSERT_EQ(writer.Write(ConstByteSpan(values + 2, 1)), OkStatus());
  ASSERT_EQ(writer.RequestCompletion(), OkStatus());
  EXPECT_EQ(writer.Write(ConstByteSpan(values, 1)), Status::FailedPrecondition());
  ASSERT_TRUE(done.try_acquire_for(kLongWait));
  EXPECT_EQ(total, 6);
  EXPECT_EQ(final_status, OkStatus());
}

TEST_F(SocketPairTest, ClientStreamingFinishedByTheServerFromItsCallback) {
  sync::BinarySemaphore done;
  Status final_status = Status::Unknown();
  RawClientWriter writer = StartRawClientStreamingCall(client(), kChannel, kServiceId, kSum,
                                                       [&](ConstByteSpan, Status status) {
                                                         final_status = status;
                                                         done.release();
                                                       });
  const std::byte stop{0xFF};
  ASSERT_EQ(writer.Write(ConstByteSpan(&stop, 1)), OkStatus());
  ASSERT_TRUE(done.try_acquire_for(kLongWait));
  EXPECT_EQ(final_status, Status::Aborted());
  EXPECT_FALSE(writer.active());
}

TEST_F(SocketPairTest, BidirectionalStreaming) {
  std::vector<std::string> echoed;
  sync::BinarySemaphore got_one;
  sync::BinarySemaphore done;
  RawClientReaderWriter call = StartRawBidirectionalStreamingCall(
      client(), kChannel, kServiceId, kChat,
      [&](ConstByteSpan message) {
        echoed.push_back(Text(message));
        got_one.release();
      },
      [&](Status) { done.release(); });
  ASSERT_EQ(call.Write(Bytes("a")), OkStatus());
  ASSERT_TRUE(got_one.try_acquire_for(kLongWait));
  ASSERT_EQ(call.Write(Bytes("b")), OkStatus());
  ASSERT_TRUE(got_one.try_acquire_for(kLongWait));
  ASSERT_EQ(call.RequestCompletion(), OkStatus());
  ASSERT_TRUE(done.try_acquire_for(kLongWait));
  EXPECT_EQ(echoed, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SocketPairTest, ConcurrentSynchronousCallsFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 40;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string request = std::to_string(t) + ":" + std::to_string(i);
        std::string response;
        Status server_status;
        if (Call(kEcho, request, &response, &server_status) != OkStatus() || response != request) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SocketPairTest, PwpbSynchronousCalls) {
  auto ok = PwpbSynchronousCallFor<AddResponse>(client(), kChannel, kServiceId, kAdd,
                                                AddRequest{2, 3}, kLongWait);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.response().sum, 5);
  EXPECT_EQ(ok.response().note, "ok");

  auto server_error = PwpbSynchronousCallFor<AddResponse>(client(), kChannel, kServiceId, kAdd,
                                                          AddRequest{-1, 3}, kLongWait);
  EXPECT_TRUE(server_error.is_server_response());
  EXPECT_TRUE(server_error.is_server_error());
  EXPECT_EQ(server_error.status(), Status::OutOfRange());
  EXPECT_EQ(server_error.response().sum, 2);

  auto undecodable = PwpbSynchronousCallFor<AddResponse>(client(), kChannel, kServiceId, kGarbage,
                                                         AddRequest{}, kLongWait);
  EXPECT_TRUE(undecodable.is_rpc_error());
  EXPECT_EQ(undecodable.status(), Status::DataLoss());

  auto timeout = PwpbSynchronousCallFor<AddResponse>(client(), kChannel, kServiceId, kHold,
                                                     AddRequest{}, 20ms);
  EXPECT_TRUE(timeout.is_timeout());
  EXPECT_EQ(timeout.status(), Status::DeadlineExceeded());

  auto later = PwpbSynchronousCallFor<AddResponse>(client(), kChannel, kServiceId, kAddLater,
                                                   AddRequest{40, 2}, kLongWait);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.response().sum, 42);
}

TEST_F(SocketPairTest, PwpbRequestThatDoesNotDecodeIsDataLoss) {
  const std::array<std::byte, 1> bad = {std::byte{0x08}};
  EXPECT_EQ(RawSynchronousCallFor(client(), kChannel, kServiceId, kAdd, bad, kLongWait),
            Status::DataLoss());
}

// The echo method sends the request back, so the request is the response.
TEST_F(SocketPairTest, NanopbSynchronousCalls) {
  corvane_test_NanoResponse sent = corvane_test_NanoResponse_init_zero;
  sent.result = 7;
  sent.entries_count = 2;
  std::strcpy(sent.entries[0].name, "first");
  std::strcpy(sent.entries[1].name, "second");
  auto result = NanopbSynchronousCallFor<corvane_test_NanoResponse>(
      client(), kChannel, kServiceId, kEcho, sent, corvane_test_NanoResponse_fields,
      corvane_test_NanoResponse_fields, kLongWait);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response().result, 7u);
  ASSERT_EQ(result.response().entries_count, 2);
  EXPECT_STREQ(result.response().entries[1].name, "second");

  // Three entries do not fit the response's static array: an RPC error, DATA_LOSS.
  corvane_test_NanoWide wide = corvane_test_NanoWide_init_zero;
  wide.entries_count = 3;
  auto too_many = NanopbSynchronousCallFor<corvane_test_NanoResponse>(
      client(), kChannel, kServiceId, kEcho, wide, corvane_test_NanoWide_fields,
      corvane_test_NanoResponse_fields, kLongWait);
  EXPECT_TRUE(too_many.is_rpc_error());
  EXPECT_EQ(too_many.status(), Status::DataLoss());

  auto server_error = NanopbSynchronousCallFor<corvane_test_NanoResponse>(
      client(), kChannel, kServiceId, kFail, sent, corvane_test_NanoResponse_fields,
      corvane_test_NanoResponse_fields, kLongWait);
  EXPECT_TRUE(server_error.is_server_error());
}

}  // namespace
}  // namespace pw::rpc::test
