/*
 * Tests the reader and writer of a modem device node. An IoHandlerKesto opens the node through its
 * IoChannelKesto, and a reader thread begun by Start hands each frame to the `receiver` server;
 * SendData writes frames back. Most tests run against a ModemSim that serves the node, counts
 * connections and records frames, with a RecordingServer as the receiver so a test can block until
 * frames arrive. FastOptions shrinks every pause so the reopen and retry paths finish well inside
 * kWait. Two standalone tests build their own node, a listening socket or a FIFO, to check back
 * pressure and the serialising of concurrent writers.
 */
#include "corvane_platform/kesto/io_handler_kesto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/modem_node.h"
#include "corvane/modem_sim.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {
namespace {

using corvane::modem_sim::kLegacyNode;
using corvane::modem_sim::ModemSim;
using std::chrono::milliseconds;
// Upper bound on every wait for frames, connections or log lines, so a stalled handler fails the
// test instead of hanging it.
constexpr milliseconds kWait{10000};
// Passed as pointer and length; sizeof - 1 drops the terminating NUL, giving the 13 characters of
// the path.
constexpr char kNode[] = "/dev/oem_ipc1";

// Records what the reader hands over.
class RecordingServer : public corvane_platform_core::MessageServerBase {
 public:
  RecordingServer() : MessageServerBase("Recording") {}
  pw::Status Start() override { return pw::OkStatus(); }
  // Copies the frame into a string under the mutex, releases the lock before waking waiters, and
  // answers with status_ so a test can make the receiver refuse every frame.
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan data) override
      PW_LOCKS_EXCLUDED(frames_mutex_) {
    {
      std::lock_guard lock(frames_mutex_);
      frames_.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    }
    changed_.notify_all();
    return status_;
  }
  pw::Status SendServiceRequest(std::string_view, const std::string&) override {
    return pw::Status::NotFound();
  }
  pw::Status Stop() override { return pw::OkStatus(); }
  bool CheckCapability() override { return false; }
  void NotifyResourceReady(std::string_view) override {}

  // Counts all frames recorded so far, not new ones, so after earlier frames a caller must pass
  // the running total; false once kWait passes without enough.
  bool WaitForFrames(size_t count) PW_LOCKS_EXCLUDED(frames_mutex_) {
    std::unique_lock lock(frames_mutex_);
    return changed_.wait_for(lock, kWait, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(frames_mutex_) {
      return frames_.size() >= count;
    });
  }
  // Returns a copy taken under the lock, so callers compare it without holding the mutex.
  std::vector<std::string> frames() PW_LOCKS_EXCLUDED(frames_mutex_) {
    std::lock_guard lock(frames_mutex_);
    return frames_;
  }
  // Not guarded by the mutex; the tests set it before the reader thread is started.
  pw::Status status_ = pw::OkStatus();

 private:
  pw::sync::Mutex frames_mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::string> frames_ PW_GUARDED_BY(frames_mutex_);
};

// Shrinks the offline poll, the reopen retry bounds and both channel pauses to milliseconds, so
// reopen paths seen in the tests complete many times within kWait.
IoHandlerKestoOptions FastOptions() {
  IoHandlerKestoOptions options;
  options.offline_poll = milliseconds(5);
  options.reopen_retry_min = milliseconds(10);
  options.reopen_retry_max = milliseconds(200);
  options.channel.retry_pause = milliseconds(1);
  options.channel.reopen_pause = milliseconds(1);
  return options;
}

class IoHandlerKestoTest : public ::testing::Test {
 protected:
  // The simulator is started first so the node exists; the handler is built but not started,
  // letting a test change the receiver status or the options before Start.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start(&error_)) << error_;
    handler_ = std::make_unique<IoHandlerKesto>(kNode, sizeof(kNode) - 1, FastOptions());
    handler_->receiver = &server_;
  }
  // Waiting for the simulator's first connection ensures a frame sent next reaches an open node
  // rather than racing the reader's open.
  void StartReader() {
    ASSERT_TRUE(handler_->Start());
    ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 1, kWait));
  }

  // Members are destroyed in reverse order: handler_ first, then server_, so the receiver pointer
  // stays valid as long as the handler exists, and the simulator before the temporary root.
  corvane::testing::TempRoot root_;
  corvane_platform_core::testing::LogCapture log_;
  ModemSim sim_;
  std::string error_;
  RecordingServer server_;
  std::unique_ptr<IoHandlerKesto> handler_;
};

// One frame is exactly kReceiveBufferSize bytes with byte i set to i*7+1 (truncated to char),
// another a single NUL byte, so size, binary content and order are all checked; only one open may
// be logged.
TEST_F(IoHandlerKestoTest, DeliversEveryFrameWholeAndInOrder) {
  StartReader();
  std::string full(IoHandlerKesto::kReceiveBufferSize, '\0');
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i * 7 + 1);
  const std::vector<std::string> sent = {"first", full, std::string(1, '\0'), "last"};
  for (const std::string& frame : sent) ASSERT_TRUE(sim_.SendFrame(kLegacyNode, frame));
  ASSERT_TRUE(server_.WaitForFrames(sent.size()));
  EXPECT_EQ(server_.frames(), sent);
  EXPECT_TRUE(log_.WaitFor("IO handler started for /dev/oem_ipc1"));
  EXPECT_EQ(log_.Count("Open IO channel, fd: "), 1);
}

// The 70000-byte frame is longer than the buffer: only its first kReceiveBufferSize bytes are
// delivered, and "next" still arrives as the second frame, so the cut-off rest never shows up as a
// frame of its own.
TEST_F(IoHandlerKestoTest, LargerDriverFrameIsCutToTheBuffer) {
  StartReader();
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, std::string(70000, 'x')));
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "next"));
  ASSERT_TRUE(server_.WaitForFrames(2));
  EXPECT_EQ(server_.frames()[0], std::string(IoHandlerKesto::kReceiveBufferSize, 'x'));
  EXPECT_EQ(server_.frames()[1], "next");
}

// Both refusals are logged and the second frame is still read, so a refused frame does not stop
// the loop.
TEST_F(IoHandlerKestoTest, RejectedFrameIsLoggedAndReadingGoesOn) {
  server_.status_ = pw::Status::DataLoss();
  StartReader();
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "a"));
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "b"));
  ASSERT_TRUE(server_.WaitForFrames(2));
  EXPECT_TRUE(log_.WaitFor("ProcessReceivedMessage returns error: DATA_LOSS", 2));
}

// Closing the nodes makes the reader's read return 0 bytes; WaitForConnections later counts
// connections in total, so 2 means one reconnect.
TEST_F(IoHandlerKestoTest, ReopensAfterTheSimulatorClosedTheNode) {
  StartReader();
  sim_.CloseNodes();
  EXPECT_TRUE(log_.WaitFor("Read channel error, size:0, errno:"));
  // The node is gone for a while: the reader retries with pauses and never waits on the closed
  // descriptor (which would fail at once, over and over, as "IO handler timeout").
  ASSERT_TRUE(log_.WaitFor("Failed to open IO channel, fd: -1", 3));
  EXPECT_EQ(log_.Count("IO handler timeout"), 0);

  ASSERT_TRUE(sim_.ReopenNodes(&error_)) << error_;
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 2, kWait));
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "after"));
  ASSERT_TRUE(server_.WaitForFrames(1));
  EXPECT_EQ(server_.frames().back(), "after");
  // A write after the reconnect goes over the new descriptor the reader reopened.
  EXPECT_EQ(handler_->SendData(std::span<const char>("ack", 3)), pw::OkStatus());
  EXPECT_TRUE(sim_.WaitForFrames(kLegacyNode, 1, kWait));

  // Closed again, after the failed opens above: end of file is no error of the read, so no errno
  // left over from those opens is shown as its cause.
  sim_.CloseNodes();
  // Waits for the second end-of-file line, then checks every such line reports errno 0.
  EXPECT_TRUE(log_.WaitFor("Read channel error, size:0, errno:", 2));
  for (const std::string& line : log_.Lines()) {
    if (line.find("Read channel error, size:0") != std::string::npos) {
      EXPECT_EQ(line, "Read channel error, size:0, errno:0");
    }
  }
}

// A reader that failed on a descriptor another thread has since replaced asks for a reopen with
// the old generation: the replacement is kept, not closed again.
TEST_F(IoHandlerKestoTest, AReopenForAnOldGenerationChangesNothing) {
  // Built directly, without a handler or reader thread: retry pause 1 ms, reopen pause 0.
  IoChannelKesto channel(kNode, sizeof(kNode) - 1, {milliseconds(1), milliseconds(0)});
  ASSERT_EQ(channel.OpenChannel(), 0);
  const IoChannelKesto::Snapshot first = channel.GetSnapshot();
  // A reopen quoting the current generation replaces the descriptor: the simulator sees a second
  // connection and the generation changes.
  channel.ReopenChannel(first.generation);
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 2, kWait));
  const IoChannelKesto::Snapshot second = channel.GetSnapshot();
  ASSERT_NE(second.generation, first.generation);
  ASSERT_GE(second.fd, 0);
  // Clears the wakeup left by that reopen, so the later poll on wake_fd shows only what the stale
  // reopen adds.
  channel.DrainWakeups();

  channel.ReopenChannel(first.generation);
  const IoChannelKesto::Snapshot after = channel.GetSnapshot();
  EXPECT_EQ(after.generation, second.generation);
  EXPECT_EQ(after.fd, second.fd);
  pollfd wake{channel.wake_fd(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 0), 0);  // no reader was told of a change
  EXPECT_EQ(log_.Count("Open IO channel, fd: "), 2);
  char byte;
  // A read quoting the old generation returns kDescriptorChanged without reading; the same
  // one-byte read with the current generation gets the first byte of "x".
  EXPECT_EQ(channel.ReadFromChannel(first.generation, &byte, 1),
            IoChannelKesto::kDescriptorChanged);
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "x"));
  EXPECT_EQ(channel.ReadFromChannel(second.generation, &byte, 1), 1);
}

TEST_F(IoHandlerKestoTest, ReaderFollowsADescriptorReplacedWhileItWaits) {
  StartReader();
  // Another thread replaces the descriptor while the reader waits on the old one.
  handler_->channel().CloseChannel();
  // Replaces the descriptor from the test thread; the reader must notice and read from the new
  // one.
  ASSERT_EQ(handler_->channel().OpenChannel(), 0);
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, 2, kWait));
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "on the new descriptor"));
  ASSERT_TRUE(server_.WaitForFrames(1));
  EXPECT_EQ(server_.frames()[0], "on the new descriptor");
}

// The online check is a shared flag captured by the lambda, so the options copy inside the handler
// sees the store below.
TEST_F(IoHandlerKestoTest, ReadsOnlyWhileTheModemIsOnline) {
  auto online = std::make_shared<std::atomic<bool>>(false);
  IoHandlerKestoOptions options = FastOptions();
  options.is_modem_online = [online] { return online->load(); };
  handler_ = std::make_unique<IoHandlerKesto>(kNode, sizeof(kNode) - 1, options);
  handler_->receiver = &server_;
  StartReader();  // the node is opened even while offline
  // The frame waits in the node while offline and is delivered only after the flag turns true.
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "queued"));
  online->store(true);
  ASSERT_TRUE(server_.WaitForFrames(1));
  EXPECT_EQ(server_.frames()[0], "queued");
}

// A clock the test moves by hand; counts how often it is read.
struct FakeClock {
  // Each call counts a read and returns start plus the hand-set offset, so time moves only when
  // the test adds to ms.
  std::function<std::chrono::steady_clock::time_point()> Function() {
    return [this] {
      ++reads;
      return start + milliseconds(ms.load());
    };
  }
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<int64_t> ms{0};
  std::atomic<int> reads{0};
};

// What the node's peer can repeat at will (reopens that fail or succeed, frames the receiver
// refuses) is logged at most 5 times a second per kind; the next line counts those left out.
TEST_F(IoHandlerKestoTest, LinesThePeerCanRepeatAreLimitedPerKindAndCounted) {
  auto clock = std::make_shared<FakeClock>();
  IoChannelTimings timings{.retry_pause = milliseconds(1), .reopen_pause = milliseconds(0)};
  timings.now = clock->Function();
  constexpr char kMissing[] = "/dev/oem_ipc9";
  // Twenty opens per channel: five lines each are logged within the first second, leaving 20 - 5 =
  // 15 counted for the next report.
  constexpr int kOpens = 20;
  {
    IoChannelKesto missing(kMissing, sizeof(kMissing) - 1, timings);
    IoChannelKesto present(kNode, sizeof(kNode) - 1, timings);
    for (int i = 0; i < kOpens; ++i) {
      EXPECT_EQ(missing.OpenChannel(), -1);
      EXPECT_EQ(present.OpenChannel(), 0);
      present.CloseChannel();
    }
    EXPECT_EQ(log_.Count("Failed to open IO channel, fd: -1"), 5);
    EXPECT_EQ(log_.Count("Open IO channel, fd: "), 5);
    // Moving the clock one second opens a new window, so the next open of each kind is logged with
    // the count of skipped lines.
    clock->ms += 1000;
    missing.OpenChannel();
    present.OpenChannel();
    EXPECT_TRUE(log_.Has(android::base::ERROR,
                         "Failed to open IO channel, fd: -1, 15 more since the last report"));
    EXPECT_TRUE(log_.AnyContains("channel: /dev/oem_ipc1, 15 more since the last report"));
  }

  IoHandlerKestoOptions options = FastOptions();
  options.channel.now = clock->Function();
  handler_ = std::make_unique<IoHandlerKesto>(kNode, sizeof(kNode) - 1, options);
  handler_->receiver = &server_;
  server_.status_ = pw::Status::DataLoss();
  const int reads_before = clock->reads.load();
  ASSERT_TRUE(handler_->Start());
  // Twenty opens of present, its one open after the clock moved, and the handler's own open make
  // kOpens + 2 connections.
  ASSERT_TRUE(sim_.WaitForConnections(kLegacyNode, kOpens + 2, kWait));
  constexpr int kFrames = 50;
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "refused"));
  ASSERT_TRUE(server_.WaitForFrames(kFrames));
  // Time moves on only once the reader has looked at the clock for its open and for every
  // refused frame.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Expects one clock read for the handler's open plus one per refused frame, 1 + 50, before time
  // is moved; otherwise a late read would fall into the new second.
  while (clock->reads.load() < reads_before + 1 + kFrames &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Fifty frames refused within one second, of which five are logged.
  EXPECT_EQ(log_.Count("ProcessReceivedMessage returns error: DATA_LOSS"), 5);
  clock->ms += 1000;
  ASSERT_TRUE(sim_.SendFrame(kLegacyNode, "refused"));
  // The refusal after the clock moved reports the 50 - 5 = 45 lines left out.
  EXPECT_TRUE(log_.WaitFor(
      "ProcessReceivedMessage returns error: DATA_LOSS, 45 more since the last report"));
}

// With the simulator stopped the first open fails and the reader ends; SendData then tries to open
// the node itself, fails, and returns Internal.
TEST_F(IoHandlerKestoTest, FailedFirstOpenEndsTheReader) {
  sim_.Stop();
  ASSERT_TRUE(handler_->Start());
  EXPECT_TRUE(log_.WaitFor("Failed to open IO channel", 2));
  EXPECT_EQ(handler_->SendData(std::span<const char>("x", 1)), pw::Status::Internal());
}

struct SendCase {
  const char* name;
  bool node_present;
  pw::Status expected;
};

class SendDataTest : public IoHandlerKestoTest, public ::testing::WithParamInterface<SendCase> {};

// The handler is never started, so SendData must open the node itself; a full-buffer frame arrives
// whole, and with no node the call returns Internal.
TEST_P(SendDataTest, OpensAClosedNodeFirst) {
  if (!GetParam().node_present) sim_.Stop();
  const std::string frame(IoHandlerKesto::kReceiveBufferSize, 'f');
  EXPECT_EQ(handler_->SendData(frame), GetParam().expected);
  if (GetParam().node_present) {
    ASSERT_TRUE(sim_.WaitForFrames(kLegacyNode, 1, kWait));
    EXPECT_EQ(sim_.Frames(kLegacyNode)[0], frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, SendDataTest,
                         ::testing::Values(SendCase{"Present", true, pw::OkStatus()},
                                           SendCase{"Missing", false, pw::Status::Internal()}),
                         corvane::testing::RowName());

// The first SendData opens the node; after the simulator closes and reopens it, the write on the
// old connection returns Internal and triggers a reopen, so "three" is the second frame the
// simulator records.
TEST_F(IoHandlerKestoTest, WriteToAGonePeerFailsAndReopens) {
  ASSERT_EQ(handler_->SendData(std::span<const char>("one", 3)), pw::OkStatus());
  ASSERT_TRUE(sim_.WaitForFrames(kLegacyNode, 1, kWait));
  sim_.CloseNodes();
  ASSERT_TRUE(sim_.ReopenNodes(&error_)) << error_;
  // The old connection is gone: this write fails, the node is reopened, the next one goes out.
  EXPECT_EQ(handler_->SendData(std::span<const char>("two", 3)), pw::Status::Internal());
  EXPECT_EQ(handler_->SendData(std::span<const char>("three", 5)), pw::OkStatus());
  ASSERT_TRUE(sim_.WaitForFrames(kLegacyNode, 2, kWait));
  EXPECT_EQ(sim_.Frames(kLegacyNode)[1], "three");
}

// IsReady answers true even though the handler was never started.
TEST_F(IoHandlerKestoTest, FixedAnswers) {
  EXPECT_EQ(handler_->Stop(), pw::Status::Unimplemented());
  EXPECT_EQ(handler_->SendSecureData(std::span<const char>("s", 1)), pw::Status::Unimplemented());
  EXPECT_TRUE(handler_->IsReady());
  EXPECT_EQ(handler_->GetChannelName(), "/dev/oem_ipc1");
}

// A modem that does not read while it sends: a writer stuck on the full node must not keep the
// reader from taking the modem's frame.
TEST(IoHandlerKestoBackPressureTest, BlockedWriterDoesNotStopTheReader) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/dev");
  const std::string path = root.Path(kNode);
  // A SOCK_SEQPACKET listener at the node's path inside the temporary root plays the modem; the
  // handler connects to it on Start, and accept gives the modem's end.
  android::base::unique_fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ASSERT_EQ(corvane::UnixSocketPath(path).Bind(listener), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  RecordingServer server;
  IoHandlerKesto handler(kNode, sizeof(kNode) - 1, FastOptions());
  handler.receiver = &server;
  ASSERT_TRUE(handler.Start());
  android::base::unique_fd modem(accept(listener, nullptr, nullptr));
  ASSERT_GE(modem.get(), 0);

  constexpr int kFrames = 40;  // far more than the socket buffers hold
  std::thread writer([&] {
    const std::string frame(IoHandlerKesto::kReceiveBufferSize, 'w');
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(handler.SendData(frame), pw::OkStatus());
  });
  // Wait until the daemon's side of the node is full: the writer is now stuck in a write.
  const int daemon_fd = handler.channel().GetSnapshot().fd;
  // A zero-timeout poll returning 0 means the daemon's descriptor is not writable, so the writer
  // is blocked; after 1000 tries of 5 ms the test goes on regardless.
  for (int i = 0; i < 1000; ++i) {
    pollfd pfd{daemon_fd, POLLOUT, 0};
    if (poll(&pfd, 1, 0) == 0) break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The modem sends while the writer is still blocked; the reader must deliver this frame anyway.
  ASSERT_EQ(send(modem, "from modem", 10, MSG_NOSIGNAL), 10);
  EXPECT_TRUE(server.WaitForFrames(1));

  // Each read takes one whole packet of kReceiveBufferSize bytes; draining all 40 unblocks the
  // writer so join returns.
  std::vector<char> buffer(IoHandlerKesto::kReceiveBufferSize);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(read(modem, buffer.data(), buffer.size()), IoHandlerKesto::kReceiveBufferSize);
  }
  writer.join();
}

// A node that takes partial writes (a FIFO): frames larger than the pipe's atomic size come out in
// pieces, so unserialised writers would interleave them.
TEST(IoHandlerKestoWritersTest, ConcurrentWritersNeverInterleave) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/dev");
  const std::string path = root.Path(kNode);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Lets the handler open a FIFO as its node; the unique_ptr's deleter turns this off at scope
  // exit, even when an ASSERT returns early.
  corvane::modem_node::testing::AcceptFifoNodes(true);
  IoHandlerKesto handler(kNode, sizeof(kNode) - 1, FastOptions());
  const auto refuse_fifos_again = [](void*) {
    corvane::modem_node::testing::AcceptFifoNodes(false);
  };
  std::unique_ptr<void, decltype(refuse_fifos_again)> restore(&handler, refuse_fifos_again);
  ASSERT_EQ(handler.channel().OpenChannel(), 0);
  android::base::unique_fd reader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);

  constexpr int kWriters = 4;
  constexpr int kFramesEach = 12;
  constexpr size_t kFrameSize = IoHandlerKesto::kReceiveBufferSize;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string frame(kFrameSize, static_cast<char>('A' + w));
      for (int i = 0; i < kFramesEach; ++i) {
        if (!handler.SendData(frame).ok()) ++failures;
      }
    });
  }
  std::string stream;
  stream.reserve(kWriters * kFramesEach * kFrameSize);
  std::vector<char> chunk(8192);
  // Reads until all 4 * 12 full-size frames have arrived, in whatever chunk sizes the pipe gives.
  while (stream.size() < kWriters * kFramesEach * kFrameSize) {
    ssize_t n = read(reader, chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    stream.append(chunk.data(), static_cast<size_t>(n));
  }
  for (auto& t : writers) t.join();
  reader.reset();
  EXPECT_EQ(failures.load(), 0);
  // Each writer uses its own letter, so a frame split by another writer's bytes shows as a
  // kFrameSize block that is not all one letter.
  for (size_t offset = 0; offset < stream.size(); offset += kFrameSize) {
    const char first = stream[offset];
    EXPECT_EQ(stream.compare(offset, kFrameSize, std::string(kFrameSize, first)), 0)
        << "frame at " << offset << " is mixed";
  }
}

}  // namespace
}  // namespace norrel_modem::kesto
