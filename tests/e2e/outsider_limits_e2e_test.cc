// What a server or a modem cannot make the system hold or flood: the command-line client's connect
// and send end at its time-out whatever the server does, and the lines the modem can repeat at
// will (frames that do not decode, a node that keeps failing) are logged at most 5 times a second
// each, with the count of those left out.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/unix_socket_path.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";

// The lines of a log that contain `text`.
std::vector<std::string> LinesWith(const std::string& log, std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// What the lines of one kind account for: each line itself and the ones it says were left out.
uint64_t EventsAccountedFor(const std::vector<std::string>& lines) {
  uint64_t events = 0;
  for (const std::string& line : lines) {
    events += 1;
    const size_t more = line.rfind(", ");
    if (more != std::string::npos && line.ends_with(" more since the last report")) {
      events += std::strtoull(line.c_str() + more + 2, nullptr, 10);
    }
  }
  return events;
}

// The lines by the thread that logged them ("MM-DD HH:MM:SS.mmm PID TID ..."): each node's reader
// has limits of its own.
std::map<std::string, std::vector<std::string>> ByThread(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> by_thread;
  for (const std::string& line : lines) {
    std::istringstream fields(line.size() > 18 ? line.substr(18) : "");
    std::string pid, tid;
    fields >> pid >> tid;
    by_thread[tid].push_back(line);
  }
  return by_thread;
}

// A line's time of day in milliseconds ("MM-DD HH:MM:SS.mmm ...").
int64_t LineTimeMs(const std::string& line) {
  if (line.size() < 18) return 0;
  const int64_t h = std::atoi(line.substr(6, 2).c_str());
  const int64_t m = std::atoi(line.substr(9, 2).c_str());
  const int64_t s = std::atoi(line.substr(12, 2).c_str());
  const int64_t ms = std::atoi(line.substr(15, 3).c_str());
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// No more than 5 lines in any second: over the span from the first line to the last, at most 5
// for each second begun (a little room for the time between the decision and the stamp).
void ExpectAtMostFiveASecond(const std::vector<std::string>& lines, std::string_view kind) {
  if (lines.empty()) return;
  const int64_t span = LineTimeMs(lines.back()) - LineTimeMs(lines.front());
  EXPECT_LE(lines.size(), static_cast<size_t>(5 * ((span + 100) / 1000 + 1)))
      << kind << ": " << lines.size() << " lines in " << span << " ms";
}

class OutsiderLimitsE2eTest : public E2eTest {
 protected:
  std::string SocketPath() const { return root_.Path(kSocket); }

  // Runs `count` clients with `args` at once; their exit statuses and outputs, and how long the
  // slowest took.
  std::vector<RunResult> RunClients(int count, const std::vector<std::string>& args,
                                    double* slowest_s) {
    std::vector<std::unique_ptr<Process>> clients;
    const auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
      clients.push_back(Process::Start(
          PlatformPath(), args, root_.Path("/client-at-once-" + std::to_string(i) + ".log")));
      clients.back()->CloseInput();
    }
    std::vector<RunResult> results;
    for (auto& client : clients) {
      RunResult result;
      result.exit_status = client->Wait(kSanitizedBuild ? 20s : 10s).value_or(-1);
      result.output = client->Output();
      results.push_back(result);
    }
    *slowest_s = std::chrono::duration<double>(Clock::now() - started).count();
    return results;
  }
};

// A server that listens but never accepts, its backlog full; one that accepts and never reads a
// request too large for the socket's buffer; and a daemon that is stopped: each `-t 2` client
// ends DEADLINE_EXCEEDED instead of waiting in connect or send. The time bound is loose: it takes
// in the clients' start and end on a loaded host; the figures are printed.
TEST_F(OutsiderLimitsE2eTest, TheClientsConnectAndSendEndAtItsTimeout) {
  root_.MakeDirs("/data/vendor/radio");
  const corvane::UnixSocketPath address(SocketPath());
  auto expect_deadline = [](const std::vector<RunResult>& runs, double slowest_s,
                            const char* what) {
    for (const RunResult& run : runs) {
      EXPECT_NE(run.output.find("[trisk] Result Status: DEADLINE_EXCEEDED"), std::string::npos)
          << what << ": " << run.output;
    }
    std::cout << what << ": " << runs.size() << " clients with -t 2 ended DEADLINE_EXCEEDED, the "
              << "last after " << slowest_s << " s\n";
  };
  double slowest_s = 0;
  {
    android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(address.Bind(listener), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<android::base::unique_fd> fillers;
    for (int i = 0; i < 64; ++i) {
      android::base::unique_fd filler(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (address.Connect(filler) != 0) break;
      fillers.push_back(std::move(filler));
    }
    expect_deadline(RunClients(1, {"test", "-c", "state", "-t", "2"}, &slowest_s), slowest_s,
                    "never accepts");
    EXPECT_LT(slowest_s, kSanitizedBuild ? 12 : 6);
  }
  {
    address.Unlink();
    android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(address.Bind(listener), 0);
    ASSERT_EQ(listen(listener, 5), 0);
    android::base::unique_fd accepted;
    std::thread acceptor([&] { accepted.reset(accept(listener, nullptr, nullptr)); });
    root_.WriteFile("/parameter.txt", std::string(250000, 'p'));
    expect_deadline(
        RunClients(1, {"test", "-c", "state", "-f", root_.Path("/parameter.txt"), "-t", "2"},
                   &slowest_s),
        slowest_s, "never reads");
    EXPECT_LT(slowest_s, kSanitizedBuild ? 12 : 6);
    acceptor.join();
  }
  address.Unlink();
  StartSim("offline");
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started.")) << daemon_->Output();
  ASSERT_TRUE(PollFor(kDefaultWait, [&] {
    return RunClient({"umi", "-c", "state", "-q"}).exit_status == 0;
  }));
  ASSERT_TRUE(daemon_->Signal(SIGSTOP));
  // More clients than the backlog holds: some wait in connect, the others for the answer.
  expect_deadline(RunClients(8, {"test", "-c", "state", "-t", "2"}, &slowest_s), slowest_s,
                  "stopped daemon");
  EXPECT_LT(slowest_s, kSanitizedBuild ? 12 : 6);
  ASSERT_TRUE(daemon_->Signal(SIGCONT));
}

class ModemFloodE2eTest : public OutsiderLimitsE2eTest {
 protected:
  void SetUp() override {
    StartOnlineSystem({"--rpc-capability", "unsupported"});
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
  }
};

// The modem sends the same undecodable frame on both nodes as fast as the daemon takes them: every
// kind of line the frames cause is logged at most 5 times a second, and the lines account for
// every frame.
TEST_F(ModemFloodE2eTest, UndecodableFramesAreLoggedAtMostFiveTimesASecondEach) {
  constexpr int kFloodMs = 2000;
  // What the simulator says it sent, over all its floods so far.
  uint64_t legacy_frames = 0, rpc_frames = 0;
  int floods = 0;
  auto flood = [&](int ms) {
    SimSteps("flood:" + std::to_string(ms));
    ASSERT_TRUE(sim_->WaitForOutput("flood sent ", ++floods, 30s)) << sim_->Output();
    legacy_frames = rpc_frames = 0;
    for (const std::string& line : LinesWith(sim_->Output(), "flood sent ")) {
      uint64_t legacy = 0, rpc = 0;
      ASSERT_EQ(
          sscanf(line.substr(line.find("flood sent ")).c_str(),
                 "flood sent %lu frames on /dev/oem_ipc1 and %lu on /dev/oem_ipc3", &legacy, &rpc),
          2)
          << line;
      legacy_frames += legacy;
      rpc_frames += rpc;
    }
  };
  flood(kFloodMs);
  struct Kind {
    const char* text;
    const uint64_t* frames;
  };
  const Kind kinds[] = {
      {"Refused a legacy frame of 11 bytes that does not parse", &legacy_frames},
      {"ParseFromArray failed", &legacy_frames},
      {"ProcessReceivedMessage returns error: INTERNAL", &legacy_frames},
      {"ProcessReceivedMessage returns error: DATA_LOSS", &rpc_frames},
  };
  // A short flood now and then, until every kind has logged a line after the last frame, so that
  // its count is complete.
  auto accounted = [&] {
    const std::string log = daemon_->Output();
    for (const Kind& kind : kinds) {
      if (EventsAccountedFor(LinesWith(log, kind.text)) != *kind.frames) return false;
    }
    return true;
  };
  ASSERT_TRUE(PollFor(30s, [&] {
    if (accounted()) return true;
    std::this_thread::sleep_for(300ms);  // the limit's next second
    flood(1);
    return false;
  })) << daemon_->Output();
  const std::string log = daemon_->Output();
  for (const Kind& kind : kinds) {
    const std::vector<std::string> lines = LinesWith(log, kind.text);
    ExpectAtMostFiveASecond(lines, kind.text);
    std::cout << kind.text << ": " << lines.size() << " lines for " << *kind.frames << " frames\n";
  }
  EXPECT_TRUE(daemon_->IsRunning());
}

// A node that cannot be served (a regular file where the modem's socket was): its reader's reopen
// loop logs each kind of line at most 5 times a second, counting the others.
TEST_F(ModemFloodE2eTest, ANodeThatCannotBeServedIsLoggedAtMostFiveTimesASecond) {
  SimSteps("close-nodes");
  ASSERT_TRUE(daemon_->WaitForOutput("Read channel error, size:0")) << daemon_->Output();
  root_.WriteFile("/dev/oem_ipc1", "");
  std::this_thread::sleep_for(3s);  // the node stays unusable for that long
  const std::string log = daemon_->Output();
  for (const char* kind :
       {"Read channel error", "Open IO channel, fd:", "Failed to open IO channel, fd: -1"}) {
    for (const auto& [thread, lines] : ByThread(LinesWith(log, kind))) {
      ExpectAtMostFiveASecond(lines, kind);
      std::cout << kind << " (thread " << thread << "): " << lines.size() << " lines for "
                << EventsAccountedFor(lines) << " events\n";
    }
  }
  EXPECT_TRUE(daemon_->IsRunning());
}

}  // namespace
}  // namespace corvane::e2e
