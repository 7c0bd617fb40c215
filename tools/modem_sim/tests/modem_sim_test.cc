/*
 * Exercises ModemSim and its companions. Starting the simulator makes socket nodes under a
 * temporary root, and stopping it removes only the nodes it made. The boot node reports state,
 * clients' writes are recorded as frames, and sent frames reach the newest connection whole and
 * without loss. Closing and reopening nodes hangs up clients, scripts parse into steps that drive
 * the boot state, and nodes at over-long paths still serve. The AT server's bind failure names its
 * port setting. The fixture starts the simulator in SetUp and keeps every descriptor that Connect
 * opens alive until the test ends, so tests use plain ints.
 */
#include "corvane/modem_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "android-base/unique_fd.h"
#include "corvane/at_server.h"
#include "corvane/modem_node.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"

namespace corvane::modem_sim {
namespace {

using std::chrono::milliseconds;
// Bounds every poll and wait below; Readable converts it to poll's int millisecond timeout.
constexpr milliseconds kWait{5000};

// root_ is declared before sim_, so the temporary root is built first and is destroyed only after
// the simulator.
class ModemSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start(&error_)) << error_; }
  // Returns -1 if the node cannot be opened; otherwise fds_ keeps ownership and the caller gets
  // the raw descriptor, which it must not close.
  int Connect(std::string_view node) {
    android::base::unique_fd fd(modem_node::Open(root_.Path(node).c_str(), O_RDWR));
    if (!fd.ok()) return -1;
    // A reallocation moves the unique_fds but not the descriptors they hold, so the int returned
    // from back() stays valid.
    fds_.push_back(std::move(fd));
    return fds_.back().get();
  }
  // False both when the path is missing and when something other than a socket is there, so it
  // serves for "removed" as well as "present".
  bool IsSocket(std::string_view node) const {
    struct stat st {};
    return stat(root_.Path(node).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  // poll returns 1 for any event on the one descriptor, including POLLHUP, so a hung-up connection
  // also counts as readable.
  static bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, static_cast<int>(kWait.count())) == 1;
  }

  testing::TempRoot root_;
  ModemSim sim_;
  std::string error_;
  std::vector<android::base::unique_fd> fds_;
};

TEST_F(ModemSimTest, CreatesEveryNodeAndRemovesThemOnStop) {
  for (std::string_view node : {kLegacyNode, kRpcNode, kTestNode, kBootNode}) {
    EXPECT_TRUE(IsSocket(node)) << node;
  }
  sim_.Stop();
  for (std::string_view node : {kLegacyNode, kRpcNode, kTestNode, kBootNode}) {
    EXPECT_FALSE(IsSocket(node)) << node;
  }
}

// A second simulator started in the same root replaced the nodes: stopping the first must leave
// the second one's sockets in place.
TEST_F(ModemSimTest, StopLeavesNodesItDidNotMake) {
  // Started in the same root while sim_ still runs, so its nodes replace sim_'s at the same paths.
  ModemSim second;
  ASSERT_TRUE(second.Start(&error_)) << error_;
  sim_.Stop();
  for (std::string_view node : {kLegacyNode, kRpcNode, kTestNode, kBootNode}) {
    EXPECT_TRUE(IsSocket(node)) << node;
  }
  // Connecting still works after sim_ stopped, so the listener at the path is the second
  // simulator's.
  EXPECT_GE(Connect(kBootNode), 0);
}

TEST_F(ModemSimTest, BootNodeReportsTheStateOnConnectAndOnEachChange) {
  // Set before connecting, so the first ioctl shows the state a new connection is given.
  sim_.SetBootState(kBooting);
  int fd = Connect(kBootNode);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modem_node::Ioctl(fd, modem_node::kModemBootStateIoctl), kBooting);
  sim_.SetBootState(kOnline);
  // A change arrives as readable data on the boot connection; the state itself is then fetched
  // again by ioctl.
  ASSERT_TRUE(Readable(fd));
  EXPECT_EQ(modem_node::Ioctl(fd, modem_node::kModemBootStateIoctl), kOnline);
  EXPECT_EQ(sim_.boot_state(), kOnline);
}

TEST_F(ModemSimTest, RecordsFramesAndSendsToTheNewestConnection) {
  int old_fd = Connect(kLegacyNode);
  // Waiting for the first connection to be accepted before opening the second makes fd the newest
  // connection.
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 1, kWait));
  int fd = Connect(kLegacyNode);
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 2, kWait));
  ASSERT_EQ(modem_node::Write(fd, "one", 3), 3);
  ASSERT_EQ(modem_node::Write(old_fd, "two", 3), 3);
  // Both writes count, one from each connection, while the RPC node, which got none, records
  // nothing.
  ASSERT_TRUE(sim_.WaitForFrames(kLegacyNode, 2, kWait));
  EXPECT_EQ(sim_.Frames(kRpcNode).size(), 0u);

  // A frame just over 64 KiB (65536 + 32); the 70000-byte read must return all of it in one call,
  // so it arrives as one unsplit frame.
  std::string big(65568, 'z');
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, big));
  std::string got(70000, '\0');
  ASSERT_TRUE(Readable(fd));
  EXPECT_EQ(read(fd, got.data(), got.size()), 65568);
  // Sending to the newest connection leaves the older one open.
  EXPECT_EQ(sim_.OpenConnections(kLegacyNode), 2);
}

// A burst larger than the node holds, sent while the daemon's end is slow to read: nothing is
// dropped, every frame arrives whole and in order.
TEST_F(ModemSimTest, FramesSentFasterThanTheDaemonReadsWaitForRoom) {
  const int fd = Connect(kRpcNode);
  ASSERT_TRUE(sim_.WaitForConnections(kRpcNode, 1, kWait));
  constexpr int kFrames = 200;  // 800 KB: several times what the socket holds
  std::atomic<int> refused{0};
  std::thread sender([&] {
    for (int i = 0; i < kFrames; ++i) {
      // Each frame is 4000 bytes of one letter with its index written over the start, e.g. frame
      // 27 is "27" followed by 'b's; replace swaps equal lengths, so the size stays 4000.
      std::string frame(4000, 'a' + i % 26);
      frame.replace(0, std::to_string(i).size(), std::to_string(i));
      if (!sim_.SendFrame(kRpcNode, frame)) ++refused;
    }
  });
  // Not read until the node has filled up: a sender that does not wait has lost frames by then.
  int queued = 0;
  // Polls in 1 ms steps until 100000 bytes are queued or kWait worth of steps have passed, so the
  // socket is already backed up when reading begins.
  for (auto waited = std::chrono::milliseconds(0); waited < kWait && queued < 100000;
       waited += std::chrono::milliseconds(1)) {
    ASSERT_EQ(ioctl(fd, SIOCINQ, &queued), 0);  // all bytes queued, on a packet socket
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Twice the frame size, so a read of exactly 4000 shows that frames are neither merged nor cut.
  std::string got(8000, '\0');
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(Readable(fd)) << i;
    ASSERT_EQ(read(fd, got.data(), got.size()), 4000) << i;
    EXPECT_EQ(got.compare(0, std::to_string(i).size(), std::to_string(i)), 0) << i;
  }
  // Joined only after every frame was read, because the sender may be waiting for room that only
  // these reads free.
  sender.join();
  EXPECT_EQ(refused.load(), 0);
}

// Echo answers on the legacy node, a handler answers on the RPC node, and each reply must come
// back on the connection that wrote.
TEST_F(ModemSimTest, EchoAndHandlersAnswerOnTheSameConnection) {
  int legacy = Connect(kLegacyNode);
  int rpc = Connect(kRpcNode);
  ASSERT_GE(legacy, 0);
  ASSERT_GE(rpc, 0);
  sim_.SetEcho(true);
  sim_.SetFrameHandler(kRpcNode, [](std::string_view frame, const Reply& reply) {
    reply("re:" + std::string(frame));
  });
  ASSERT_EQ(modem_node::Write(legacy, "ping", 4), 4);
  ASSERT_EQ(modem_node::Write(rpc, "call", 4), 4);
  char buffer[16] = {};
  ASSERT_TRUE(Readable(legacy));
  EXPECT_EQ(std::string(buffer, read(legacy, buffer, sizeof(buffer))), "ping");
  ASSERT_TRUE(Readable(rpc));
  EXPECT_EQ(std::string(buffer, read(rpc, buffer, sizeof(buffer))), "re:call");
}

// CloseNodes ends live connections (read returns 0) and removes the node paths except the boot
// node's. ReopenNodes makes them again.
TEST_F(ModemSimTest, ClosedNodesHangUpAndComeBack) {
  int fd = Connect(kRpcNode);
  int boot = Connect(kBootNode);
  ASSERT_TRUE(sim_.WaitForConnections(kRpcNode, 1, kWait));
  sim_.CloseNodes();
  ASSERT_TRUE(Readable(fd));
  char buffer[8];
  EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 0);
  EXPECT_FALSE(IsSocket(kRpcNode));
  EXPECT_TRUE(IsSocket(kBootNode)) << "the boot node stays unless asked";
  EXPECT_EQ(modem_node::Open(root_.Path(kRpcNode).c_str(), O_RDWR), -1);

  ASSERT_TRUE(sim_.ReopenNodes(&error_)) << error_;
  ASSERT_GE(Connect(kRpcNode), 0);
  // Expects two in total while OpenConnections expects one, so WaitForConnections counts every
  // accepted connection and OpenConnections counts only live ones.
  EXPECT_TRUE(sim_.WaitForConnections(kRpcNode, 2, kWait));
  EXPECT_EQ(sim_.OpenConnections(kRpcNode), 1);
  // The boot connection opened before CloseNodes is still counted as open.
  EXPECT_EQ(sim_.OpenConnections(kBootNode), 1);
  (void)boot;
}

// A regular file at a node path makes Start fail with the path in the error, and the file's
// contents are left as they were.
TEST(ModemSimStartTest, RefusesToReplaceSomethingThatIsNotASocket) {
  testing::TempRoot root;
  root.WriteFile(std::string(kLegacyNode), "a real file");
  ModemSim sim;
  std::string error;
  EXPECT_FALSE(sim.Start(&error));
  EXPECT_NE(error.find("/dev/oem_ipc1"), std::string::npos) << error;
  EXPECT_EQ(root.ReadFile(std::string(kLegacyNode)), "a real file");
}

struct ScriptCase {
  const char* text;
  // Describe's output form is checked against this; a nullptr marks a script that must be refused.
  const char* steps;  // as Describe writes them; nullptr: the script is refused
};

// Parsed steps as text: the kind and its value, boot states by number.
std::string Describe(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) {
    // Single spaces between steps; e.g. closing the nodes and then waiting 200 gives "close-nodes
    // wait:200".
    if (!text.empty()) text += ' ';
    switch (step.kind) {
      case Step::Kind::kState:
        text += "state:" + std::to_string(step.value);
        break;
      case Step::Kind::kWait:
        text += "wait:" + std::to_string(step.value);
        break;
      case Step::Kind::kCloseNodes:
        text += "close-nodes";
        break;
      case Step::Kind::kCloseAllNodes:
        text += "close-all-nodes";
        break;
      case Step::Kind::kReopenNodes:
        text += "reopen-nodes";
        break;
      case Step::Kind::kEcho:
        text += "echo:" + std::to_string(step.value);
        break;
      case Step::Kind::kGarbage:
        text += "garbage:" + std::to_string(step.value);
        break;
      case Step::Kind::kFlood:
        text += "flood:" + std::to_string(step.value);
        break;
    }
  }
  return text;
}

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, Parses) {
  const ScriptCase& c = GetParam();
  std::string error;
  auto steps = ParseScript(c.text, &error);
  // A parse must succeed exactly when a step text is expected, and a refusal must leave a
  // non-empty error.
  ASSERT_EQ(steps.has_value(), c.steps != nullptr) << error;
  if (steps) {
    EXPECT_EQ(Describe(*steps), c.steps);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

// Commas, spaces, newlines and tabs all separate steps, and named states print as numbers. A
// missing or non-numeric value, a negative wait, trailing junk, a value after a named state, a
// number past int32 and an unknown word are refused. The last argument names each case after its
// script text.
INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptTest,
    ::testing::Values(ScriptCase{"offline,wait:200,booting,wait:800,online",
                                 "state:0 wait:200 state:3 wait:800 state:4"},
                      ScriptCase{"crash silent-reset crash-exit\nstate:7 state:-1",
                                 "state:2 state:1 state:2 state:7 state:-1"},
                      ScriptCase{"close-nodes, reopen-nodes, close-all-nodes",
                                 "close-nodes reopen-nodes close-all-nodes"},
                      ScriptCase{"echo:on,echo:off", "echo:1 echo:0"},
                      ScriptCase{"garbage:20\twait:0", "garbage:20 wait:0"},
                      ScriptCase{"flood:10000", "flood:10000"}, ScriptCase{"flood:x", nullptr},
                      ScriptCase{"", ""}, ScriptCase{"wait", nullptr},
                      ScriptCase{"wait:-5", nullptr}, ScriptCase{"wait:12x", nullptr},
                      ScriptCase{"online:3", nullptr}, ScriptCase{"state:99999999999", nullptr},
                      ScriptCase{"reboot", nullptr}, ScriptCase{"echo:maybe", nullptr}),
    corvane::testing::FieldName<&ScriptCase::text>());

TEST(ScriptStepTest, StateStepsReachTheBootNode) {
  testing::TempRoot root;
  ModemSim sim;
  ASSERT_TRUE(sim.Start());
  // booting, an explicit 7 and crash must each show in boot_state() right after RunStep, in order.
  auto steps = ParseScript("booting,state:7,crash");
  ASSERT_TRUE(steps);
  std::vector<int32_t> seen;
  for (const Step& step : *steps) {
    ASSERT_TRUE(RunStep(sim, step));
    seen.push_back(sim.boot_state());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{kBooting, 7, kCrashExit}));
}

// A deep root makes the nodes' paths longer than a socket address holds: the nodes are made at
// their whole paths and the daemon's side connects to them there.
TEST(ModemSimDeepRootTest, NodesPastTheSocketAddressLengthServe) {
  testing::TempRoot root;
  // Components of 30 'd's are appended until the path is at least 150 characters, so the boot
  // node's full path is at least sun_path's size (checked below).
  std::string deep = root.dir();
  while (deep.size() < 150) deep += "/" + std::string(30, 'd');
  std::filesystem::create_directories(deep);
  // Start reads the root from this variable, which points the nodes below the deep directory.
  setenv("CORVANE_ROOT", deep.c_str(), 1);
  const std::string boot = deep + std::string(kBootNode);
  ASSERT_GE(boot.size(), sizeof(sockaddr_un::sun_path));
  ModemSim sim;
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  struct stat st {};
  // lstat, so only a socket at the path itself counts, not something a link points to.
  ASSERT_EQ(lstat(boot.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  const android::base::unique_fd fd(modem_node::Open(boot.c_str(), O_RDWR));
  ASSERT_TRUE(fd.ok()) << strerror(errno);
  ASSERT_TRUE(sim.WaitForConnections(kBootNode, 1, kWait));
  sim.Stop();
  // After Stop, nothing is left at the deep path.
  EXPECT_NE(lstat(boot.c_str(), &st), 0);
}

// A port another program holds: the reason names the setting that moves it.
TEST(AtServerTest, PortInUseNamesTheSettingForThePort) {
  // Binds to loopback port 0, so the kernel picks a free port; getsockname reads it back, and
  // listen keeps it held while the server tries it.
  const android::base::unique_fd holder(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  AtServer server(nullptr);
  std::string error;
  // Start must fail and give the full reason, including the variable that moves the port.
  EXPECT_FALSE(server.Start(port, &error));
  EXPECT_EQ(error, "bind 127.0.0.1:" + std::to_string(port) +
                       ": Address already in use (CORVANE_AT_PORT sets the port)");
}

}  // namespace
}  // namespace corvane::modem_sim
