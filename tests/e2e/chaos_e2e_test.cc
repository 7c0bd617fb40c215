// A bounded chaos run against the real daemon and simulator: modem crashes and boots, node resets,
// garbage frames on the nodes and on the UMI socket, bursts of concurrent and slow UMI clients,
// and signals in bursts. Afterwards the daemon must be alive, online and answering, with its
// threads and descriptors back to their idle numbers, and nothing outside its root touched.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

// One exchange of a state request on a fresh connection; true when a whole response frame came
// back that answers it: result SUCCESS (left out on the wire) and the state line.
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
  return ok && body.starts_with('\x12') && body.find("Modem State: ") != std::string::npos;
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
                              "/data/vendor/radio/extended_logs/extended_log_modem.txt",
                              "/data/vendor/radio/corvane_platform_config"}) {
    ASSERT_EQ(symlink(outside.Path("/victim").c_str(), root_.Path(planted).c_str()), 0);
  }
  struct stat victim_before {};
  ASSERT_EQ(stat(outside.Path("/victim").c_str(), &victim_before), 0);

  StartOnlineSystem();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())))
      << "pid file: '" << ReadFile(kPidFile) << "' daemon " << daemon_->pid();
  ExpectAnswering();
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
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
  // Answering "state" needs the daemon alone, not the crashing modem, and connections past the UMI
  // server's thread bound wait in its queue rather than being refused: every request is answered.
  EXPECT_EQ(answered.load(), requests);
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

// Connections to the daemon's binder endpoint that never greet, 200 at once: at most 64 hold a
// thread, each is closed after the greeting time-out, a binder client is served while they wait
// and afterwards, and the daemon's threads and descriptors come back to idle.
class BinderFloodTest : public ChaosTest {
 protected:
  BinderFloodTest() { setenv("CORVANE_BINDER_GREETING_WAIT_MS", "500", 1); }
  ~BinderFloodTest() override { unsetenv("CORVANE_BINDER_GREETING_WAIT_MS"); }

  RunResult Version() {
    RunResult result;
    auto client =
        Process::Start(CORVANE_BINDER_CLIENT_PATH, {"version"},
                       root_.Path("/binder-client-" + std::to_string(++clients_) + ".log"));
    if (client == nullptr) return result;
    client->CloseInput();
    result.exit_status = client->Wait(kDefaultWait).value_or(-1);
    result.output = client->Output();
    return result;
  }

  int clients_ = 0;
};

TEST_F(BinderFloodTest, ConnectionsThatNeverGreetAreClosedAndClientsServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr int kSilent = 200;
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Successfully registered instance for the corvane_platform."))
      << daemon_->Output();
  ExpectAnswering();
  EXPECT_EQ(Version().output, "version 3\n");
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
  const Snapshot idle_threads = Threads(daemon_->pid());
  const Snapshot idle_descriptors = Descriptors(daemon_->pid());
  ril_at_idle_ = RilConnected();

  // The daemon's endpoint "<pid>.<nonce>" (the service link's path is too long for an address).
  std::string endpoint;
  for (const auto& entry :
       std::filesystem::directory_iterator(root_.Path("/dev/socket/binder/proc"))) {
    if (entry.path().filename().string().starts_with(std::to_string(daemon_->pid()) + ".")) {
      endpoint = entry.path().string();
    }
  }
  ASSERT_FALSE(endpoint.empty());
  const auto started = std::chrono::steady_clock::now();
  std::vector<android::base::unique_fd> silent(kSilent);
  size_t most_threads = 0;
  // Connects beyond the daemon's listen queue wait for it, so they run beside the client below.
  std::thread connector([&] {
    for (android::base::unique_fd& fd : silent) fd.reset(umi_testing::Connect(endpoint));
  });
  // The silent connections are root's and fill root's share of greeting places; a client of
  // another uid must still be served meanwhile. It keeps group 0, which the service's socket lets
  // in, and the root's folders are opened to it.
  ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
  const RunResult during =
      RunAsStranger(CORVANE_BINDER_CLIENT_PATH, {"version"}, /*keep_group=*/true);
  connector.join();
  int closed = 0;
  for (android::base::unique_fd& fd : silent) {
    most_threads = std::max(most_threads, Threads(daemon_->pid()).size());
    if (!fd.ok()) continue;
    // The daemon's hello, then the end of the connection.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char chunk[256];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof(chunk), 0)) > 0) {
    }
    if (n == 0) ++closed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(during.output, "version 3\n");
  EXPECT_EQ(closed, kSilent);
  EXPECT_LE(most_threads, idle_threads.size() + 64 + 4);
  silent.clear();

  Snapshot threads;
  Snapshot descriptors;
  EXPECT_TRUE(SettlesToIdle(idle_threads, idle_descriptors, &threads, &descriptors));
  EXPECT_EQ(Version().output, "version 3\n");
  EXPECT_TRUE(daemon_->IsRunning());
  std::cout << "binder flood: " << kSilent << " silent connections closed in " << seconds
            << " s, at most " << most_threads << " threads (idle " << idle_threads.size()
            << "); threads " << idle_threads.size() << " -> " << threads.size() << ", descriptors "
            << idle_descriptors.size() << " -> " << descriptors.size() << "\n";
}

// Links planted by anyone with the radio user's rights, at every place the daemon reads or writes
// a file the modem names: (a) a directory below the root pointing outside, (b) a final component
// pointing at an outside file, (c) a relative link to a file of the same directory, (d) ".." and
// absolute names. Nothing outside changes and no outside byte reaches the modem.
class PlantedLinksTest : public ChaosTest {
 protected:
  void Link(const std::string& target, std::string_view device_path) {
    std::error_code ec;
    std::filesystem::remove_all(root_.Path(device_path), ec);
    root_.MakeDirs(std::filesystem::path(device_path).parent_path().string());
    ASSERT_EQ(symlink(target.c_str(), root_.Path(device_path).c_str()), 0) << device_path;
  }
};

TEST_F(PlantedLinksTest, EveryReaderAndWriterStaysBelowItsDirectory) {
  OutsideDir outside;
  // Begins like a UE-capability file (version 9), so a copy read through a link would be served.
  const std::string secret = std::string("\x08\x09", 2) + "OUTSIDE-SECRET-BYTES";
  const std::string secret_hex = "4f55545349444521";  // "OUTSIDE!" never appears in answers
  ASSERT_EQ(mkdir(outside.Path("/dir").c_str(), 0755), 0);
  outside.WriteFile("/secret", secret);
  outside.WriteFile("/dir/secret", secret);
  const std::vector<std::string> sentinels = {"/secret", "/dir/secret"};
  auto snapshot = [&] {
    std::string all;
    for (const std::string& name : sentinels) all += name + "=" + outside.ReadFile(name) + ";";
    return all + std::to_string(CountEntries(outside.dir())) + "," +
           std::to_string(CountEntries(outside.Path("/dir")));
  };
  const std::string before = snapshot();

  // (a) directories below the root that lead outside.
  for (const char* dir : {"/data/vendor/radio/mds", "/data/vendor/rfsout",
                          "/vendor/firmware/uecapconfig", "/data/vendor/modem_stat",
                          "/data/vendor/radio/extended_logs", "/data/vendor/radio/trisk"}) {
    Link(outside.Path("/dir"), dir);
  }
  // (b) final components that lead outside, (c) a relative link beside its file.
  root_.WriteFile("/data/vendor/radio/sim/f", "inside");
  root_.WriteFile("/data/vendor/rfs/f", "inside");
  root_.MakeDirs("/data/vendor/radio/modem_temp_file");
  root_.MakeDirs("/data/vendor/radio/ota_uecap");
  for (const char* planted :
       {"/data/vendor/radio/sim/out", "/data/vendor/rfs/out", "/data/vendor/radio/ota_uecap/out",
        "/data/vendor/radio/modem_temp_file/tmpout"}) {
    Link(outside.Path("/secret"), planted);
  }
  Link("f", "/data/vendor/radio/sim/rel");
  Link("f", "/data/vendor/rfs/rel");

  StartOnlineSystem();
  SimSteps("uecap write ota good version=5");
  ASSERT_TRUE(sim_->WaitForOutput("uecap wrote /data/vendor/radio/ota_uecap/good"))
      << sim_->Output();
  Link("good", "/data/vendor/radio/ota_uecap/rel");

  struct Case {
    const char* line;
    const char* marker;    // what the simulator's outcome line holds
    const char* expected;  // part of that line
  };
  const Case cases[] = {
      // File operation service.
      {"fileop write 1 x 0 PWNED", "fileop Write answered", "NOT_FOUND"},
      {"fileop append 1 x PWNED", "fileop Append answered", "NOT_FOUND"},
      {"fileop read 1 secret 0 32", "fileop Read answered", "ABORTED"},
      {"fileop write 4 out 0 PWNED", "fileop Write answered", "NOT_FOUND"},
      {"fileop indication 4 out 0 PWNED", "fileop WriteIndication answered", "NOT_FOUND"},
      {"fileop append 4 out PWNED", "fileop Append answered", "NOT_FOUND"},
      {"fileop read 4 out 0 32", "fileop Read answered", "ABORTED"},
      {"fileop read 4 rel 0 32", "fileop Read answered", "OK size=10 bytes=08001206696e73696465"},
      {"fileop write 4 rel 0 PWNED", "fileop Write answered", "NOT_FOUND"},
      {"fileop write 4 ../x 0 PWNED", "fileop Write answered", "INVALID_ARGUMENT"},
      {"fileop read 4 ../../../secret 0 32", "fileop Read answered", "INVALID_ARGUMENT"},
      // Remote file system.
      {"rfs read /data/vendor/rfsout/secret 100 10", "rfs Read", "done NOT_FOUND"},
      {"rfs write a /data/vendor/rfsout/new truncate PWNED", "rfs Write a answered", "NOT_FOUND"},
      {"rfs delete /data/vendor/rfsout/secret", "rfs Delete", "answered NOT_FOUND"},
      {"rfs read /data/vendor/rfs/out 100 10", "rfs Read", "done NOT_FOUND"},
      {"rfs write b /data/vendor/rfs/out append PWNED", "rfs Write b answered", "NOT_FOUND"},
      {"rfs read /data/vendor/rfs/rel 100 10", "rfs Read", "done OK chunks=1 sizes=6 bytes=6"},
      {"rfs write c /data/vendor/rfs/rel truncate PWNED", "rfs Write c answered", "NOT_FOUND"},
      {"rfs read /data/vendor/rfs/../../../secret 100 10", "rfs Read", "INVALID_ARGUMENT"},
      {"rfs read data/vendor/rfs/f 100 10", "rfs Read", "INVALID_ARGUMENT"},
      // The link itself goes, never what it names.
      {"rfs delete /data/vendor/rfs/out", "rfs Delete", "answered OK"},
      // UE-capability files over the RPC link: the default directory leads outside.
      {"uecap read secret 4000", "uecap read secret:", "ABORTED"},
      {"uecap read out 4000", "uecap read out:", "ABORTED"},
      {"uecap read rel 4000", "uecap read rel:", "OK, 1 blocks"},
      // The legacy link.
      {"legacy request file-write 1 x 64 PWNED", "FileWriteResponse", "result=5 file_result=1"},
      {"legacy request file-append 1 x PWNED", "FileAppendResponse", "result=5"},
      {"legacy request file-read 1 secret 0 8", "FileReadResponse", "result=5 file_result=1"},
      {"legacy request file-chunk 4 tmpout 12 4 PWNE", "FileWriteResponse",
       "result=5 file_result=1"},
      {"legacy request file-append 4 out PWNED", "FileAppendResponse", "result=5"},
      {"legacy request file-read 4 out 0 8", "FileReadResponse", "result=5 file_result=1"},
      {"legacy request file-read 4 rel 0 6", "FileReadResponse",
       "result=0 file_result=0 data=inside"},
      {"legacy request file-append 4 rel PWNED", "FileAppendResponse", "result=5"},
      {"legacy request file-write 4 ../x 64 PWNED", "FileWriteResponse", "file_result=2"},
      {"legacy request uecap-read 3 secret 100 50", "legacy uecap secret", "failed: result=5"},
      {"legacy request uecap-read 3 out 100 50", "legacy uecap out", "failed: result=5"},
      {"legacy request uecap-read 3 rel 100 50", "legacy uecap rel", "got "},
      // The modem sets the over-the-air directory: a relative one or one with ".." counts as
      // missing, and the default directory leads outside.
      {"prop set persist.vendor.modem.uecapconfig.ota.directory /data/../../dir/", "prop Set",
       "answered OK"},
      {"uecap read secret 4000", "uecap read secret:", "ABORTED"},
      {"legacy request uecap-read 3 good 100 50", "legacy uecap good", "failed: result=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string answer = Ask(c.line, c.marker);
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    EXPECT_EQ(answer.find("OUTSIDE"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(secret_hex), std::string::npos) << answer;
  }

  // Writers the modem only feeds: statistics, extended logs, and the log-ring dump.
  SimSteps("rpc report - PWNED");
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open modemstat dump file")) << daemon_->Output();
  SimSteps("rpc logind modem - PWNED");
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to write to extended log file")) << daemon_->Output();
  SimSteps("legacy indication extended-log modem PWNED");
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open extended log file")) << daemon_->Output();
  SimSteps("legacy indication modemstat - PWNED");
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open modemstat dump file", 2)) << daemon_->Output();
  const RunResult dump = RunClient(
      {"umi", "-c", "trisk_log", "-a", "dump", "-p", "/data/vendor/radio/trisk/pwned.log"});
  EXPECT_NE(dump.output.find("Dump trisk log failed! Error: INVALID_ARGUMENT"), std::string::npos)
      << dump.output;

  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(sim_->Output().find("OUTSIDE"), std::string::npos);
  EXPECT_TRUE(daemon_->IsRunning());
}

// The files the daemon keeps for itself, the active-handler file (rewritten at every RPC_READY)
// and the UART capture (rewritten after a failed boot), with (a) "/data/vendor/radio" replaced by
// a link to an outside folder, (b) final links to an outside file, (c) FIFOs at their paths.
// Nothing outside changes, no outside byte lands below the root, and every boot is followed.
TEST_F(PlantedLinksTest, TheDaemonsOwnFilesStayBelowTheRoot) {
  constexpr std::string_view kCapture = "/data/vendor/radio/modem_uart_logs.txt";
  OutsideDir outside;
  ASSERT_EQ(mkdir(outside.Path("/dir").c_str(), 0755), 0);
  outside.WriteFile("/secret", "OUTSIDE-SECRET-BYTES\n");
  outside.WriteFile("/dir/corvane_platform_config", "OUTSIDE-CONFIG");
  outside.WriteFile("/dir/modem_uart_logs.txt", "OUTSIDE-CAPTURE\n");
  ASSERT_EQ(chmod(outside.Path("/secret").c_str(), 0600), 0);
  // Contents, modes and modification times of everything outside, and how many entries there are.
  auto snapshot = [&] {
    std::string all;
    for (const char* name :
         {"/secret", "/dir/corvane_platform_config", "/dir/modem_uart_logs.txt"}) {
      struct stat st {};
      stat(outside.Path(name).c_str(), &st);
      all += std::string(name) + "=" + outside.ReadFile(name) +
             " mode=" + std::to_string(st.st_mode) + " mtime=" + std::to_string(st.st_mtim.tv_sec) +
             "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return all + std::to_string(CountEntries(outside.dir())) + "," +
           std::to_string(CountEntries(outside.Path("/dir")));
  };
  const std::string before = snapshot();
  const std::string radio = root_.Path("/data/vendor/radio");
  auto kind = [&](std::string_view device_path) {
    struct stat st {};
    if (lstat(root_.Path(device_path).c_str(), &st) != 0) return std::string("missing");
    return std::string(S_ISREG(st.st_mode)    ? "file"
                       : S_ISLNK(st.st_mode)  ? "link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                                              : "other");
  };
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void()> clear;
    bool captured;               // a capture below the root holds the failed boot's lines
    const char* capture;         // what is at the capture path after the failed boot
    const char* active_handler;  // ... and at the active-handler path after the next boot
  };
  auto remove_both = [&] {
    std::filesystem::remove(root_.Path(kCapture));
    std::filesystem::remove(root_.Path(kActiveHandlerFile));
  };
  const Case cases[] = {
      {"final links",
       [&] {
         Link(outside.Path("/secret"), kCapture);
         Link(outside.Path("/secret"), kActiveHandlerFile);
       },
       remove_both, true, "file", "link"},
      {"FIFOs",
       [&] {
         ASSERT_EQ(mkfifo(root_.Path(kCapture).c_str(), 0666), 0);
         ASSERT_EQ(mkfifo(root_.Path(kActiveHandlerFile).c_str(), 0666), 0);
       },
       remove_both, true, "file", "fifo"},
      {"a directory link",
       [&] {
         std::filesystem::rename(radio, radio + ".real");
         ASSERT_EQ(symlink(outside.Path("/dir").c_str(), radio.c_str()), 0);
       },
       [&] {
         std::filesystem::remove(radio);
         std::filesystem::rename(radio + ".real", radio);
       },
       // The paths lead outside, to the files there, which stay as they were.
       false, "file", "file"},
  };

  StartSim("offline", {"--uart"});
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
      << daemon_->Output();
  // One step at a time, each once the daemon has seen it.
  auto step = [&](const std::string& line, std::string_view seen) {
    const int count = daemon_->CountOutput(seen);
    SimSteps(line);
    ASSERT_TRUE(daemon_->WaitForOutput(seen, count + 1, 30s)) << line << "\n" << daemon_->Output();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // A boot that fails, with console lines to capture, then one that comes online.
    step("booting", " to BOOTING");
    step("uart lines 3 console", "UART Data: console 2");
    step("crash", "UART logger: Modem boot failure detected!!!");
    // The line comes before the capture is written.
    for (int wait = 0; wait < 1500 && c.captured && kind(kCapture) != c.capture; ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(kind(kCapture), c.capture);
    if (c.captured) {
      const std::string capture = ReadFile(kCapture);
      EXPECT_NE(capture.find("===================Modem Uart Log Starts"), std::string::npos);
      EXPECT_NE(capture.find(" console 2"), std::string::npos) << capture;
      EXPECT_EQ(capture.find("OUTSIDE"), std::string::npos) << capture;
    } else {
      EXPECT_TRUE(daemon_->WaitForOutput(
          "Error: Could not open file for writing: data/vendor/radio/modem_uart_logs.txt"));
    }
    step("booting", " to BOOTING");
    step("online", "Set active handler to Rpc!");
    EXPECT_EQ(kind(kActiveHandlerFile), c.active_handler);
    EXPECT_EQ(snapshot(), before);
    c.clear();
  }
  // Back in place, the files are written again.
  step("booting", " to BOOTING");
  step("online", "Set active handler to Rpc!");
  EXPECT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(daemon_->Output().find("OUTSIDE"), std::string::npos);
  EXPECT_TRUE(daemon_->IsRunning());
}

}  // namespace
// ---- The modem floods the daemon with streams it never ends --------------------------------

std::string LengthDelimited(uint8_t key, std::string_view bytes) {
  return std::string(1, static_cast<char>(key)) + EncodeVarint(bytes.size()) + std::string(bytes);
}

// A pw_rpc packet of the remote file system's Write stream on the modem's channel, as the
// simulator's "rpc frame" line takes it (hex).
std::string WritePacketHex(uint32_t type, uint32_t call_id, std::string_view payload = {}) {
  auto le32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  std::string packet = "\x08" + EncodeVarint(type) + "\x10" + EncodeVarint(132) + "\x1D" +
                       le32(0xe8c7c576) + "\x25" + le32(0xd4630586);
  if (!payload.empty()) packet += LengthDelimited(0x2A, payload);
  packet += "\x38" + EncodeVarint(call_id);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : packet) {
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 0xf];
  }
  return hex;
}

// One message of a Write stream: the whole `text` into the file at `path`.
std::string WriteMessageHex(uint32_t call_id, std::string_view path, std::string_view text) {
  return WritePacketHex(2, call_id, LengthDelimited(0x1A, path) + LengthDelimited(0x22, text));
}

// 10,000 Write streams the modem opens and never ends: memory stays flat and every batch costs
// the same, since calls beyond the bound are refused; a crash and reboot end every open call, so a
// packet on an old call afterwards writes nothing, and threads and descriptors are back.
TEST_F(ChaosTest, StreamFloodIsBoundedAndEndsWithTheModemsSession) {
  constexpr uint32_t kStreams = 10000;
  constexpr uint32_t kBatch = 1000;
  constexpr long kMemoryAllowanceKb = 2 * 1024;
  StartOnlineSystem();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())));
  // Warm: one stream that writes a file, so the paths every stream uses are set up; then enough
  // traffic that the log ring (10,000 lines, one for each packet sent) is at its own bound before
  // the flood is measured: each request for an unknown method is answered with an error packet.
  SimSteps("rpc frame " + WritePacketHex(0, 30001) + "\nrpc frame " +
           WriteMessageHex(30001, "/data/vendor/radio/warm", "warm"));
  ASSERT_TRUE(WaitForFile("/data/vendor/radio/warm", "warm"));
  std::string unknown;
  for (int i = 0; i < 10500; ++i) {
    unknown += "rpc frame 08001084011ddead000025010000003801\n";  // service 0xadde, call 1
  }
  SimSteps(unknown + "rpc frame " + WriteMessageHex(30001, "/data/vendor/radio/warm", "ring"));
  ASSERT_TRUE(WaitForFile("/data/vendor/radio/warm", "ring", 60s));
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
  const Snapshot idle_threads = Threads(daemon_->pid());
  const Snapshot idle_descriptors = Descriptors(daemon_->pid());
  ril_at_idle_ = RilConnected();
  const ResidentMemory before = ReadResidentMemory(daemon_->pid());

  std::vector<double> batch_ms;
  for (uint32_t first = 1; first <= kStreams; first += kBatch) {
    const auto started = std::chrono::steady_clock::now();
    std::string lines;
    for (uint32_t id = first; id < first + kBatch; ++id) {
      lines += "rpc frame " + WritePacketHex(0, id) + "\n";
    }
    // The link is read in order: once stream 1 has written the batch's marker, the batch is in.
    const std::string marker = "/data/vendor/radio/batch" + std::to_string(first);
    lines += "rpc frame " + WriteMessageHex(1, marker, "in");
    SimSteps(lines);
    ASSERT_TRUE(WaitForFile(marker, "in", 60s)) << daemon_->Output().substr(0, 4000);
    batch_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
  }
  const ResidentMemory after = ReadResidentMemory(daemon_->pid());
  // The warm-up stream is open too.
  const int accepted = daemon_->CountOutput("[RemoteFileSystem] Got write stream!");
  EXPECT_GT(accepted, 200);
  EXPECT_LE(accepted, 256);  // the simulator's own streams count too
  EXPECT_GE(daemon_->CountOutput("Too many open calls from the modem (256), call refused"), 1);
  EXPECT_LE(daemon_->CountOutput("Too many open calls from the modem (256), call refused"), 5);
  if (!kSanitizedBuild) {
    EXPECT_LE(after.now_kb, before.now_kb + kMemoryAllowanceKb);
  }
  std::cout << "stream flood: " << kStreams << " streams opened, " << accepted
            << " accepted; resident " << before.now_kb << " -> " << after.now_kb
            << " KiB; ms per batch of " << kBatch << ":";
  for (double ms : batch_ms) std::cout << " " << static_cast<int>(ms);
  std::cout << "\n";

  // The modem crashes and reboots: every call it had open ends, each stream's error callback runs.
  SimSteps("crash,wait:300,booting,wait:300");
  ASSERT_TRUE(daemon_->WaitForOutput("Modem left online, ended ", 1, 30s)) << daemon_->Output();
  SimSteps("online");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ", 2, 30s)) << daemon_->Output();
  EXPECT_EQ(daemon_->CountOutput("[RemoteFileSystem] write stream error: ABORTED"), accepted);

  // A packet of an old stream finds no call; a new stream is served.
  SimSteps("rpc frame " + WriteMessageHex(2, "/data/vendor/radio/after_reboot", "stale"));
  SimSteps("rpc frame " + WritePacketHex(0, 40001) + "\nrpc frame " +
           WriteMessageHex(40001, "/data/vendor/radio/new_session", "new"));
  ASSERT_TRUE(WaitForFile("/data/vendor/radio/new_session", "new"));
  EXPECT_FALSE(FileExists("/data/vendor/radio/after_reboot"));

  Snapshot threads;
  Snapshot descriptors;
  EXPECT_TRUE(SettlesToIdle(idle_threads, idle_descriptors, &threads, &descriptors));
  EXPECT_TRUE(daemon_->IsRunning());
}

// The daemon's log lines about signals and the legacy requests they make, for a failure report.
std::string IssuedLines(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find("signal") != std::string::npos || line.find("Legacy") != std::string::npos ||
        line.find("legacy") != std::string::npos) {
      out += line + "\n";
    }
  }
  return out;
}

// 10,000 signals of each kind while the modem answers nothing: at most one request of each kind
// waits behind the one in progress; once the modem answers, the daemon is idle again.
TEST_F(ChaosTest, SignalStormLeavesOneRequestOfEachKind) {
  constexpr int kSignalsPerKind = 10000;
  // The command line's own form of the line (the log's copy of it is counted apart).
  constexpr std::string_view kIssued = "LOG(2) -> Received signal ";
  StartOnlineSystem({"--rpc-capability", "unsupported"});
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())));
  ASSERT_TRUE(WaitUntilSettled(daemon_->pid()));
  const Snapshot idle_threads = Threads(daemon_->pid());
  const Snapshot idle_descriptors = Descriptors(daemon_->pid());
  ril_at_idle_ = RilConnected();
  SimSteps("legacy answer * silent");

  const int issued_before = daemon_->CountOutput(kIssued);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kSignalsPerKind; ++i) {
    for (int signo : {SIGUSR1, SIGUSR2, 28}) ASSERT_TRUE(daemon_->Signal(signo));
  }
  const double storm_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int issued_in_storm = daemon_->CountOutput(kIssued) - issued_before;
  // Requests are served one at a time. A legacy report or extended-log request is sent without
  // waiting, so it may be issued again while the storm lasts; the throughput test waits 3 s for
  // the silent modem, and while it waits at most one request of each kind is kept. Up to two
  // more may be served before the first throughput signal arrives.
  EXPECT_LE(issued_in_storm, 3 * (static_cast<int>(storm_s / 3) + 1) + 2)
      << IssuedLines(daemon_->Output());

  SimSteps("legacy reset");
  // Idle: every throughput test run has ended, and no request was issued for longer than a
  // request to an answering modem takes.
  auto tests_running = [&] {
    return daemon_->CountOutput("Running Legacy Tput test") >
           daemon_->CountOutput("Done run DL tput");
  };
  int issued = daemon_->CountOutput(kIssued);
  auto last_change = std::chrono::steady_clock::now();
  const auto deadline = last_change + 90s;
  while ((tests_running() || std::chrono::steady_clock::now() - last_change < 5s) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    if (const int now = daemon_->CountOutput(kIssued); now != issued) {
      issued = now;
      last_change = std::chrono::steady_clock::now();
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "requests kept coming";
  const int issued_total = issued - issued_before;
  EXPECT_LE(issued_total, issued_in_storm + 3) << IssuedLines(daemon_->Output());
  EXPECT_EQ(daemon_->CountOutput("Signal request"), 0) << daemon_->Output();

  Snapshot threads;
  Snapshot descriptors;
  EXPECT_TRUE(SettlesToIdle(idle_threads, idle_descriptors, &threads, &descriptors));
  // The daemon serves signals again, and the storm left no more behind.
  const std::string extended_log = std::string(kIssued) + "12, sending request: ExtendedLog";
  const int extended_logs = daemon_->CountOutput(extended_log);
  ASSERT_TRUE(daemon_->Signal(SIGUSR2));
  EXPECT_TRUE(daemon_->WaitForOutput(extended_log, extended_logs + 1, 15s));
  EXPECT_LE(daemon_->CountOutput(kIssued) - issued_before, issued_in_storm + 3 + 1)
      << IssuedLines(daemon_->Output());
  std::cout << "signal storm: " << 3 * kSignalsPerKind << " signals in " << storm_s << " s, "
            << issued_in_storm << " requests issued during it, " << issued_total << " in all\n";
}

}  // namespace corvane::e2e
