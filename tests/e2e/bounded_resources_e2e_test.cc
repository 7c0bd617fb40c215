// What the modem and local clients cannot make the daemon hold: a large legacy transfer is copied
// in bounded memory, a read whose reply cannot fit a frame is refused without breaking the link,
// and UMI waits whose clients hung up give their threads back at once.
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "umi_socket_test_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";

class BoundedResourcesE2eTest : public E2eTest {
 protected:
  void StartLegacySystem() {
    root_.MakeDirs("/data/vendor/radio/mds");
    root_.MakeDirs("/data/vendor/radio/modem_temp_file");
    StartOnlineSystem({"--rpc-capability", "unsupported"});
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
  }
};

// 100 MB in chunks of 60,000 bytes: the copy into place never holds the file, so the daemon's
// peak stays near its idle size, and the target is whole.
TEST_F(BoundedResourcesE2eTest, ALargeLegacyTransferKeepsMemoryBoundedAndArrivesWhole) {
  constexpr uint64_t kTotal = 100ull * 1000 * 1000;
  constexpr uint64_t kChunk = 60000;
  constexpr long kPeakAllowanceKb = 16 * 1024;
  StartLegacySystem();
  // Warm: the first transfer sets up what every transfer uses.
  SimSteps("legacy request file-fill 1 warm.bin 200000 60000");
  ASSERT_TRUE(daemon_->WaitForOutput("Moved file into target path")) << daemon_->Output();
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
  const ResidentMemory idle = ReadResidentMemory(daemon_->pid());
  ASSERT_TRUE(ResetPeakMemory(daemon_->pid()));

  const auto started = std::chrono::steady_clock::now();
  SimSteps("legacy request file-fill 1 big.bin " + std::to_string(kTotal) + " " +
           std::to_string(kChunk));
  ASSERT_TRUE(daemon_->WaitForOutput("Moved file into target path", 2, 300s)) << "no copy";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const ResidentMemory after = ReadResidentMemory(daemon_->pid());
  std::cout << "legacy transfer of " << kTotal << " bytes in " << seconds << " s: resident idle "
            << idle.now_kb << " KiB, peak " << after.peak_kb << " KiB, now " << after.now_kb
            << " KiB\n";
  if (!kSanitizedBuild) {
    EXPECT_LE(after.peak_kb, idle.now_kb + kPeakAllowanceKb);
  }

  std::ifstream target(root_.Path("/data/vendor/radio/mds/big.bin"), std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t at = 0;
  bool whole = target.good();
  while (whole && target) {
    target.read(block.data(), static_cast<std::streamsize>(block.size()));
    for (std::streamsize i = 0; i < target.gcount() && whole; ++i, ++at) {
      whole = block[static_cast<size_t>(i)] == static_cast<char>('a' + at % 26);
    }
  }
  EXPECT_TRUE(whole) << "wrong byte at " << at;
  EXPECT_EQ(at, kTotal);
  EXPECT_FALSE(FileExists("/data/vendor/radio/modem_temp_file/big.bin"));
}

// A read whose reply could never reach the modem in one frame is refused as a failed read, at
// once; the link stays up and a read that fits is served.
TEST_F(BoundedResourcesE2eTest, AReadLargerThanAFrameIsRefusedAndTheLinkStaysUp) {
  root_.MakeDirs("/data/vendor/radio/mds");
  root_.WriteFile("/data/vendor/radio/mds/big.bin", std::string(200000, 'r'));
  StartLegacySystem();
  SimSteps("legacy request file-read 1 big.bin 0 100000");
  ASSERT_TRUE(sim_->WaitForOutput("legacy got response FileReadResponse")) << sim_->Output();
  EXPECT_TRUE(sim_->WaitForOutput("result=5 file_result=1")) << sim_->Output();
  EXPECT_EQ(daemon_->CountOutput("Failed to read target file correctly"), 1);
  SimSteps("legacy request file-read 1 big.bin 0 16");
  ASSERT_TRUE(sim_->WaitForOutput("result=0 file_result=0 data=rrrrrrrrrrrrrrrr"))
      << sim_->Output();
  EXPECT_EQ(daemon_->CountOutput("Read channel error"), 0) << daemon_->Output();
}

// 64 transfers the modem starts and never finishes fill the bound, whatever else lies in the
// temporary folder; a crash ends them and removes their temporaries, while the test's files and
// the UE-capability copies stay, and a fresh transfer after the reboot succeeds.
TEST_F(BoundedResourcesE2eTest, TransfersACrashAbandonsAreRemovedAndOtherFilesStay) {
  constexpr int kBound = 64;
  const std::string temp = "/data/vendor/radio/modem_temp_file/";
  root_.MakeDirs(temp);
  for (int i = 0; i < kBound; ++i) {
    root_.WriteFile(temp + "placed" + std::to_string(i), "placed");
    root_.WriteFile(temp + "uecap_log_file-" + std::to_string(1000 + i), "copy");
  }
  StartLegacySystem();
  for (int i = 0; i < kBound; ++i) {
    SimSteps("legacy request file-chunk 1 t" + std::to_string(i) + ".bin 4 0 ab");
  }
  ASSERT_TRUE(sim_->WaitForOutput("result=0 file_result=0", kBound)) << sim_->Output();
  for (int i = 0; i < kBound; ++i) EXPECT_TRUE(FileExists(temp + "t" + std::to_string(i) + ".bin"));
  SimSteps("legacy request file-chunk 1 over.bin 4 0 ab");
  ASSERT_TRUE(sim_->WaitForOutput("result=5 file_result=1")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Too many unfinished file transfers")) << daemon_->Output();

  SimSteps("crash");
  ASSERT_TRUE(daemon_->WaitForOutput("to CRASH")) << daemon_->Output();
  EXPECT_TRUE(PollFor(kDefaultWait, [&] {
    for (int i = 0; i < kBound; ++i) {
      if (FileExists(temp + "t" + std::to_string(i) + ".bin")) return false;
    }
    return true;
  }));
  EXPECT_TRUE(daemon_->WaitForOutput(
      "Modem left online, removed the temporary files of 64 unfinished file transfers"))
      << daemon_->Output();
  BootToOnline("CRASH EXIT");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!", 2)) << daemon_->Output();
  SimSteps("legacy request file-write 1 fresh.bin 4 abcd");
  ASSERT_TRUE(sim_->WaitForOutput("result=0 file_result=0", kBound + 1)) << sim_->Output();
  EXPECT_EQ(ReadFile("/data/vendor/radio/mds/fresh.bin"), "abcd");
  for (int i = 0; i < kBound; ++i) {
    EXPECT_EQ(ReadFile(temp + "placed" + std::to_string(i)), "placed");
    EXPECT_EQ(ReadFile(temp + "uecap_log_file-" + std::to_string(1000 + i)), "copy");
  }
}

// With the modem down, 64 waits fill every UMI connection thread; their clients hang up at once,
// and the threads are back within a second, so the next request is answered at once.
TEST_F(BoundedResourcesE2eTest, WaitsWhoseClientsHangUpGiveTheirThreadsBack) {
  constexpr int kWaits = 64;
  StartSim("offline");
  StartDaemon();
  const std::string socket = root_.Path(kSocket);
  ASSERT_TRUE(umi_testing::WaitUntilListening(socket));
  ASSERT_TRUE(PollFor(kDefaultWait, [&] { return FileExists(kPidFile); }));
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
  const size_t idle_threads = CountThreads(daemon_->pid());

  const std::string frame =
      umi_testing::Frame(std::string("\x0a\x04wait", 6) + "\x20" + EncodeVarint(1000000));
  std::vector<android::base::unique_fd> clients;
  for (int i = 0; i < kWaits; ++i) {
    android::base::unique_fd fd(umi_testing::Connect(socket));
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    clients.push_back(std::move(fd));
  }
  ASSERT_TRUE(PollFor(30s, [&] { return CountThreads(daemon_->pid()) >= idle_threads + kWaits; }))
      << "threads " << CountThreads(daemon_->pid()) << ", idle " << idle_threads;

  const auto hung_up = std::chrono::steady_clock::now();
  clients.clear();
  // A wait looks at its client every 100 ms; the time the threads took is printed below, the
  // bound is for a loaded machine.
  EXPECT_TRUE(PollFor(30s, [&] { return CountThreads(daemon_->pid()) <= idle_threads; }))
      << "threads " << CountThreads(daemon_->pid()) << ", idle " << idle_threads;
  const double freed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - hung_up).count();

  const auto asked = std::chrono::steady_clock::now();
  RunResult state = RunClient({"--state"}, kSanitizedBuild ? 10s : 5s);
  const double answered_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(state.exit_status, 0) << state.output;
  EXPECT_NE(state.output.find("Modem State: Offline."), std::string::npos) << state.output;
  EXPECT_EQ(daemon_->CountOutput("UMI client hung up, wait for modem online ended."), kWaits);
  std::cout << kWaits << " abandoned waits: threads back to " << idle_threads << " in " << freed_ms
            << " ms; --state answered in " << answered_ms << " ms\n";
}

}  // namespace
}  // namespace corvane::e2e
