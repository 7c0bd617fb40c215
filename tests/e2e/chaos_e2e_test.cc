// A bounded chaos run against the real daemon and simulator: modem crashes and boots, node resets,
// garbage frames on the nodes and on the UMI socket, bursts of concurrent and slow UMI clients,
// and signals in bursts. Afterwards the daemon must be alive, online and answering, with its
// threads and descriptors back to their idle numbers, and nothing outside its root touched.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "umi_socket_test_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";
constexpr int kCycles = 8;
constexpr int kClientsPerBurst = 50;
constexpr int kSlowClients = 8;

size_t CountEntries(const std::string& dir) {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The threads or descriptors of a process, keyed so a leftover can be told apart: a thread by its
// id, shown with its name, where it waits in the kernel and its system call with the first
// argument (a blocked read or poll names its descriptor there); a descriptor by its number and
// target.
using Snapshot = std::map<std::string, std::string>;

std::string UnixSocketPath(const std::string& target) {
  // "socket:[inode]"; /proc/net/unix lists the inode in its seventh column, the path after it.
  if (target.rfind("socket:[", 0) != 0) return "";
  const std::string inode = target.substr(8, target.size() - 9);
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field, path;
    for (int i = 0; i < 7; ++i) fields >> field;
    if (field == inode) return fields >> path ? " " + path : " (no path)";
  }
  return "";
}

Snapshot Threads(pid_t pid) {
  Snapshot threads;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string task = it->path().string();
    std::istringstream call(ReadLine(task + "/syscall"));
    std::string number, first_argument;
    call >> number >> first_argument;
    threads[it->path().filename().string()] = ": " + ReadLine(task + "/comm") + ", waiting in " +
                                              ReadLine(task + "/wchan") + ", syscall " + number +
                                              " (" + first_argument + ")";
  }
  return threads;
}

// `socket_paths` adds the path of each unix socket (slow: reads /proc/net/unix each time).
Snapshot Descriptors(pid_t pid, bool socket_paths = false) {
  Snapshot descriptors;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    descriptors[it->path().filename().string() + " " + target] =
        socket_paths ? UnixSocketPath(target) : "";
  }
  return descriptors;
}

// The entries of `now` that `idle` did not have, one a line.
std::string Added(const Snapshot& idle, const Snapshot& now) {
  std::string added;
  for (const auto& [key, what] : now) {
    if (!idle.contains(key)) added += "  " + key + what + "\n";
  }
  return added;
}

// A "state" request frame: field 1 (command) and field 4 (timeout) of the request message.
std::string StateRequest() {
  std::string body = "\x0a\x05state";
  body += '\x20';
  body += '\x0a';
  return umi_testing::Frame(body);
}

// One exchange on a fresh connection; true when a whole response frame came back.
bool Exchange(const std::string& path, const std::string& frame) {
  android::base::unique_fd fd(umi_testing::Connect(path));
  if (!fd.ok()) return false;
  timeval tv{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  bool ok =
      send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  uint64_t length = 0;
  ok = ok && recv(fd, &length, sizeof(length), MSG_WAITALL) == sizeof(length) && length < 65536;
  std::string body(length, '\0');
  ok = ok &&
       (length == 0 || recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length));
  return ok;
}

// Sends `bytes` and closes at once, without waiting for anything.
void SendAndClose(const std::string& path, std::string_view bytes) {
  android::base::unique_fd fd(umi_testing::Connect(path));
  if (!fd.ok()) return;
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A directory of the host outside the test's root, removed at the end.
class OutsideDir {
 public:
  OutsideDir() {
    char pattern[] = "/tmp/corvane_outside_XXXXXX";
    dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~OutsideDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + name; }
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
};

class ChaosTest : public E2eTest {
 protected:
  // Waits until the daemon has at most as many threads and descriptors as `idle_threads` and
  // `idle_descriptors` (connection threads and descriptors end a moment after their client), plus
  // the RIL client's once it is connected. Otherwise says which it has that it did not have then.
  ::testing::AssertionResult SettlesToIdle(const Snapshot& idle_threads,
                                           const Snapshot& idle_descriptors, Snapshot* threads,
                                           Snapshot* descriptors) {
    // A boot on the legacy handler (the RPC capability check fails when the first write after a
    // node reset meets the dead node) sends the GNSS coex request, which connects the RIL client;
    // the daemon keeps that connection and its reader thread for its whole life.
    size_t ril = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      // Read first: it connects a moment after the handler is chosen.
      ril = RilConnected() && !ril_at_idle_ ? 1 : 0;
      *threads = Threads(daemon_->pid());
      *descriptors = Descriptors(daemon_->pid());
      if (threads->size() <= idle_threads.size() + ril &&
          descriptors->size() <= idle_descriptors.size() + ril) {
        return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    *descriptors = Descriptors(daemon_->pid(), true);
    return ::testing::AssertionFailure()
           << (ril != 0 ? "the RIL client is connected\n" : "") << "threads: idle "
           << idle_threads.size() << ", now " << threads->size() << "\n"
           << Added(idle_threads, *threads) << "descriptors: idle " << idle_descriptors.size()
           << ", now " << descriptors->size() << "\n"
           << Added(idle_descriptors, *descriptors);
  }

  bool RilConnected() const { return daemon_->CountOutput("RilClientHelperDLImpl::Open") > 0; }

  bool ril_at_idle_ = false;

  void ExpectAnswering() {
    RunResult state = RunClient({"--state"});
    EXPECT_EQ(state.exit_status, 0) << state.output;
    EXPECT_NE(state.output.find("Modem State: Online"), std::string::npos) << state.output;
    RunResult stat = RunClient({"--modemstat"});
    EXPECT_EQ(stat.exit_status, 0) << stat.output;
    EXPECT_NE(stat.output.find("Send signal for modemstat request"), std::string::npos)
        << stat.output;
  }
};

TEST_F(ChaosTest, DaemonSurvivesAndReturnsToIdle) {
  const auto started = std::chrono::steady_clock::now();
  // Files outside the root, reachable only through links planted at paths the daemon writes. (A
  // second TempRoot would take over CORVANE_ROOT.)
  OutsideDir outside;
  outside.WriteFile("/victim", "untouched");
  ASSERT_EQ(chmod(outside.Path("/victim").c_str(), 0600), 0);
  root_.MakeDirs("/data/vendor/modem_stat");
  root_.MakeDirs("/data/vendor/radio/extended_logs");
  for (const char* planted : {"/data/vendor/modem_stat/debug.txt",
                              "/data/vendor/radio/extended_logs/extended_log_modem.txt"}) {
    ASSERT_EQ(symlink(outside.Path("/victim").c_str(), root_.Path(planted).c_str()), 0);
  }
  struct stat victim_before {};
  ASSERT_EQ(stat(outside.Path("/victim").c_str(), &victim_before), 0);

  StartOnlineSystem();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())))
      << "pid file: '" << ReadFile(kPidFile) << "' daemon " << daemon_->pid();
  ExpectAnswering();
  std::this_thread::sleep_for(300ms);
  const Snapshot idle_threads = Threads(daemon_->pid());
  const Snapshot idle_descriptors = Descriptors(daemon_->pid());
  ril_at_idle_ = RilConnected();
  Snapshot threads;
  Snapshot descriptors;

  const std::string socket = root_.Path(kSocket);
  std::mt19937 random(4711);
  std::atomic<int> answered{0};
  int requests = 0;
  int signals = 0;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // Slow clients: half a frame, then silence until the burst is over.
    std::vector<android::base::unique_fd> slow;
    for (int i = 0; i < kSlowClients; ++i) {
      android::base::unique_fd fd(umi_testing::Connect(socket));
      if (fd.ok()) {
        send(fd, "\x20\x00", 2, MSG_NOSIGNAL);
        slow.push_back(std::move(fd));
      }
    }
    // The modem crashes and boots while clients, garbage and signals arrive.
    SimSteps("crash,wait:100,booting,wait:200,garbage:20,close-nodes,wait:100,reopen-nodes");
    std::vector<std::thread> clients;
    for (int i = 0; i < kClientsPerBurst; ++i) {
      clients.emplace_back([&] {
        if (Exchange(socket, StateRequest())) ++answered;
      });
    }
    requests += kClientsPerBurst;
    for (int i = 0; i < 20; ++i) {
      std::string junk(random() % 64, '\0');
      for (char& c : junk) c = static_cast<char>(random());
      SendAndClose(socket, junk);
    }
    SendAndClose(socket, umi_testing::Frame(std::string(100, '\xff')));
    for (int i = 0; i < 10; ++i) {
      for (int signo : {SIGUSR1, SIGUSR2, 28}) {
        daemon_->Signal(signo);
        ++signals;
      }
    }
    for (std::thread& client : clients) client.join();
    slow.clear();

    SimSteps("online");
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ", cycle + 1, 30s))
        << daemon_->Output();
    ASSERT_TRUE(daemon_->IsRunning()) << daemon_->Output();
    // Checked after every cycle, so a leftover is named with the cycle that left it.
    ASSERT_TRUE(SettlesToIdle(idle_threads, idle_descriptors, &threads, &descriptors));
  }

  EXPECT_TRUE(daemon_->IsRunning());
  ExpectAnswering();
  EXPECT_TRUE(SettlesToIdle(idle_threads, idle_descriptors, &threads, &descriptors));

  EXPECT_EQ(outside.ReadFile("/victim"), "untouched");
  struct stat victim_after {};
  ASSERT_EQ(stat(outside.Path("/victim").c_str(), &victim_after), 0);
  EXPECT_EQ(victim_after.st_mode, victim_before.st_mode);
  EXPECT_EQ(victim_after.st_mtim.tv_sec, victim_before.st_mtim.tv_sec);
  EXPECT_EQ(victim_after.st_mtim.tv_nsec, victim_before.st_mtim.tv_nsec);
  EXPECT_EQ(CountEntries(outside.dir()), 1u);

  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "chaos: " << kCycles << " crash and boot cycles, " << requests
            << " concurrent UMI requests (" << answered.load() << " answered), "
            << kCycles * kSlowClients << " slow clients, " << kCycles * 21
            << " garbage connections, " << kCycles * 40 << " garbage frames on the nodes, "
            << signals << " signals in " << seconds << " s; threads " << idle_threads.size()
            << " -> " << threads.size() << ", descriptors " << idle_descriptors.size() << " -> "
            << descriptors.size() << "\n";
}

}  // namespace
}  // namespace corvane::e2e
