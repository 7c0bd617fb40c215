/*
 * Simulates three peripherals that a modem daemon uses under the root: a throughput test node, a
 * UART console and a radio interface layer. Each has its own control lines, dispatched by prefix
 * through RunControlLine. TestNode and RilPeer each listen on a SOCK_SEQPACKET socket and run one
 * thread that loops through PollListener and ReceiveFrom; an eventfd wakes the thread early when
 * Stop or the destructor sets the stopping flag. TestNode paces how fast it reads uplink data and
 * sends downlink data, and can start ThroughputTest.Start over pw_rpc. UartConsole prints boot and
 * crash lines into a pseudo-terminal and drains it. RilPeer logs each request and queues a
 * scripted answer.
 */
#include "corvane/periphery.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "corvane/control_words.h"
#include "corvane/modem_sim.h"
#include "corvane/root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/vipc/services/throughput_test/proto/throughput_test.pb.h"
#include "pw_rpc/internal/hash.h"

namespace corvane::modem_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The service id is used as given, but the method id is checked at compile time against pw_rpc's
// hash of "Start", so renaming the method without updating the constant fails the build.
constexpr uint32_t kThroughputTestService = 0xe3892b7f;
constexpr uint32_t kThroughputTestStart = 0x25e59243;
static_assert(kThroughputTestStart == pw::rpc::internal::Hash("Start"));
// Each of these paths goes through corvane::RootPath before anything is opened or created;
// kUartLink also appears without the root in the UART start-up log line.
constexpr char kRilSocket[] = "/dev/socket/kestoril";
constexpr char kUartLink[] = "/dev/ttyS2";
constexpr char kUartDriver[] = "/sys/bus/platform/drivers/olva-dw-apb-uart";

// A listening SOCK_SEQPACKET socket at the device path, under the root.
android::base::unique_fd Listen(const std::string& device_path, std::string* error) {
  const std::string path = corvane::RootPath(device_path);
  // Creates the missing directories under a fresh root so that bind has a directory to create the
  // socket file in.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const UnixSocketPath address(path);
  // Removes a socket file left by an earlier run; otherwise bind on an existing AF_UNIX path fails
  // with EADDRINUSE.
  address.Unlink();
  // SEQPACKET keeps message boundaries, so each recv returns one frame as the peer wrote it.
  // Non-blocking keeps accept4 and recv from stalling the loop thread when readiness has already
  // gone.
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Whichever call fails leaves its errno for the message, and the unique_fd closes the socket on
  // return. The backlog is 8.
  if (!fd.ok() || address.Bind(fd.get()) != 0 || listen(fd.get(), 8) != 0) {
    if (error) *error = path + ": " + strerror(errno);
    return {};
  }
  return fd;
}

void Wake(int fd) {
  // Adds 1 to the eventfd counter so the loop's poll returns. Several wakes before the next poll
  // collapse into the one read that drains the counter.
  uint64_t one = 1;
  (void)!write(fd, &one, sizeof(one));
}

// A listening loop polls its wake eventfd, then its listener, then its connections.
constexpr size_t kFirstConnection = 2;

// Waits up to `timeout_ms` on the wake eventfd, the listener and `connections`; drains a wake and
// takes a waiting connection (logging `connected_line`). Returns what was polled.
std::vector<pollfd> PollListener(int wake_fd, int listen_fd,
                                 std::vector<android::base::unique_fd>& connections, int timeout_ms,
                                 const LogFunction& log, const char* connected_line) {
  // Index 0 is the wake eventfd and index 1 the listener, the layout kFirstConnection relies on.
  // Connections follow in their current order, and callers find a connection by its fd, not by
  // index, because the accept below can append to the vector.
  std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
  for (const android::base::unique_fd& fd : connections) fds.push_back({fd.get(), POLLIN, 0});
  // The poll result is ignored. On a timeout every revents stays 0 and the caller simply loops, so
  // the timeout is what paces both loops.
  poll(fds.data(), fds.size(), timeout_ms);
  // Reading the eventfd resets its counter to zero; without this read, poll would report it ready
  // on every later pass and the loop would spin.
  if (fds[0].revents != 0) {
    uint64_t count;
    (void)!read(wake_fd, &count, sizeof(count));
  }
  if (fds[1].revents != 0) {
    // Takes only one connection per call. The listener stays readable while more are queued, so
    // the rest are accepted on later passes. The new fd is not in the returned fds, so its first
    // read happens on the next call.
    android::base::unique_fd fd(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.ok()) {
      connections.push_back(std::move(fd));
      if (log) log(connected_line);
    }
  }
  return fds;
}

// Bytes received from `fd`, 0 when nothing is waiting, -1 when the peer is gone (it is then
// dropped from `connections`).
ssize_t ReceiveFrom(int fd, char* buffer, size_t size,
                    std::vector<android::base::unique_fd>& connections) {
  // MSG_DONTWAIT keeps a stale readiness report from blocking the loop thread.
  const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
  // A return of 0 is the peer's orderly close. EAGAIN and EINTR only mean nothing is waiting now,
  // so the connection is kept.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // Erasing the unique_fd closes the socket, but the caller's pollfd still holds that number;
    // callers must stop using it once this returns -1.
    std::erase_if(connections, [fd](const android::base::unique_fd& c) { return c.get() == fd; });
    return -1;
  }
  return n < 0 ? 0 : n;
}

uint32_t ReadU32(const char* p) {
  uint32_t value;
  // memcpy reads the value from an unaligned buffer offset in host byte order, matching how both
  // ends write their frames with memcpy.
  memcpy(&value, p, sizeof(value));
  return value;
}

}  // namespace

// ---- Test node ----------------------------------------------------------------------------------

TestNode::TestNode(pw::rpc::Client& client, uint32_t channel_id, LogFunction log)
    : client_(client), channel_id_(channel_id), log_(std::move(log)) {}

// Stop returns at once when no thread was started, so destroying a node that never started does
// nothing more.
TestNode::~TestNode() { Stop(); }

void TestNode::Log(const std::string& line) const {
  if (log_) log_(line);
}

// The listener and the eventfd exist before the thread starts, because Loop polls both from its
// first pass.
bool TestNode::Start(std::string* error) {
  listen_fd_ = Listen(std::string(kTestNode), error);
  if (!listen_fd_.ok()) return false;
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TestNode::Stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the wake so the woken loop sees it and leaves. The join comes before
  // the fds are closed, since Loop still uses them until it returns.
  stopping_ = true;
  Wake(wake_fd_);
  thread_.join();
  listen_fd_.reset();
  wake_fd_.reset();
  // calls_ is cleared under calls_mutex_, the same lock Call holds while it appends.
  std::lock_guard lock(calls_mutex_);
  calls_.clear();
}

void TestNode::SetSource(bool on) {
  // exchange returns the old value, so setting the same state twice logs nothing and does not wake
  // the loop; for example, two downlink end requests log the stop only once.
  if (sourcing_.exchange(on) == on) return;
  Log(on ? "tput source started"
         : "tput source stopped, sent " + std::to_string(sent_.load()) + " bytes");
  // The wake makes Loop switch between its 1 ms and 200 ms poll timeouts now, not after up to 200
  // ms.
  Wake(wake_fd_);
}

void TestNode::Loop() {
  std::vector<android::base::unique_fd> connections;
  std::vector<char> buffer(256 * 1024);
  // sink_start and sunk measure the uplink reading pace; source_start and source_sent measure the
  // downlink budget. Only this thread touches them.
  Clock::time_point sink_start = Clock::now();
  uint64_t sunk = 0;
  Clock::time_point source_start = Clock::now();
  uint64_t source_sent = 0;
  bool was_sourcing = false;
  while (!stopping_) {
    const bool sourcing = sourcing_.load();
    // When the source turns on, the budget starts again from zero, so a new run does not owe bytes
    // for the time it was off.
    if (sourcing && !was_sourcing) {
      source_start = Clock::now();
      source_sent = 0;
    }
    was_sourcing = sourcing;
    const std::vector<pollfd> fds = PollListener(wake_fd_.get(), listen_fd_.get(), connections,
                                                 sourcing ? 1 : 200, log_, "tput node connected");
    for (size_t i = kFirstConnection; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ReceiveFrom(fds[i].fd, buffer.data(), buffer.size(), connections);
      if (n <= 0) continue;
      received_ += static_cast<uint64_t>(n);
      ++frames_;
      // The sink's rate: hold the reader back until the bytes so far are due.
      const uint64_t rate = sink_rate_.load();
      sunk += static_cast<uint64_t>(n);
      if (rate > 0) {
        // For example, at rate 1,000,000 B/s with 250,000 bytes read, the due time is sink_start
        // plus 250,000 µs. Sleeping until then leaves data queued in the socket, which holds the
        // writer back.
        const auto due = sink_start + std::chrono::microseconds(sunk * 1'000'000 / rate);
        // The sleep is capped at one second from now, so a large backlog or a newly lowered rate
        // cannot stall the loop, and Stop, for long.
        std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::seconds(1)));
      } else {
        // A rate of 0 ("max") keeps moving the baseline to now, so a rate set later is measured
        // from that moment.
        sink_start = Clock::now();
        sunk = 0;
      }
    }
    // Downlink data goes only to the newest connection, connections.back().
    if (sourcing && !connections.empty()) {
      const uint64_t rate = source_rate_.load();
      const uint32_t frame = frame_size_.load();
      const double elapsed = std::chrono::duration<double>(Clock::now() - source_start).count();
      // Every frame is the same filler byte repeated; its content carries no meaning, only its
      // size matters.
      const std::string data(frame, '\x5a');
      // The budget is elapsed seconds times rate. For example, with rate 200,000,000 and frame
      // 60,000, after 0.003 s 600,000 bytes are due and frames are sent while source_sent + 60,000
      // ≤ 600,000, which is 10 frames from zero.
      while (source_sent + frame <= static_cast<uint64_t>(elapsed * static_cast<double>(rate))) {
        if (send(connections.back(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(data.size())) {
          break;  // the daemon is not keeping up: the rest is not sent
        }
        source_sent += frame;
        sent_ += frame;
      }
      // A full peer must not turn into a burst later.
      source_sent = std::max<uint64_t>(
          source_sent, static_cast<uint64_t>(elapsed * static_cast<double>(rate)) - frame);
    }
  }
}

// Matches the downlink and end fields as exact substrings, so the same fields in another order or
// with other spacing change nothing.
void TestNode::OnLegacyRequest(std::string_view fields) {
  // The downlink start and end requests of the legacy test.
  if (fields.find("downlink=1 end=0") != std::string_view::npos) SetSource(true);
  if (fields.find("downlink=1 end=1") != std::string_view::npos) SetSource(false);
}

bool TestNode::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "tput", line, error);
}

std::string TestNode::Help() {
  return "The IPC driver's throughput test node /dev/oem_test takes what the daemon writes and\n"
         "sends data while a downlink test runs (the legacy test's downlink start and end\n"
         "requests, or a \"tput call ... downlink\"). Control lines:\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "tput ");
}

std::span<const ControlLine<TestNode>> TestNode::Commands() {
  // The table is built once and shared by every node. Each handler gets the node and the words
  // after the command name in rest.
  static const ControlLine<TestNode> kRows[] = {
      {.name = "sink",
       .arguments = "<B/s|max>",
       .handler =
           [](TestNode& node, std::string_view, std::string_view rest, std::string*) {
             const std::string_view rate = NextWord(rest);
             uint64_t value = 0;
             if (rate != "max" && !ParseNumber(rate, value)) return false;
             // "max" is stored as 0, which Loop treats as no throttling; "sink 1000000" holds
             // uplink reads to 1,000,000 B/s.
             node.sink_rate_ = rate == "max" ? 0 : value;
             return true;
           },
       .help = "how fast the node takes uplink data"},
      {.name = "source",
       .arguments = "<B/s|on|off> [frame bytes]",
       .handler =
           [](TestNode& node, std::string_view, std::string_view rest, std::string* why) {
             const std::string_view rate = NextWord(rest);
             uint64_t value = 0;
             if (rate == "off") {
               node.SetSource(false);
               return true;
             }
             // "on" keeps the current rate. A number must be non-zero and only sets the rate, so
             // "source 1000 2000" sets 1000 B/s and 2000-byte frames but leaves the source on or
             // off as it was.
             if (rate != "on" && (!ParseNumber(rate, value) || value == 0)) return false;
             if (rate != "on") node.source_rate_ = value;
             const std::string_view frame = NextWord(rest);
             uint32_t frame_size = 0;
             if (!frame.empty()) {
               if (!ParseNumber(frame, frame_size) || frame_size == 0 || frame_size > 65568) {
                 *why = "frame bytes: 1 to 65568";
                 return false;
               }
               node.frame_size_ = frame_size;
             }
             if (rate == "on") node.SetSource(true);
             return true;
           },
       .help = "downlink rate (default 200000000 B/s in\n"
               "60000-byte frames); on/off by hand"},
      {.name = "counters",
       .handler =
           [](TestNode& node, std::string_view, std::string_view, std::string*) {
             // Each counter is loaded separately, so the three figures can come from slightly
             // different moments.
             node.Log("tput received " + std::to_string(node.received_.load()) + " bytes in " +
                      std::to_string(node.frames_.load()) + " frames, sent " +
                      std::to_string(node.sent_.load()) + " bytes");
             return true;
           },
       .help = "bytes and frames received, bytes sent"},
      {.name = "call",
       .arguments = "<client> <test>",
       .handler =
           [](TestNode& node, std::string_view, std::string_view rest, std::string*) {
             const std::string_view client = NextWord(rest);
             // Missing words pass through as empty client or test names; nothing here checks them.
             node.Call(client, NextWord(rest));
             return true;
           },
       .help = "ThroughputTest.Start on the daemon, e.g. \"tput call ipc\n"
               "downlink\"; prints the figures"},
  };
  return kRows;
}

void TestNode::Call(std::string_view client, std::string_view test) {
  throughput_test_rpc::StartTestRequest request;
  request.set_client_name(std::string(client));
  request.set_test_name(std::string(test));
  const std::string payload = request.SerializeAsString();
  // The modem drives the downlink traffic itself while its test runs.
  const bool downlink = request.test_name() == "downlink";
  // The source is on before the call starts, so downlink data flows while the daemon's test runs;
  // each of the two completion callbacks turns it off again.
  if (downlink) SetSource(true);
  const std::string what = "tput call " + request.client_name() + " " + request.test_name();
  pw::rpc::RawUnaryReceiver call = pw::rpc::StartRawUnaryCall(
      client_, channel_id_, kThroughputTestService, kThroughputTestStart,
      pw::as_bytes(pw::span(payload.data(), payload.size())),
      [this, what, downlink](pw::ConstByteSpan bytes, pw::Status status) {
        if (downlink) SetSource(false);
        throughput_test_rpc::StartTestResponse response;
        // The figures are logged with the status whatever it is.
        response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        Log(what + " answered " + status.str() +
            " data_transferred=" + std::to_string(response.data_transferred()) +
            " test_duration_msec=" + std::to_string(response.test_duration_msec()));
      },
      [this, what, downlink](pw::Status status) {
        if (downlink) SetSource(false);
        Log(what + " failed " + status.str());
      });
  // The receiver is kept in calls_ so the call outlives this function; Stop clears the list.
  std::lock_guard lock(calls_mutex_);
  calls_.push_back(std::move(call));
}

// ---- UART console -------------------------------------------------------------------------------

UartConsole::UartConsole(LogFunction log) : log_(std::move(log)) {}

UartConsole::~UartConsole() {
  // The flag makes the drain thread leave within one 200 ms poll; the slave is closed before the
  // join.
  stopping_ = true;
  slave_.reset();
  if (drain_.joinable()) drain_.join();
}

void UartConsole::Log(const std::string& line) const {
  if (log_) log_(line);
}

bool UartConsole::Start(std::string* error) {
  master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // If any of the three calls fails, errno from that call goes into the message.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    if (error) *error = std::string("pseudo-terminal: ") + strerror(errno);
    return false;
  }
  // Non-blocking, so Print's writes return at once when the terminal queue is full instead of
  // blocking the modem; Print counts these as failed tries.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  const std::string slave_path = ptsname(master_);
  // The simulator holds its own slave open. On Linux, reads on the master fail with EIO while no
  // slave is open, which is the case the drain thread backs off from.
  slave_.reset(open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave_.ok()) {
    termios tty{};
    tcgetattr(slave_, &tty);
    // With echo off, lines that Print writes into the master are not echoed back into the master's
    // read queue.
    tty.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(slave_, TCSANOW, &tty);
  }
  const std::string link = corvane::RootPath(kUartLink);
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  // Removes an old link first, because symlink fails with EEXIST when the path exists.
  unlink(link.c_str());
  if (symlink(slave_path.c_str(), link.c_str()) != 0) {
    if (error) *error = link + ": " + strerror(errno);
    return false;
  }
  const std::string driver = corvane::RootPath(kUartDriver);
  std::filesystem::create_directories(driver);
  // Creates, or truncates to empty, the bind and unbind files, so the daemon finds them and "uart
  // bound" shows only what it wrote afterwards.
  for (const char* file : {"/bind", "/unbind"}) std::ofstream(driver + file).flush();
  // Nothing the daemon writes is read back by the modem; keep the output queue empty.
  drain_ = std::thread([this] {
    char buffer[256];
    while (!stopping_) {
      pollfd pfd{master_, POLLIN, 0};
      // The read data is thrown away. After EIO, poll can keep reporting the master ready, so the
      // 100 ms sleep keeps the thread from spinning.
      if (poll(&pfd, 1, 200) > 0 && read(master_, buffer, sizeof(buffer)) < 0 && errno == EIO) {
        usleep(100'000);
      }
    }
  });
  Log("uart console " + slave_path + " linked as " + std::string(kUartLink));
  return true;
}

void UartConsole::Print(const std::string& line) {
  // The lock keeps lines from concurrent callers from interleaving.
  std::lock_guard lock(write_mutex_);
  // Lines end in CR LF, as on a serial console.
  const std::string text = line + "\r\n";
  // Like a serial line, the console does not wait for a reader for long: when nobody drains it,
  // lines are lost rather than holding the modem up.
  size_t done = 0;
  // tries counts only failed writes, so a line gets up to 200 one-millisecond waits (about 0.2 s);
  // a partial write resumes at done.
  for (int tries = 0; done < text.size() && tries < 200;) {
    const ssize_t n = write(master_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      ++tries;
      usleep(1000);
    }
  }
}

void UartConsole::OnBootState(int32_t state) {
  // Other boot states print nothing. The timestamps are fixed text, not measured times.
  if (state == kBooting) {
    for (const char* line :
         {"[    0.000000] modem: boot loader started", "[    0.120000] modem: loading firmware",
          "[    0.480000] modem: dsp up", "[    0.910000] modem: protocol stack starting"}) {
      Print(line);
    }
  } else if (state == kCrashExit) {
    for (const char* line : {"[    3.200000] modem: *** FATAL: watchdog expired ***",
                             "[    3.200100] modem: pc=0x0041a2c8 lr=0x0041a1f0 sp=0x2000ffe0",
                             "[    3.200200] modem: task=ps_main state=running",
                             "[    3.200300] modem: crash dump done"}) {
      Print(line);
    }
  } else if (state == kOnline) {
    Print("[    1.500000] modem: online");
  }
}

bool UartConsole::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "uart", line, error);
}

std::string UartConsole::Help() {
  return "With --uart the modem's console is a pseudo-terminal linked as $CORVANE_ROOT/dev/ttyS2\n"
         "(the daemon, started in the root, opens \"dev/ttyS2\"), the serial driver's bind and\n"
         "unbind files exist under /sys/bus/platform/drivers/olva-dw-apb-uart/, and the device\n"
         "profile is one with the console (ro.boot.cdt_hwid, unless already set). Boot lines are\n"
         "printed when the modem boots, a crash dump when it crashes. Control lines:\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "uart ");
}

std::span<const ControlLine<UartConsole>> UartConsole::Commands() {
  static const ControlLine<UartConsole> kRows[] = {
      {.name = "line",
       .arguments = "<text>",
       .handler =
           [](UartConsole& console, std::string_view, std::string_view rest, std::string*) {
             console.Print(std::string(rest));
             return true;
           },
       .help = "one console line"},
      {.name = "lines",
       .arguments = "<count> [text]",
       .handler =
           [](UartConsole& console, std::string_view, std::string_view rest, std::string*) {
             size_t count = 0;
             if (!ParseNumber(NextWord(rest), count) || count > 100000) return false;
             const std::string text = rest.empty() ? "console line" : std::string(rest);
             for (size_t i = 0; i < count; ++i) console.Print(text + " " + std::to_string(i));
             console.Log("uart printed " + std::to_string(count) + " lines");
             return true;
           },
       .help = "numbered console lines"},
      {.name = "bound",
       .handler =
           [](UartConsole& console, std::string_view, std::string_view, std::string*) {
             std::ifstream bind(corvane::RootPath(std::string(kUartDriver) + "/bind"));
             std::ifstream unbind(corvane::RootPath(std::string(kUartDriver) + "/unbind"));
             std::string bound, unbound;
             // Only the first line of each file is shown; a missing or empty file shows as an
             // empty value.
             std::getline(bind, bound);
             std::getline(unbind, unbound);
             console.Log("uart bind=" + bound + " unbind=" + unbound);
             return true;
           },
       .help = "prints what the daemon wrote to bind and unbind"},
  };
  return kRows;
}

// ---- RIL ----------------------------------------------------------------------------------------

RilPeer::RilPeer(LogFunction log) : log_(std::move(log)) {}

RilPeer::~RilPeer() {
  // Runs the same stop order as TestNode::Stop, and only when Start created the thread.
  if (thread_.joinable()) {
    stopping_ = true;
    Wake(wake_fd_);
    thread_.join();
    listen_fd_.reset();
    wake_fd_.reset();
  }
}

void RilPeer::Log(const std::string& line) const {
  if (log_) log_(line);
}

bool RilPeer::Start(std::string* error) {
  listen_fd_ = Listen(kRilSocket, error);
  if (!listen_fd_.ok()) return false;
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void RilPeer::Loop() {
  std::vector<android::base::unique_fd> connections;
  // Queued answers belong only to this thread, so they need no lock.
  std::vector<Pending> pending;
  char buffer[4096];
  while (!stopping_) {
    int timeout = 200;
    for (const Pending& p : pending) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(p.due - Clock::now()).count();
      // Shortens the wait to the earliest due answer, within 0 to 200 ms. For example, an answer
      // due in 35 ms gives 35, and one already overdue gives 0.
      timeout = std::clamp<int>(static_cast<int>(left), 0, timeout);
    }
    const std::vector<pollfd> fds = PollListener(wake_fd_.get(), listen_fd_.get(), connections,
                                                 timeout, log_, "ril client connected");
    for (size_t i = kFirstConnection; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      const ssize_t n = ReceiveFrom(fd, buffer, sizeof(buffer), connections);
      if (n < 0) {
        // The closed fd's number can be reused by a later accept, so its queued answers are
        // dropped rather than sent to a new client.
        std::erase_if(pending, [fd](const Pending& p) { return p.fd == fd; });
        continue;
      }
      // A frame shorter than the 8-byte request and hint header is neither logged nor answered.
      if (n < 8) continue;
      const uint32_t request = ReadU32(buffer);
      const uint32_t hint = ReadU32(buffer + 4);
      const std::string_view data(buffer + 8, static_cast<size_t>(n) - 8);
      std::string line = "ril got " + std::to_string(request);
      // Payloads are decoded only for request 227 with exactly 2 bytes and 226 with exactly 10;
      // anything else is logged by its length.
      if (request == 227 && data.size() == 2) {
        int16_t value;
        memcpy(&value, data.data(), 2);
        line += " value=" + std::to_string(value);
      } else if (request == 226 && data.size() == 10) {
        // The 226 record is two unsigned bytes followed by four int16 values starting at offset 2.
        int16_t f[4];
        memcpy(f, data.data() + 2, sizeof(f));
        line += " record=(" + std::to_string(static_cast<uint8_t>(data[0])) + ", " +
                std::to_string(static_cast<uint8_t>(data[1])) + ", " + std::to_string(f[0]) + ", " +
                std::to_string(f[1]) + ", " + std::to_string(f[2]) + ", " + std::to_string(f[3]) +
                ")";
      } else {
        line += " bytes=" + std::to_string(data.size());
      }
      bool silent;
      int status;
      std::chrono::milliseconds delay;
      {
        // Takes one snapshot of the scripted answer under the mutex that the "answer" handler
        // holds while changing it.
        std::lock_guard lock(mutex_);
        silent = silent_;
        status = status_;
        delay = delay_;
      }
      Log(line);
      if (silent) continue;
      // The answer is 12 bytes: the request, the status, and the request's own hint sent back.
      std::string frame(12, '\0');
      memcpy(frame.data(), &request, 4);
      memcpy(frame.data() + 4, &status, 4);
      memcpy(frame.data() + 8, &hint, 4);
      // A zero delay still goes through pending and is sent in the pass below, in the same
      // iteration.
      pending.push_back({Clock::now() + delay, fd, std::move(frame)});
    }
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      // The send result is ignored; a full or closed peer loses the answer.
      send(it->fd, it->frame.data(), it->frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      it = pending.erase(it);
    }
  }
}

bool RilPeer::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "ril", line, error);
}

std::string RilPeer::Help() {
  return "The radio interface layer listens on $CORVANE_ROOT/dev/socket/kestoril for the\n"
         "project's libkestoril-client.so (the RIL client library the daemon loads). Requests are\n"
         "logged as \"ril got <id> value=N\" (227) or \"ril got <id> record=(rat, 1, band1,\n"
         "value1, band2, value2)\" (226) and answered with status 0 unless scripted:\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "ril ");
}

std::span<const ControlLine<RilPeer>> RilPeer::Commands() {
  static const ControlLine<RilPeer> kRows[] = {
      {.name = "answer",
       .arguments = "<STATUS|retry|fail|silent|late:<ms>[:STATUS]>",
       .handler =
           [](RilPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view how = NextWord(rest);
             // The lock is held through parsing, and a failed parse returns before any field
             // changes, so the old answer stays in force. "silent" keeps the old status and delay
             // for when answers resume.
             std::lock_guard lock(peer.mutex_);
             if (how == "silent") {
               peer.silent_ = true;
               return true;
             }
             int status = 0;
             std::chrono::milliseconds delay{0};
             // "late:500:2" sets a 500 ms delay with status 2; "late:500" keeps status 0.
             if (how.starts_with("late:")) {
               std::string_view late = how.substr(5);
               const size_t colon = late.find(':');
               int64_t ms = 0;
               if (!ParseNumber(late.substr(0, colon), ms) || ms < 0 ||
                   (colon != std::string_view::npos &&
                    !ParseNumber(late.substr(colon + 1), status))) {
                 return false;
               }
               delay = std::chrono::milliseconds(ms);
             } else if (how == "retry") {
               status = 1;
             } else if (how == "fail") {
               status = 2;
             } else if (!ParseNumber(how, status)) {
               return false;
             }
             peer.silent_ = false;
             peer.status_ = status;
             peer.delay_ = delay;
             return true;
           },
       .help = "retry answers 1 (the daemon sends again), fail answers 2"},
  };
  return kRows;
}

}  // namespace corvane::modem_sim
