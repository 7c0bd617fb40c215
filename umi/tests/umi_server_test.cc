#include "corvane_platform/umi/umi_server.h"

#include <android-base/logging.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_root.h"
#include "corvane/thread_start.h"
#include "corvane/unix_socket_path.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "umi_test_support.h"

namespace {

using namespace std::chrono_literals;
using umi_message_proto::UmiMessageResponse;
using umi_testing::Exchange;
using umi_testing::Frame;
using umi_testing::RequestBytes;

constexpr UmiServerAddr kAddress{"/data/vendor/radio/corvane_platform_socket", "/vendor/lib64",
                                 "libtrisk_mti"};
constexpr const char* kLibraryDir = "/vendor/lib64";

std::vector<std::string> Lines(const UmiMessageResponse& response) {
  return {response.data().begin(), response.data().end()};
}

UmiCommandHandler Answer(pw::Result<std::vector<std::string>> result) {
  return [result](const std::string&, unsigned long) { return result; };
}

class UmiServerTest : public ::testing::Test {
 public:
  void SetUp() override {
    hook_.umi_command_map = &map_;
    // Handlers are all in place before a server thread starts.
    map_.insert_or_assign(UmiCommandKey{"ping", ""}, Answer(std::vector<std::string>{"pong"}));
    hook_.rpc_channel_id = 132;
    options_.socket_retry_interval = 20ms;
    options_.is_user_build = [this] { return user_build_.load(); };
  }

  void TearDown() override { StopServer(); }

  void StartServer(bool make_socket_dir = true) {
    if (make_socket_dir) root_.MakeDirs("/data/vendor/radio");
    server_ = std::make_unique<UmiServer>(
        map_, kAddress, receive_timeout_,
        [this](void* handle) {
          EXPECT_NE(handle, nullptr);
          ++vendor_init_calls_;
          return pw::OkStatus();
        },
        hook_, options_);
    thread_ = std::thread([this] { server_->StartServer(); });
    if (make_socket_dir) {
      ASSERT_TRUE(umi_testing::WaitUntilListening(SocketPath()));
    }
  }

  void StopServer() {
    if (!server_) return;
    server_->Stop();
    thread_.join();
    server_.reset();
  }

  std::string SocketPath() const { return root_.Path(kAddress.socket_path); }

  pw::Result<UmiMessageResponse> Send(std::string command, std::string action = "",
                                      std::string parameter = "", uint64_t timeout = 10) {
    return Exchange(SocketPath(), Frame(RequestBytes(command, action, parameter, timeout)));
  }

  void ExpectServing() {
    pw::Result<UmiMessageResponse> response = Send("ping");
    ASSERT_TRUE(response.ok()) << response.status().str();
    EXPECT_EQ(Lines(*response), std::vector<std::string>{"pong"});
  }

  // Copies a built library into the root's library directory under `name`.
  std::string InstallLibrary(const char* source, const std::string& name, mode_t mode = 0644) {
    root_.MakeDirs(kLibraryDir);
    const std::string target = root_.Path(std::string(kLibraryDir) + "/" + name);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(chmod(target.c_str(), mode), 0);
    return target;
  }

  corvane::testing::TempRoot root_;
  norrel_modem::corvane_platform_core::testing::LogCapture log_;
  UmiCommandMap map_;
  UmiExternalHookCore hook_{};
  unsigned long receive_timeout_ = 1;
  UmiServerOptions options_;
  std::atomic<bool> user_build_{false};
  std::atomic<int> vendor_init_calls_{0};
  std::unique_ptr<UmiServer> server_;
  std::thread thread_;
};

TEST_F(UmiServerTest, HandlerStatusesMapToResults) {
  struct Case {
    std::string command;
    pw::Result<std::vector<std::string>> result;
    umi_message_proto::UmiMessageResult expected;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ok", std::vector<std::string>{"one", "two"}, umi_message_proto::SUCCESS, {"one", "two"}},
      {"ok_empty", std::vector<std::string>{}, umi_message_proto::SUCCESS, {}},
      {"deadline", pw::Status::DeadlineExceeded(), umi_message_proto::TIMEOUT, {}},
      {"not_found", pw::Status::NotFound(), umi_message_proto::INVALID_MESSAGE_TYPE, {}},
      {"denied", pw::Status::PermissionDenied(), umi_message_proto::DENIED, {}},
      {"internal", pw::Status::Internal(), umi_message_proto::INTERNAL_ERROR, {}},
      {"unavailable", pw::Status::Unavailable(), umi_message_proto::INTERNAL_ERROR, {}},
  };
  for (const Case& c : cases) map_.insert_or_assign(UmiCommandKey{c.command, ""}, Answer(c.result));
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    pw::Result<UmiMessageResponse> response = Send(c.command);
    ASSERT_TRUE(response.ok()) << response.status().str();
    EXPECT_EQ(response->result(), c.expected);
    EXPECT_EQ(Lines(*response), c.lines);
  }
}

TEST_F(UmiServerTest, UnknownAndEmptyCommands) {
  StartServer();
  pw::Result<UmiMessageResponse> unknown = Send("state", "query");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->result(), umi_message_proto::INVALID_MESSAGE_TYPE);
  EXPECT_TRUE(
      log_.Has(android::base::ERROR, "Command handler not found for command: state action: query"));

  // A zero-length body is an all-default request: its empty command is an internal error.
  pw::Result<UmiMessageResponse> empty = Exchange(SocketPath(), Frame(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->result(), umi_message_proto::INTERNAL_ERROR);
  EXPECT_EQ(empty->data_size(), 0);
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Command is empty!"));
}

// A command is outside text: a newline in it cannot start a log line of its own.
TEST_F(UmiServerTest, CommandTextCannotForgeLogLines) {
  StartServer();
  pw::Result<UmiMessageResponse> forged =
      Send("x\n12-14 00:00:00.000  1  1 E trisk: forged", "a\rb\x01");
  ASSERT_TRUE(forged.ok());
  EXPECT_EQ(forged->result(), umi_message_proto::INVALID_MESSAGE_TYPE);
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "Command handler not found for command: "
                       "x\\n12-14 00:00:00.000  1  1 E trisk: forged action: a\\rb\\x01"));
  for (const std::string& line : log_.messages()) {
    EXPECT_EQ(line.find_first_of("\n\r\x01"), std::string::npos) << line;
  }
}

TEST_F(UmiServerTest, HandlerGetsParameterAndDefaultedTimeout) {
  map_.insert_or_assign(UmiCommandKey{"echo", "args"},
                        [](const std::string& parameter,
                           unsigned long timeout) -> pw::Result<std::vector<std::string>> {
                          return std::vector<std::string>{parameter, std::to_string(timeout)};
                        });
  StartServer();
  pw::Result<UmiMessageResponse> response = Send("echo", "args", "a b", 0);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(Lines(*response), (std::vector<std::string>{"a b", "10"}));
}

TEST_F(UmiServerTest, SocketModeIsIndependentOfTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = umask(mask);
    StartServer();
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    StopServer();
  }
}

TEST_F(UmiServerTest, LeftoverFileAtTheSocketPathIsReplaced) {
  root_.WriteFile(kAddress.socket_path, "stale");
  StartServer();
  ExpectServing();
}

TEST_F(UmiServerTest, SocketSetUpIsRetriedUntilItWorks) {
  // No directory for the socket yet: bind fails and the server retries.
  StartServer(/*make_socket_dir=*/false);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!log_.AnyContains("Failed to start UMI socket, retry_count: 2") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(log_.AnyContains("Bind server socket fail, errno = "));
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to start UMI socket, retry_count: 1"));
  root_.MakeDirs("/data/vendor/radio");
  ASSERT_TRUE(umi_testing::WaitUntilListening(SocketPath()));
  ExpectServing();
}

TEST_F(UmiServerTest, BadInputIsDroppedAndTheServerKeepsServing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_write_side;  // the client shuts its sending side after the bytes
  };
  const uint64_t over_limit = kUmiMaxBodyLength + 1;
  const std::vector<Case> cases = {
      {"over the limit", std::string(reinterpret_cast<const char*>(&over_limit), 8) + "abc", false},
      {"limit-sized garbage", Frame(std::string(kUmiMaxBodyLength, '\xff')), false},
      {"garbage body", Frame("\x0f\xff\xff"), false},
      {"short length", "abc", true},
      {"short body", std::string("\x10\0\0\0\0\0\0\0", 8) + "abc", true},
      {"silent client", "", false},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android::base::unique_fd fd(umi_testing::Connect(SocketPath()));
    ASSERT_GE(fd.get(), 0);
    if (!c.bytes.empty()) {
      ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.bytes.size()));
    }
    if (c.close_write_side) shutdown(fd, SHUT_WR);
    // No reply: the server closes the connection (the silent client after its receive time-out);
    // with request bytes left unread the close reaches the client as a reset.
    char byte;
    EXPECT_LE(read(fd, &byte, 1), 0);
    fd.reset();
    ExpectServing();
  }
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to recv socket message: DATA_LOSS"));
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to recv socket message: DEADLINE_EXCEEDED"));
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to parse socket message"));
}

// A client that sends its request a byte at a time holds its thread only until the deadline of
// what it sends: the whole length within the receive time-out, the whole body within its own,
// however the bytes trickle in. With every thread held by such clients, a normal request waits
// and is served once they are closed.
TEST_F(UmiServerTest, SlowDripRequestsAreClosedAtTheirDeadline) {
  options_.max_connection_threads = 2;
  options_.body_timeout = 200ms;
  StartServer();  // the length's time-out is 1 s
  const std::string frame = Frame(RequestBytes("ping"));
  std::vector<std::future<size_t>> drippers;
  std::vector<std::promise<void>> connected(2);
  for (size_t at_once : {size_t{0}, size_t{8}}) {  // the length dripped, or the body
    drippers.push_back(std::async(std::launch::async, [&, at_once, index = drippers.size()] {
      android::base::unique_fd fd(umi_testing::Connect(SocketPath()));
      connected[index].set_value();
      size_t sent = 0;
      if (at_once > 0 && send(fd, frame.data(), at_once, MSG_NOSIGNAL) > 0) sent = at_once;
      // A byte every 150 ms, below either time-out, until the server closes the connection.
      while (sent < frame.size()) {
        pollfd closed{fd.get(), POLLIN, 0};
        if (poll(&closed, 1, 150) != 0) break;
        if (send(fd, frame.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
      }
      return sent;
    }));
  }
  for (std::promise<void>& c : connected) c.get_future().wait();
  ExpectServing();
  for (auto& dripper : drippers) EXPECT_LT(dripper.get(), frame.size());
  EXPECT_GE(log_.Count("Failed to recv socket message: DATA_LOSS"), 2);
}

// A client that never reads its answer holds its thread only until the reply's deadline.
TEST_F(UmiServerTest, ClientThatNeverReadsTheReplyGivesItsThreadBack) {
  map_.insert_or_assign(UmiCommandKey{"big", ""},
                        Answer(std::vector<std::string>(100, std::string(10000, 'x'))));
  options_.max_connection_threads = 1;
  options_.reply_timeout = 100ms;
  StartServer();
  android::base::unique_fd fd(umi_testing::Connect(SocketPath()));
  const std::string frame = Frame(RequestBytes("big"));
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  ExpectServing();
  EXPECT_TRUE(log_.AnyContains("Timeout sending data to socket"));
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Failed to send socket message!"));
}

TEST_F(UmiServerTest, ClientThatLeavesBeforeTheReplyDoesNotStopTheServer) {
  std::promise<void> started;
  std::promise<void> client_gone;
  std::shared_future<void> gone = client_gone.get_future().share();
  map_.insert_or_assign(
      UmiCommandKey{"slow", ""},
      [&started, gone](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
        started.set_value();
        gone.wait();
        return std::vector<std::string>(100, std::string(1000, 'x'));
      });
  StartServer();
  android::base::unique_fd fd(umi_testing::Connect(SocketPath()));
  ASSERT_GE(fd.get(), 0);
  const std::string frame = Frame(RequestBytes("slow"));
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  started.get_future().wait();
  fd.reset();
  client_gone.set_value();
  // The probe before the reply finds the peer gone (without SIGPIPE ending the process): nothing
  // is sent, and the server goes on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!log_.AnyContains("Socket is invalid!") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(log_.AnyContains("Socket is invalid!"));
  EXPECT_FALSE(log_.AnyContains("Failed to send socket message!"));
  ExpectServing();
}

// A handler that waits sees its client hang up and ends, so clients that gave up leave no
// thread behind: with every thread taken by them, the next client is still served at once.
TEST_F(UmiServerTest, WaitingHandlersEndWhenTheirClientsHangUp) {
  constexpr int kBound = 4;
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  int inside = 0, ended = 0;
  map_.insert_or_assign(
      UmiCommandKey{"wait", ""},
      [&](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
        {
          std::lock_guard lock(mutex);
          ++inside;
          changed.notify_all();
        }
        // Bounded, so that a hang-up never seen fails the test instead of holding its teardown.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!UmiClientHungUp() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex);
        ++ended;
        changed.notify_all();
        return pw::Status::Cancelled();
      });
  options_.max_connection_threads = kBound;
  StartServer();
  EXPECT_FALSE(UmiClientHungUp());  // off a connection
  std::vector<android::base::unique_fd> clients;
  const std::string frame = Frame(RequestBytes("wait", "", "", 1000000));
  for (int i = 0; i < kBound; ++i) {
    clients.emplace_back(umi_testing::Connect(SocketPath()));
    ASSERT_GE(clients.back().get(), 0);
    ASSERT_EQ(send(clients.back(), frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside == kBound; }));
  }
  clients.clear();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ended == kBound; }));
  }
  ExpectServing();
}

// Connection threads are bounded: at the bound the next connection waits until a running one
// finishes, and every client is served in the end.
TEST_F(UmiServerTest, LiveConnectionThreadsAreBounded) {
  constexpr int kBound = 2;
  constexpr int kClients = 6;
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  int inside = 0, most_inside = 0, released = 0;
  map_.insert_or_assign(
      UmiCommandKey{"hold", ""},
      [&](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
        std::unique_lock lock(mutex);
        most_inside = std::max(most_inside, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return released > 0; });
        --released;
        --inside;
        return std::vector<std::string>{"held"};
      });
  options_.max_connection_threads = kBound;
  StartServer();
  std::vector<std::future<pw::Result<UmiMessageResponse>>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [this] { return Send("hold"); }));
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= kBound; });
    // Nothing to observe but the absence of a third handler: give one the chance to start.
    EXPECT_FALSE(changed.wait_for(lock, 300ms, [&] { return inside > kBound; }));
  }
  for (int i = 0; i < kClients; ++i) {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  for (auto& client : clients) {
    pw::Result<UmiMessageResponse> response = client.get();
    ASSERT_TRUE(response.ok()) << response.status().str();
    EXPECT_EQ(Lines(*response), std::vector<std::string>{"held"});
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(most_inside, kBound);
}

// Out of descriptors, accept fails at once, again and again: the server waits between tries, logs
// the cause once per interval and serves again as soon as descriptors are free. Run in a child,
// whose descriptor limit can be lowered without starving the test runner.
TEST_F(UmiServerTest, AcceptBacksOffWhileOutOfDescriptors) {
  options_.accept_backoff = 20ms;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the forking thread lives on in the child: the server starts here.
    StartServer();
    if (!server_) _exit(9);
    android::base::unique_fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.ok()) _exit(10);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(client.get() + 16);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(11);
    // The sanitizers' type checks open files the first time they meet a type: let them meet
    // every type of a served request before no descriptor is left.
    pw::Result<UmiMessageResponse> warm = Send("ping");
    if (!warm.ok()) _exit(8);
    std::this_thread::sleep_for(100ms);
    LOG(INFO) << "descriptors run out now";
    std::vector<android::base::unique_fd> fillers;
    for (int fd; (fd = dup(client.get())) >= 0;) fillers.emplace_back(fd);
    if (errno != EMFILE) _exit(12);
    if (corvane::UnixSocketPath(SocketPath()).Connect(client) != 0) _exit(13);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!log_.AnyContains("Failed to accept socket message") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Nothing to observe but the absence of more lines: give the retries the chance.
    std::this_thread::sleep_for(200ms);
    int failures = 0;
    bool errno_named = false;
    for (const std::string& line : log_.messages()) {
      if (line.rfind("Failed to accept socket message", 0) != 0) continue;
      ++failures;
      errno_named |= line == "Failed to accept socket message: Too many open files (errno 24)";
    }
    if (failures != 1) _exit(20 + std::min(failures, 50));
    if (!errno_named) _exit(14);
    fillers.clear();
    pw::Result<UmiMessageResponse> response = Send("ping");
    if (!response.ok() || Lines(*response) != std::vector<std::string>{"pong"}) _exit(15);
    server_->Stop();
    thread_.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 20 + n: n lines were logged where one was expected.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// No thread for a connection: that connection is closed unanswered, with a log line, and the
// next client is served.
TEST_F(UmiServerTest, ConnectionWithoutAThreadIsRefusedAndTheNextServed) {
  StartServer();
  ExpectServing();  // the start-up probe's connection has been accepted
  corvane::testing::RefuseThreadStarts("UMI connection", 1);
  EXPECT_FALSE(Send("ping").ok());
  EXPECT_TRUE(log_.WaitFor("Failed to start UMI connection thread, connection refused"));
  pw::Result<UmiMessageResponse> response = Send("ping");
  ASSERT_TRUE(response.ok()) << response.status().str();
  EXPECT_EQ(Lines(*response), std::vector<std::string>{"pong"});
}

TEST_F(UmiServerTest, PeerThatFailsTheCheckIsDenied) {
  std::atomic<int> runs{0};
  map_.insert_or_assign(
      UmiCommandKey{"state", ""},
      [&runs](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
        ++runs;
        return std::vector<std::string>{"x"};
      });
  options_.is_peer_allowed = [](int) { return false; };
  StartServer();
  pw::Result<UmiMessageResponse> response = Send("state");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->result(), umi_message_proto::DENIED);
  // A line, which a handler's DENIED never has: the client tells the two apart by it.
  EXPECT_EQ(Lines(*response),
            std::vector<std::string>{"UMI request refused: this user is neither root nor the "
                                     "daemon's user, nor in its group"});
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(log_.AnyContains("Caller of UMI: uid="));
}

// Runs one request from a child process with the given identity; returns the result number, or
// -1 when no reply came.
int RequestAs(const std::string& path, uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  const std::string frame = Frame(RequestBytes("state"));
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(100);
    }
    const int fd = umi_testing::Connect(path);
    if (fd < 0) _exit(101);
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
      _exit(102);
    }
    uint64_t length = 0;
    if (recv(fd, &length, sizeof(length), MSG_WAITALL) != sizeof(length) || length > 1024) {
      _exit(103);
    }
    char body[1024];
    if (length > 0 && recv(fd, body, length, MSG_WAITALL) != static_cast<ssize_t>(length)) {
      _exit(104);
    }
    umi_message_proto::UmiMessageResponse response;
    if (!response.ParseFromArray(body, static_cast<int>(length))) _exit(105);
    _exit(response.result());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(UmiServerTest, PeerCheckFollowsTheSocketPermissions) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  map_.insert_or_assign(UmiCommandKey{"state", ""}, Answer(std::vector<std::string>{"x"}));
  StartServer();
  // Let anyone reach the socket so that only the server's own check decides.
  ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    int expected;
  };
  const gid_t daemon_gid = getegid();
  const std::vector<Case> cases = {
      {"stranger", 65534, 65534, {}, umi_message_proto::DENIED},
      {"stranger with other groups", 65534, 65534, {65533}, umi_message_proto::DENIED},
      {"daemon group as supplementary", 65534, 65534, {daemon_gid}, umi_message_proto::SUCCESS},
      {"daemon group as primary", 65534, daemon_gid, {}, umi_message_proto::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RequestAs(SocketPath(), c.uid, c.gid, c.groups), c.expected);
  }
  ExpectServing();  // root itself
}

TEST(UmiPeerCheckTest, GroupsFromProcStatus) {
  const std::string status =
      "Name:\tcat\nUid:\t1000\t1000\t1000\t1000\nGid:\t1001\t1002\t1003\t1004\n"
      "FDSize:\t64\nGroups:\t3003 9997 20000 \nNStgid:\t1\n";
  EXPECT_EQ(umi_internal::ParseProcStatusGroups(status),
            (std::vector<gid_t>{1002, 3003, 9997, 20000}));
  EXPECT_TRUE(umi_internal::ParseProcStatusGroups("Groups:\t\nGid:\tx\n").empty());
}

TEST(UmiPeerCheckTest, AllowedPeers) {
  struct Case {
    uid_t uid;
    std::vector<gid_t> groups;
    bool allowed;
  };
  const uid_t daemon_uid = 1001;
  const gid_t daemon_gid = 1001;
  const Case cases[] = {
      {0, {}, true},           {1001, {}, true},      {2000, {1001}, true},
      {2000, {5, 1001}, true}, {2000, {5, 6}, false}, {2000, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(umi_internal::IsPeerAllowed(c.uid, c.groups, daemon_uid, daemon_gid), c.allowed)
        << c.uid;
  }
}

class UmiExternalLibraryTest : public UmiServerTest {
 public:
  std::string ExternalLine(const std::string& command = "mti_test") {
    pw::Result<UmiMessageResponse> response = Send(command, "", "p");
    if (!response.ok()) return std::string("<") + response.status().str() + ">";
    if (response->result() != umi_message_proto::SUCCESS) {
      return "<result " + std::to_string(response->result()) + ">";
    }
    std::string all;
    for (const std::string& line : response->data()) all += line + "|";
    return all;
  }
  int LoadedLines() {
    int count = 0;
    for (const std::string& message : log_.messages()) {
      if (message.starts_with("External library loaded: ")) ++count;
    }
    return count;
  }
};

TEST_F(UmiExternalLibraryTest, LibraryIsLoadedOnceAndServesItsCommands) {
  InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_test.so");
  StartServer();
  const std::string first = ExternalLine();
  EXPECT_EQ(first,
            "External command mti_test served|parameter: p|timeout: 10|InitCoreHook calls: 1|"
            "InitVendorHook calls: 0|");
  EXPECT_TRUE(
      log_.Has(android::base::INFO, "External library loaded: /vendor/lib64/libtrisk_mti_test.so"));
  EXPECT_EQ(vendor_init_calls_.load(), 1);

  // Another unknown command scans again, finds the library loaded, and still misses.
  pw::Result<UmiMessageResponse> unknown = Send("nothing");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->result(), umi_message_proto::INVALID_MESSAGE_TYPE);
  EXPECT_NE(ExternalLine("mipc").find("InitCoreHook calls: 1|"), std::string::npos);
  EXPECT_EQ(LoadedLines(), 1);
  EXPECT_EQ(vendor_init_calls_.load(), 1);
}

TEST_F(UmiExternalLibraryTest, HandlerAnsweringNotFoundRunsAgainOnceLibrariesAreThere) {
  InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_test.so");
  std::atomic<int> runs{0};
  map_.insert_or_assign(
      UmiCommandKey{"picky", ""},
      [&runs](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
        ++runs;
        return pw::Status::NotFound();
      });
  StartServer();
  pw::Result<UmiMessageResponse> response = Send("picky");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->result(), umi_message_proto::INVALID_MESSAGE_TYPE);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(UmiExternalLibraryTest, UnsafeOrMisnamedFilesAreNotLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    std::function<void(UmiExternalLibraryTest&)> install;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"plain", [](auto& t) { t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so"); },
       true},
      {"symbolic link",
       [](auto& t) {
         const std::string real = t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "real.so");
         std::filesystem::create_symlink(real, t.root_.Path("/vendor/lib64/libtrisk_mti_a.so"));
       },
       false},
      {"group writable",
       [](auto& t) { t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so", 0664); }, false},
      {"world writable",
       [](auto& t) { t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so", 0646); }, false},
      {"owned by a stranger",
       [](auto& t) {
         const std::string path = t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so");
         ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
       },
       false},
      {"owned by the daemon's uid",
       [](auto& t) {
         t.options_.library_owner_uid = 4321;
         const std::string path = t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so");
         ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
       },
       true},
      {"version after .so",
       [](auto& t) { t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_a.so.1"); }, false},
      {"other prefix", [](auto& t) { t.InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_a.so"); },
       false},
      {"directory", [](auto& t) { t.root_.MakeDirs("/vendor/lib64/libtrisk_mti_dir.so"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.Path(kLibraryDir));
    root_.MakeDirs(kLibraryDir);
    options_.library_owner_uid = static_cast<uid_t>(-1);
    c.install(*this);
    log_.Clear();
    vendor_init_calls_ = 0;
    StartServer();
    if (c.loads) {
      EXPECT_EQ(ExternalLine().substr(0, 33), "External command mti_test served|");
      EXPECT_EQ(vendor_init_calls_.load(), 1);
    } else {
      EXPECT_EQ(ExternalLine(), "<result 1>");
      EXPECT_EQ(LoadedLines(), 0);
      EXPECT_EQ(vendor_init_calls_.load(), 0);
    }
    StopServer();
    map_.erase(UmiCommandKey{"mti_test", ""});
    map_.erase(UmiCommandKey{"mipc", ""});
    map_.erase(UmiCommandKey{"raw", ""});
  }
}

TEST_F(UmiExternalLibraryTest, UserBuildNeverLooksForLibraries) {
  InstallLibrary(TRISK_MTI_TEST_LIBRARY, "libtrisk_mti_test.so");
  user_build_ = true;
  StartServer();
  EXPECT_EQ(ExternalLine(), "<result 1>");
  EXPECT_FALSE(log_.AnyContains("try to load from external MTI libraries"));
  EXPECT_EQ(LoadedLines(), 0);
  EXPECT_EQ(vendor_init_calls_.load(), 0);
}

TEST_F(UmiExternalLibraryTest, LibraryWithoutEntryPointIsSkipped) {
  InstallLibrary(TRISK_MTI_NO_HOOK_LIBRARY, "libtrisk_mti_nohook.so");
  StartServer();
  EXPECT_EQ(ExternalLine(), "<result 1>");
  EXPECT_EQ(ExternalLine(), "<result 1>");
  EXPECT_EQ(LoadedLines(), 0);
  EXPECT_EQ(vendor_init_calls_.load(), 0);
}

TEST_F(UmiExternalLibraryTest, MissingDirectoryIsLogged) {
  StartServer();
  EXPECT_EQ(ExternalLine(), "<result 1>");
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Error opening directory: /vendor/lib64"));
}

TEST_F(UmiServerTest, HandleAndEncodeForTheBinderRoute) {
  map_.insert_or_assign(UmiCommandKey{"ok", ""}, Answer(std::vector<std::string>{"a", "b"}));
  map_.insert_or_assign(UmiCommandKey{"bad", ""}, Answer(pw::Status::Unavailable()));
  user_build_ = true;
  StartServer();

  umi_message_proto::UmiMessageRequest request;
  request.set_command("ok");
  UmiMessage ok(request);
  pw::Result<std::vector<std::byte>> bytes = server_->HandleUmiCommandAndEncode(ok);
  ASSERT_TRUE(bytes.ok());
  UmiMessageResponse response;
  ASSERT_TRUE(response.ParseFromArray(bytes->data(), static_cast<int>(bytes->size())));
  EXPECT_EQ(response.result(), umi_message_proto::SUCCESS);
  EXPECT_EQ(Lines(response), (std::vector<std::string>{"a", "b"}));

  request.set_command("bad");
  UmiMessage bad(request);
  EXPECT_EQ(server_->HandleUmiCommandAndEncode(bad).status(), pw::Status::Unavailable());
  request.set_command("");
  UmiMessage empty(request);
  EXPECT_EQ(server_->HandleUmiCommandAndEncode(empty).status(), pw::Status::InvalidArgument());
}

}  // namespace
