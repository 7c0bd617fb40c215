#include "corvane_platform/umi/umi_socket_utils.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvane_testing/log_capture.h"

namespace {

using namespace std::chrono_literals;

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    reader_.reset(fds[0]);
    writer_.reset(fds[1]);
  }
  void TearDown() override {
    CloseWriter();
    CloseReader();
  }
  int reader() const { return reader_.get(); }
  int writer() const { return writer_.get(); }
  void CloseWriter() { writer_.reset(); }
  void CloseReader() { reader_.reset(); }
  void WriteRaw(const void* data, size_t size) {
    ASSERT_EQ(write(writer(), data, size), static_cast<ssize_t>(size));
  }
  void WriteLength(uint64_t length) { WriteRaw(&length, sizeof(length)); }

  norrel_modem::corvane_platform_core::testing::LogCapture log_;

 private:
  android::base::unique_fd reader_;
  android::base::unique_fd writer_;
};

TEST_F(FramingTest, BodiesUpToTheLimitRoundTrip) {
  for (size_t size : {size_t{1}, size_t{17}, size_t{kUmiMaxBodyLength}}) {
    SCOPED_TRACE(size);
    std::vector<char> body(size);
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7);
    // The limit does not fit in the socket buffer: the sender blocks until the receiver reads.
    auto sent = std::async(std::launch::async,
                           [&] { return SendLengthAndData(writer(), body.data(), body.size()); });
    pw::Result<std::vector<char>> received = ReceiveLengthAndData(reader(), 5);
    ASSERT_TRUE(sent.get().ok());
    ASSERT_TRUE(received.ok()) << received.status().str();
    EXPECT_EQ(*received, body);
  }
}

TEST_F(FramingTest, ZeroLengthBodyIsReturnedWithoutWaiting) {
  ASSERT_TRUE(SendLengthAndData(writer(), nullptr, 0).ok());
  // The peer stays connected and sends nothing more; a receive of the empty body with no time-out
  // would never return.
  auto received = std::async(
      std::launch::async, [&] { return umi_internal::ReceiveLengthAndData(reader(), 0us, 0us); });
  if (received.wait_for(5s) != std::future_status::ready) {
    CloseWriter();
    FAIL() << "an empty body was waited for";
  }
  pw::Result<std::vector<char>> body = received.get();
  ASSERT_TRUE(body.ok());
  EXPECT_TRUE(body->empty());
}

TEST_F(FramingTest, EmptyFrameIsTheLengthAlone) {
  ASSERT_TRUE(SendLengthAndData(writer(), nullptr, 0).ok());
  CloseWriter();
  char bytes[16];
  EXPECT_EQ(read(reader(), bytes, sizeof(bytes)), 8);
}

TEST_F(FramingTest, LengthOverTheLimitIsRefusedAndTheBodyLeftUnread) {
  WriteLength(kUmiMaxBodyLength + 1);
  WriteRaw("X", 1);
  pw::Result<std::vector<char>> received = ReceiveLengthAndData(reader(), 5);
  EXPECT_EQ(received.status(), pw::Status::DataLoss());
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Data length(262145) is over the limit: 262144"));
  char next = 0;
  ASSERT_EQ(read(reader(), &next, 1), 1);
  EXPECT_EQ(next, 'X');
}

TEST_F(FramingTest, ShortLengthFromAClosingPeerIsDataLoss) {
  WriteRaw("abc", 3);
  CloseWriter();
  EXPECT_EQ(ReceiveLengthAndData(reader(), 5).status(), pw::Status::DataLoss());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "Failed to receive all data, expected size: 8, actual size: 3"));
}

TEST_F(FramingTest, SilentPeerTimesOut) {
  struct Case {
    const char* name;
    bool send_length;
    size_t body_bytes;
    pw::Status expected;
    const char* log_line;
  };
  const Case cases[] = {
      {"no length", false, 0, pw::Status::DeadlineExceeded(), "Timeout receiving data from socket"},
      {"no body", true, 0, pw::Status::DeadlineExceeded(), "Timeout receiving data from socket"},
      {"part of the body", true, 5, pw::Status::DataLoss(),
       "Failed to receive all data, expected size: 10, actual size: 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const android::base::unique_fd read_end(pair[0]);
    const android::base::unique_fd write_end(pair[1]);
    if (c.send_length) {
      const uint64_t length = 10;
      ASSERT_EQ(write(write_end, &length, sizeof(length)), 8);
    }
    if (c.body_bytes > 0) {
      ASSERT_EQ(write(write_end, "12345", c.body_bytes), 5);
    }
    log_.Clear();
    pw::Result<std::vector<char>> received =
        umi_internal::ReceiveLengthAndData(read_end, 50ms, 50ms);
    EXPECT_EQ(received.status(), c.expected);
    EXPECT_TRUE(log_.Has(android::base::ERROR, c.log_line));
  }
}

// A peer that sends a byte now and then, each well within the time-out, still has only the
// time-out for the whole length, and for the whole body.
TEST_F(FramingTest, TricklingPeerCannotStretchTheTimeout) {
  struct Case {
    const char* name;
    size_t at_once;  // bytes of the frame sent before the trickle
    std::chrono::microseconds length_timeout;
    std::chrono::microseconds body_timeout;
    const char* log_line;
  };
  const Case cases[] = {
      {"length", 0, 300ms, 5s, "Failed to receive all data, expected size: 8, actual size: "},
      {"body", 8, 5s, 300ms, "Failed to receive all data, expected size: 32, actual size: "},
  };
  uint64_t length = 32;
  std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
  frame.append(32, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    android::base::unique_fd read_end(pair[0]);
    const android::base::unique_fd write_end(pair[1]);
    ASSERT_EQ(write(write_end, frame.data(), c.at_once), static_cast<ssize_t>(c.at_once));
    // A byte every 50 ms until the receiver gives up (the whole frame would take 2 s).
    std::thread trickle([&] {
      for (size_t at = c.at_once; at < frame.size(); ++at) {
        if (send(write_end, frame.data() + at, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(50ms);
      }
    });
    log_.Clear();
    pw::Result<std::vector<char>> received =
        umi_internal::ReceiveLengthAndData(read_end, c.length_timeout, c.body_timeout);
    read_end.reset();
    trickle.join();
    EXPECT_EQ(received.status(), pw::Status::DataLoss());
    EXPECT_TRUE(log_.AnyContains(c.log_line));
  }
}

// Bytes already queued are taken without waiting; the rest of a frame is still waited for.
TEST_F(FramingTest, FrameArrivingInPiecesIsWhole) {
  WriteLength(6);
  WriteRaw("abc", 3);
  auto received = std::async(std::launch::async,
                             [&] { return umi_internal::ReceiveLengthAndData(reader(), 2s, 2s); });
  EXPECT_EQ(received.wait_for(100ms), std::future_status::timeout);
  WriteRaw("def", 3);
  pw::Result<std::vector<char>> body = received.get();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(std::string(body->begin(), body->end()), "abcdef");
}

TEST_F(FramingTest, NotASocketCannotTakeATimeout) {
  android::base::unique_fd read_end, write_end;
  ASSERT_TRUE(android::base::Pipe(&read_end, &write_end, 0));
  const uint64_t length = 1;
  ASSERT_EQ(write(write_end, &length, sizeof(length)), 8);
  EXPECT_EQ(ReceiveLengthAndData(read_end, 1).status(), pw::Status::Internal());
  EXPECT_TRUE(log_.AnyContains("Failed to set socket timeout"));
}

TEST_F(FramingTest, BodyHasOneSecondWhateverTheCallersTimeout) {
  WriteLength(4);
  const auto start = std::chrono::steady_clock::now();
  // A length time-out of 0 waits without limit; the body still has only its second.
  EXPECT_EQ(ReceiveLengthAndData(reader(), 0).status(), pw::Status::DeadlineExceeded());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(FramingTest, ZeroTimeoutWaitsForALateLength) {
  auto received = std::async(std::launch::async, [&] { return ReceiveLengthAndData(reader(), 0); });
  EXPECT_EQ(received.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(SendLengthAndData(writer(), "hi", 2).ok());
  pw::Result<std::vector<char>> body = received.get();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(std::string(body->begin(), body->end()), "hi");
}

TEST_F(FramingTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  CloseReader();
  // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test process.
  EXPECT_EQ(SendLengthAndData(writer(), "data", 4), pw::Status::Unknown());
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to send data to socket"));
}

}  // namespace
