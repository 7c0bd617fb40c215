#include "corvane/modem_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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
  testing::TempRoot root_;
};

TEST_F(ModemNodeTest, OpensAnOrdinaryFileAsItStands) {
  root_.WriteFile("/dev/oem_test", "");
  android::base::unique_fd fd(Open(Path("/dev/oem_test").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(Write(fd, "abc", 3), 3);
  fd.reset();
  EXPECT_EQ(root_.ReadFile("/dev/oem_test"), "abc");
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
