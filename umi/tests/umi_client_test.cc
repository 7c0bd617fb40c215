#include "corvane_platform/umi/umi_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_testing/log_capture.h"
#include "umi_test_support.h"

namespace {

using namespace std::chrono_literals;
using umi_testing::Frame;

// Answers exactly one connection: records the request, then sends `reply` (raw bytes) or closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string path, std::optional<std::string> reply)
      : path_(std::move(path)) {
    fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const corvane::UnixSocketPath address(path_);
    address.Unlink();
    bound_ = address.Bind(fd_) == 0 && listen(fd_, 1) == 0;
    thread_ = std::thread([this, reply] {
      android::base::unique_fd client(accept(fd_, nullptr, nullptr));
      if (!client.ok()) return;
      pw::Result<std::vector<char>> body = ReceiveLengthAndData(client, 5);
      if (body.ok()) {
        request_.emplace();
        request_->ParseFromArray(body->data(), static_cast<int>(body->size()));
      }
      if (reply) send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
    });
  }
  ~OneShotServer() { Join(); }
  // Ends the server thread (at once when no client came).
  void Join() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  // Valid after Join.
  const std::optional<umi_message_proto::UmiMessageRequest>& request() const { return request_; }

 private:
  std::string path_;
  android::base::unique_fd fd_;
  bool bound_ = false;
  std::optional<umi_message_proto::UmiMessageRequest> request_;
  std::thread thread_;
};

std::string ResponseFrame(int result, std::vector<std::string> lines = {}) {
  umi_message_proto::UmiMessageResponse response;
  response.set_result(static_cast<umi_message_proto::UmiMessageResult>(result));
  for (const std::string& line : lines) response.add_data(line);
  return Frame(response.SerializeAsString());
}

umi_message_proto::UmiMessageRequest Request(std::string command, uint64_t timeout = 10) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(command);
  request.set_action("");
  request.set_parameter("");
  request.set_timeout_seconds(timeout);
  return request;
}

class UmiClientTest : public ::testing::Test {
 protected:
  std::string Path() const { return root_.Path("/umi_socket"); }

  // Runs the client against a one-shot server; returns its result and what it printed.
  std::pair<bool, std::string> Run(const umi_message_proto::UmiMessageRequest& request,
                                   std::optional<std::string> reply, bool quiet,
                                   unsigned long timeout = 10) {
    server_.emplace(Path(), std::move(reply));
    EXPECT_TRUE(server_->bound());
    ::testing::internal::CaptureStdout();
    const bool ok = SendUmiCommand(request, Path(), timeout, quiet);
    return {ok, ::testing::internal::GetCapturedStdout()};
  }

  corvane::testing::TempRoot root_;
  norrel_modem::corvane_platform_core::testing::LogCapture log_;
  std::optional<OneShotServer> server_;
};

TEST_F(UmiClientTest, ResultsMapToStatusAndOutput) {
  struct Case {
    int result;
    std::vector<std::string> lines;  // in the answer
    bool ok;
    std::string output;  // with quiet set
    const char* status;
  };
  const std::vector<std::string> two = {"line 1", "line 2"};
  const Case cases[] = {
      {0, two, true, "line 1\nline 2\n", "OK"},
      {1, two, false, "", "UNIMPLEMENTED"},
      {2, two, false, "", "INVALID_ARGUMENT"},
      {3, two, false, "", "DEADLINE_EXCEEDED"},
      {4, {}, true, "AT command requires Selinux to be set to permissive mode.\n", "OK"},
      // The server's refusal of the peer: its line, and a failure, never the AT gate's text.
      {4, {"refused"}, false, "refused\n", "PERMISSION_DENIED"},
      {99, two, false, "", "INVALID_ARGUMENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    auto [ok, output] = Run(Request("state"), ResponseFrame(c.result, c.lines), true);
    server_.reset();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(output, c.output);

    std::tie(ok, output) = Run(Request("state"), ResponseFrame(c.result, c.lines), false);
    server_.reset();
    EXPECT_EQ(output,
              "[trisk] Command: state\n[trisk] Action: \n[trisk] Parameter: \n"
              "[trisk] Timeout: 10\n" +
                  c.output + "[trisk] Result Status: " + c.status + "\n");
  }
}

TEST_F(UmiClientTest, EmptyCommandNeitherConnectsNorPrints) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SendUmiCommand(Request(""), Path(), 10, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log_.Has(android::base::ERROR, "UMI command is empty"));
}

TEST_F(UmiClientTest, RequestCarriesEveryFieldAndTheDefaultedTimeout) {
  umi_message_proto::UmiMessageRequest request = Request("atcmd", 0);
  request.set_action("set");
  request.set_parameter("AT+CGMR");
  auto [ok, output] = Run(request, ResponseFrame(0), false, 0);
  EXPECT_TRUE(ok);
  EXPECT_NE(output.find("[trisk] Timeout: 10\n"), std::string::npos);
  server_->Join();
  ASSERT_TRUE(server_->request().has_value());
  const umi_message_proto::UmiMessageRequest& sent = *server_->request();
  EXPECT_EQ(sent.command(), "atcmd");
  EXPECT_EQ(sent.action(), "set");
  EXPECT_EQ(sent.parameter(), "AT+CGMR");
  EXPECT_EQ(sent.timeout_seconds(), 10u);
}

TEST_F(UmiClientTest, NoDaemonIsUnavailable) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SendUmiCommand(Request("state"), Path(), 10, false));
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("[trisk] Result Status: UNAVAILABLE\n"), std::string::npos);
  EXPECT_TRUE(log_.AnyContains("Connect to socket fail!"));
}

TEST_F(UmiClientTest, DaemonClosingWithoutReplyIsDataLoss) {
  auto [ok, output] = Run(Request("state"), std::nullopt, false);
  EXPECT_FALSE(ok);
  EXPECT_NE(output.find("[trisk] Result Status: DATA_LOSS\n"), std::string::npos);
}

TEST_F(UmiClientTest, UnparseableReplyIsDataLoss) {
  auto [ok, output] = Run(Request("state"), Frame("\x0f\xff"), false);
  EXPECT_FALSE(ok);
  EXPECT_NE(output.find("[trisk] Result Status: DATA_LOSS\n"), std::string::npos);
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to parse response from buffer"));
}

// A listening socket that accepts nothing until told; its backlog is filled up by connections
// the test holds, so a connect to it waits.
class FullBacklog {
 public:
  explicit FullBacklog(const std::string& path) {
    listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const corvane::UnixSocketPath address(path);
    address.Unlink();
    EXPECT_EQ(address.Bind(listener_), 0);
    EXPECT_EQ(listen(listener_, 0), 0);
    for (int i = 0; i < 64; ++i) {
      android::base::unique_fd filler(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (address.Connect(filler) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        break;
      }
      fillers_.push_back(std::move(filler));
    }
    EXPECT_FALSE(fillers_.empty());
  }
  // Accepts the filling connections, then the next one, which gets `reply` to its request.
  void Drain(const std::string& reply) {
    for (size_t i = 0; i < fillers_.size(); ++i) {
      android::base::unique_fd(accept(listener_, nullptr, nullptr));
    }
    android::base::unique_fd client(accept(listener_, nullptr, nullptr));
    ASSERT_TRUE(ReceiveLengthAndData(client, 5).ok());
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

 private:
  android::base::unique_fd listener_;
  std::vector<android::base::unique_fd> fillers_;
};

// Connect and send each wait at most the client's limit: a server that never accepts (its backlog
// full) or never reads ends DEADLINE_EXCEEDED; a path nobody listens on fails at once.
TEST_F(UmiClientTest, ConnectAndSendWaitAtMostTheLimit) {
  enum class Server { kBacklogFull, kNeverReads, kNone };
  struct Case {
    const char* what;
    Server server;
    size_t parameter_size;
    pw::Status status;
    const char* line;
  };
  const Case cases[] = {
      {"backlog full", Server::kBacklogFull, 0, pw::Status::DeadlineExceeded(),
       "Connect to socket timed out"},
      {"never reads", Server::kNeverReads, 250000, pw::Status::DeadlineExceeded(),
       "Timeout sending data to socket"},
      {"nobody listens", Server::kNone, 0, pw::Status::Unavailable(), "Connect to socket fail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FullBacklog> full;
    android::base::unique_fd listener;
    android::base::unique_fd accepted;
    if (c.server == Server::kBacklogFull) full.emplace(Path());
    if (c.server == Server::kNeverReads) {
      listener.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      corvane::UnixSocketPath address(Path());
      address.Unlink();
      ASSERT_EQ(address.Bind(listener), 0);
      ASSERT_EQ(listen(listener, 5), 0);
    }
    std::thread acceptor([&] {
      if (listener.ok()) accepted.reset(accept(listener, nullptr, nullptr));
    });
    umi_message_proto::UmiMessageRequest request = Request("state");
    request.set_parameter(std::string(c.parameter_size, 'p'));
    UmiMessage message(request);
    EXPECT_EQ(umi_internal::SendDataToMainThread(message, Path(), 100ms, 10), c.status);
    EXPECT_TRUE(log_.AnyContains(c.line));
    acceptor.join();
    unlink(Path().c_str());
  }
}

// Without a limit the connect waits as long as the backlog stays full, and goes through once the
// server accepts again.
TEST_F(UmiClientTest, NoLimitWaitsForTheServerToAccept) {
  FullBacklog full(Path());
  std::thread server([&] {
    std::this_thread::sleep_for(200ms);  // the client is to find the backlog full first
    full.Drain(ResponseFrame(0, {"served"}));
  });
  UmiMessage message(Request("state"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(umi_internal::SendDataToMainThread(message, Path(), 0ms, 10), pw::OkStatus());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "served\n");
  server.join();
}

}  // namespace
