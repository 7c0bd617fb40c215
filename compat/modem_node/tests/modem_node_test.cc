#include "corvane/modem_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"

namespace corvane::modem_node {
namespace {

// The simulator's side of one node: a listening SOCK_SEQPACKET socket.
class Listener {
 public:
  explicit Listener(std::string path) : path_(std::move(path)) { Listen(); }
  ~Listener() { CloseAll(); }

  void Listen() {
    fd_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const corvane::UnixSocketPath path(path_);
    path.Unlink();
    ASSERT_EQ(path.Bind(fd_), 0) << strerror(errno);
    ASSERT_EQ(listen(fd_, 4), 0);
  }
  int Accept() {
    peer_.reset(accept(fd_, nullptr, nullptr));
    return peer_.get();
  }
  void SendState(int32_t state) const {
    ASSERT_EQ(send(peer_, &state, sizeof(state), MSG_NOSIGNAL), 4);
  }
  void CloseAll() {
    peer_.reset();
    fd_.reset();
    unlink(path_.c_str());
  }
  int peer() const { return peer_.get(); }

 private:
  std::string path_;
  android::base::unique_fd fd_;
  android::base::unique_fd peer_;
};

class ModemNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDirs("/dev"); }
  std::string Path(const char* device_path) const { return root_.Path(device_path); }
  ::corvane::testing::TempRoot root_;
};

// A node is a character device or a socket. Anything else planted at its path counts as a
// missing node, at once: a FIFO held open would never end, so the reader's reopen never came.
TEST_F(ModemNodeTest, OnlyCharacterDevicesAndSocketsOpen) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"link to a character device",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }, false},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"regular file",
       [](const std::string& p) {
         android::base::unique_fd fd(creat(p.c_str(), 0600));
         ASSERT_TRUE(fd.ok());
       },
       false},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("/dev/oem_test");
    c.plant(path);
    errno = 0;
    android::base::unique_fd fd(Open(path.c_str(), O_RDWR));
    EXPECT_EQ(fd.ok(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(errno, ENOENT);
    }
    std::filesystem::remove(path);
  }
  // The character device itself opens (here the host's /dev/null), and blocking as asked.
  android::base::unique_fd fd(Open("/dev/null", O_RDWR));
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Write(fd, "abc", 3), 3);
}

TEST_F(ModemNodeTest, MissingNodeFailsWithErrno) {
  errno = 0;
  EXPECT_EQ(Open(Path("/dev/oem_ipc1").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ModemNodeTest, SocketNodeKeepsMessageBoundaries) {
  Listener sim(Path("/dev/oem_ipc1"));
  android::base::unique_fd fd(Open(Path("/dev/oem_ipc1").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_GE(sim.Accept(), 0);
  ASSERT_EQ(Write(fd, "first", 5), 5);
  ASSERT_EQ(Write(fd, "second!", 7), 7);
  char buffer[32];
  EXPECT_EQ(read(sim.peer(), buffer, sizeof(buffer)), 5);
  EXPECT_EQ(read(sim.peer(), buffer, sizeof(buffer)), 7);
  ASSERT_EQ(write(sim.peer(), "xy", 2), 2);
  EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 2);
}

TEST_F(ModemNodeTest, WriteToAGonePeerFailsWithoutSignal) {
  Listener sim(Path("/dev/oem_ipc3"));
  android::base::unique_fd fd(Open(Path("/dev/oem_ipc3").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_GE(sim.Accept(), 0);
  sim.CloseAll();
  // SIGPIPE would end the test program here.
  errno = 0;
  EXPECT_EQ(Write(fd, "lost", 4), -1);
  EXPECT_EQ(errno, EPIPE);
  char buffer[8];
  EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 0);
}

TEST_F(ModemNodeTest, BootStateIsTheNewestMessage) {
  Listener sim(Path("/dev/umts_boot0"));
  android::base::unique_fd fd(Open(Path("/dev/umts_boot0").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_GE(sim.Accept(), 0);
  sim.SendState(0);
  sim.SendState(3);
  sim.SendState(4);
  pollfd pfd{fd, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 4);
  // Nothing new: the same answer, and poll has nothing to report.
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 4);
  EXPECT_EQ(poll(&pfd, 1, 0), 0);
  errno = 0;
  EXPECT_EQ(Ioctl(fd, 0x1234), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(ModemNodeTest, FirstQueryWaitsForTheGreeting) {
  Listener sim(Path("/dev/umts_boot0"));
  android::base::unique_fd fd(Open(Path("/dev/umts_boot0").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_GE(sim.Accept(), 0);
  std::thread late([&] {
    usleep(50 * 1000);
    sim.SendState(3);
  });
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 3);
  late.join();
}

TEST_F(ModemNodeTest, GoneSimulatorReadsOfflineQuietlyAndReconnects) {
  auto sim = std::make_unique<Listener>(Path("/dev/umts_boot0"));
  android::base::unique_fd fd(Open(Path("/dev/umts_boot0").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_GE(sim->Accept(), 0);
  sim->SendState(4);
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 4);

  sim->CloseAll();
  pollfd pfd{fd, POLLIN | POLLRDNORM | POLLHUP, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);  // the hang-up wakes the monitor once
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 0);
  EXPECT_EQ(poll(&pfd, 1, 20), 0) << "a gone simulator must not keep waking poll";

  sim.reset();
  sim = std::make_unique<Listener>(Path("/dev/umts_boot0"));
  std::thread greeter([&] {
    if (sim->Accept() >= 0) sim->SendState(3);
  });
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 3);
  greeter.join();
  sim->SendState(4);
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(Ioctl(fd, kModemBootStateIoctl), 4);
}

}  // namespace
}  // namespace corvane::modem_node
