// The UMI socket service of the real daemon, reached by the real command line and by raw frames:
// state and readiness, unknown commands and exit statuses, AT commands to the simulator's AT
// server, log-ring dumps, external command libraries, and input the service must survive.
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane_testing/property_store.h"
#include "e2e_fixture.h"
#include "umi_socket_test_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using umi_testing::Connect;
using umi_testing::Frame;

// Socket path inside the test root; one test checks its mode, and another, run as root, opens it
// to everyone.
constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";
// Folder inside the test root from which the daemon loads external command libraries; its log
// names them as /vendor/lib64/....
constexpr std::string_view kLibraryDir = "/vendor/lib64";

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Counts matches that may overlap, because each search restarts one character after the previous
// hit: "aaa" holds "aa" twice. Used to prove that a library is loaded only once.
int CountOf(const std::string& text, std::string_view part) {
  int count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

// ---- raw frames: the request and response messages encoded by hand --------------------------

void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void AppendString(std::string& out, int field, std::string_view text) {
  // The key is the field number shifted left by three, combined with wire type 2
  // (length-delimited), written as a single byte. Field 1 gives 0x0A.
  out.push_back(static_cast<char>(field << 3 | 2));
  AppendVarint(out, text.size());
  out.append(text);
}

// Builds a request message by hand. Field 1 holds the command. Field 3 holds the parameter, added
// only when it is non-empty. Field 4 is a varint, always 10.
std::string RequestBody(std::string_view command, std::string_view parameter = "") {
  std::string body;
  AppendString(body, 1, command);
  if (!parameter.empty()) AppendString(body, 3, parameter);
  body.push_back(static_cast<char>(4 << 3));  // timeout_seconds
  AppendVarint(body, 10);
  return body;
}

// The two response fields the tests read: the status code from field 1, and each text line from
// field 2, in order.
struct Response {
  int result = 0;
  std::vector<std::string> lines;
};

// Decodes only the two fields the daemon sends. It returns nullopt for any other key, for a varint
// that runs off the end or passes 64 bits, and for a line length beyond the remaining bytes. An
// empty body gives result 0 and no lines.
std::optional<Response> ParseResponse(std::string_view body) {
  Response response;
  size_t pos = 0;
  // Reads one varint at pos and advances pos past it. Returns false if the body ends before a byte
  // without the high bit.
  auto varint = [&](uint64_t& value) {
    value = 0;
    for (int shift = 0; pos < body.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<uint8_t>(body[pos++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  while (pos < body.size()) {
    uint64_t key = 0;
    uint64_t value = 0;
    // For field 1 the second varint is the value; for field 2 it is the length of the line that
    // follows.
    if (!varint(key) || !varint(value)) return std::nullopt;
    if (key == (1 << 3)) {
      response.result = static_cast<int>(value);
    } else if (key == (2 << 3 | 2) && value <= body.size() - pos) {
      response.lines.emplace_back(body.substr(pos, value));
      pos += value;
    } else {
      return std::nullopt;
    }
  }
  return response;
}

// What came back on a connection after `bytes` were sent: a response, or nothing (closed).
struct RawOutcome {
  bool connected = false;
  std::optional<Response> response;
};

// Connects and sends every byte, then optionally shuts the write side so the daemon sees end of
// input. It then reads one answer: an 8-byte length in host byte order, followed by that many body
// bytes.
RawOutcome SendRaw(const std::string& path, std::string_view bytes, bool shut_write = false) {
  RawOutcome outcome;
  android::base::unique_fd fd(Connect(path));
  if (!fd.ok()) return outcome;
  outcome.connected = true;
  // A 20-second receive limit keeps a daemon that never answers from hanging the test; the recv
  // then fails and no response is recorded.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Stops on the first error or zero-byte send, such as when the daemon has already closed the
    // connection; whatever comes back still decides the outcome.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (shut_write) shutdown(fd, SHUT_WR);
  uint64_t length = 0;
  // A length of 65536 or more, or a short read, leaves response empty, the same as a closed
  // connection.
  if (recv(fd, &length, sizeof(length), MSG_WAITALL) == sizeof(length) && length < 65536) {
    std::string body(length, '\0');
    // A zero length needs no second recv, and the empty body still parses to a default Response.
    if (length == 0 || recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length)) {
      outcome.response = ParseResponse(body);
    }
  }
  return outcome;
}

// Adds property writes, the socket path, a check that the daemon serves, and library installation
// to the common fixture.
class UmiE2eTest : public E2eTest {
 protected:
  UmiE2eTest() {
    // The simulator's AT server and the daemon's AT sender meet on a port of this test's own.
    setenv("CORVANE_AT_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
  }

  void SetProperty(std::string_view name, std::string_view value) {
    // ASSERT inside this void helper returns only from the helper; the calling test goes on, but
    // is marked failed.
    ASSERT_TRUE(corvane::testing::WriteStoreProperty(name, value));
  }

  std::string SocketPath() const { return root_.Path(kSocket); }

  // The daemon answers "--state" (its UMI thread is up).
  void ExpectServing() {
    RunResult run = RunClient({"umi", "-c", "state", "-q"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "Modem State: ")) << run.output;
  }

  // Copies the test library named by TRISK_MTI_TEST_LIBRARY into /vendor/lib64 under the root,
  // overwriting any earlier copy. It sets exactly the given permissions and returns the host path.
  std::string InstallLibrary(const std::string& name, std::filesystem::perms perms) {
    root_.MakeDirs(kLibraryDir);
    const std::string target = root_.Path(std::string(kLibraryDir) + "/" + name);
    std::filesystem::copy_file(TRISK_MTI_TEST_LIBRARY, target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, perms);
    return target;
  }
};

// ---- state, commands and exit statuses -----------------------------------------------------

TEST_F(UmiE2eTest, StateQueriesAndExitStatuses) {
  StartOnlineSystem();

  // "--state" on its own prints the command, result and header lines around the state text.
  RunResult state = RunClient({"--state"});
  EXPECT_EQ(state.exit_status, 0) << state.output;
  EXPECT_TRUE(Contains(state.output, "[trisk] Command: state\n")) << state.output;
  EXPECT_TRUE(Contains(state.output, "Modem State: Online")) << state.output;
  EXPECT_TRUE(Contains(state.output, "[trisk] Result Status: OK\n")) << state.output;

  // Both subcommands behave alike. Without -q they print the header lines and the success text;
  // with -q every "[trisk]" line and the success text are dropped, leaving only the command's own
  // output.
  for (const char* subcommand : {"test", "umi"}) {
    RunResult loud = RunClient({subcommand, "-c", "state"});
    EXPECT_EQ(loud.exit_status, 0) << loud.output;
    EXPECT_TRUE(Contains(loud.output, "[trisk] Action: \n")) << loud.output;
    EXPECT_TRUE(Contains(loud.output, "[trisk] Timeout: 10\n")) << loud.output;
    EXPECT_TRUE(Contains(loud.output, "Modem State: Online")) << loud.output;
    EXPECT_TRUE(Contains(loud.output, "MTI command processed successfully")) << loud.output;

    RunResult quiet = RunClient({subcommand, "-c", "state", "-q"});
    EXPECT_EQ(quiet.exit_status, 0) << quiet.output;
    EXPECT_TRUE(Contains(quiet.output, "Modem State: Online")) << quiet.output;
    EXPECT_FALSE(Contains(quiet.output, "[trisk]")) << quiet.output;
    EXPECT_FALSE(Contains(quiet.output, "MTI command processed successfully")) << quiet.output;
  }

  // Unknown pairs: the empty action is part of the key.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "-c", "no_such_command"},
        std::vector<std::string>{"test", "-c", "state", "-a", "query"}}) {
    // Each argument set is unknown. In the first the command does not exist; in the second, state
    // exists only with the empty action, so "query" misses. Both exit with status 1.
    RunResult unknown = RunClient(args);
    EXPECT_EQ(unknown.exit_status, 1) << unknown.output;
    EXPECT_TRUE(Contains(unknown.output, "[trisk] Result Status: UNIMPLEMENTED")) << unknown.output;
    EXPECT_TRUE(Contains(unknown.output, "Fail to process MTI command")) << unknown.output;
  }

  RunResult wait = RunClient({"umi", "-c", "wait_ready", "-t", "5", "-q"});
  EXPECT_EQ(wait.exit_status, 0) << wait.output;
  EXPECT_TRUE(Contains(wait.output, "Modem is Online.")) << wait.output;

  RunResult versions = RunClient({"--versions"});
  EXPECT_EQ(versions.exit_status, 0) << versions.output;
  EXPECT_TRUE(Contains(versions.output, "[Device Info]")) << versions.output;
  EXPECT_TRUE(Contains(versions.output, "Custom Carrier info unavailable")) << versions.output;

  // No command behind "wait_online" here: reported, but the query does not fail the command.
  RunResult wait_online = RunClient({"--wait-online", "1"});
  EXPECT_EQ(wait_online.exit_status, 0) << wait_online.output;
  EXPECT_TRUE(Contains(wait_online.output, "[trisk] Result Status: UNIMPLEMENTED"))
      << wait_online.output;

  struct stat st {};
  // The mask keeps the set-id and sticky bits, so the mode must be exactly 0660 with those bits
  // clear.
  ASSERT_EQ(stat(SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(UmiE2eTest, WaitTimesOutWhileTheModemIsNotReady) {
  // The simulator starts offline, and the daemon reports the change from INVALID to OFFLINE.
  StartSim("offline");
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started.")) << daemon_->Output();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"));
  RunResult state = RunClient({"umi", "-c", "state", "-q"});
  EXPECT_TRUE(Contains(state.output, "Modem State: Offline.")) << state.output;

  // A one-second wait on an offline modem ends DEADLINE_EXCEEDED with exit status 1, and the
  // daemon logs its own timeout.
  RunResult wait = RunClient({"test", "-c", "wait", "-t", "1"});
  EXPECT_EQ(wait.exit_status, 1) << wait.output;
  EXPECT_TRUE(Contains(wait.output, "[trisk] Result Status: DEADLINE_EXCEEDED")) << wait.output;
  EXPECT_TRUE(daemon_->WaitForOutput("Timeout waiting for modem online."));
}

// ---- AT commands -------------------------------------------------------------------------------

TEST_F(UmiE2eTest, AtCommandsNeedPermissiveSelinuxAndAnOnlineModem) {
  StartSim("offline");
  StartDaemon();
  ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"));
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started."));

  // Not permissive: refused, which the client reports as success with the SELinux text.
  RunResult denied = RunClient({"test", "-c", "atcmd", "-a", "set", "-p", "AT+CGMR"});
  EXPECT_EQ(denied.exit_status, 0) << denied.output;
  EXPECT_TRUE(Contains(denied.output, "AT command requires Selinux to be set to permissive mode."))
      << denied.output;

  // Permissive SELinux alone is not enough: the offline modem gets its own refusal text, again
  // with exit status 0.
  SetProperty("ro.boot.selinux", "permissive");
  RunResult offline = RunClient({"test", "-c", "atcmd", "-a", "set", "-p", "AT+CGMR", "-q"});
  EXPECT_EQ(offline.exit_status, 0) << offline.output;
  EXPECT_TRUE(Contains(offline.output, "Modem is offline!")) << offline.output;

  // Once the modem is online, the command reaches the simulator's AT server, and its reply passes
  // through with its CR LF framing.
  BootToOnline("OFFLINE");
  ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to ")) << daemon_->Output();

  RunResult online = RunClient({"test", "-c", "atcmd", "-a", "set", "-p", "AT+CGMR"});
  EXPECT_EQ(online.exit_status, 0) << online.output;
  EXPECT_TRUE(Contains(online.output, "+CGMR: CORVANE_SIM_MODEM_V1.0")) << online.output;
  EXPECT_TRUE(Contains(online.output, "\r\nOK\r\n")) << online.output;
  // The empty action reaches the same command.
  RunResult no_action = RunClient({"umi", "-c", "atcmd", "-p", "AT+CGMR", "-q"});
  EXPECT_TRUE(Contains(no_action.output, "+CGMR: CORVANE_SIM_MODEM_V1.0")) << no_action.output;
  // An unknown AT command still exits with status 0; the ERROR reply is output, not a failure of
  // the client.
  RunResult error = RunClient({"umi", "-c", "atcmd", "-p", "AT+NOPE", "-q"});
  EXPECT_EQ(error.exit_status, 0) << error.output;
  EXPECT_TRUE(Contains(error.output, "\r\nERROR\r\n")) << error.output;

  // PINs and passwords never reach the daemon's log or its log ring.
  RunResult pin = RunClient({"umi", "-c", "atcmd", "-p", "AT+CPIN=\"4711\"", "-q"});
  EXPECT_EQ(pin.exit_status, 0) << pin.output;
  // Dumps the log ring to a file, so the PIN check covers the ring as well as the daemon's own
  // output.
  RunResult dump =
      RunClient({"umi", "-c", "trisk_log", "-a", "dump", "-p", "/data/vendor/radio/trisk/pin.log"});
  EXPECT_TRUE(Contains(dump.output, "Dump trisk log successful!")) << dump.output;
  const std::string ring = ReadFile("/data/vendor/radio/trisk/pin.log");
  EXPECT_TRUE(Contains(ring, "AT+CPIN=<redacted>")) << ring;
  // The PIN as the command carries it: the bare digits can occur in the times and ids of the
  // ring's lines ("19:41:00.147118") without any leak.
  EXPECT_FALSE(Contains(ring, "\"4711\"")) << ring;
  EXPECT_TRUE(Contains(daemon_->Output(), "Sending AT command: AT+CPIN=<redacted>"));
  EXPECT_FALSE(Contains(daemon_->Output(), "\"4711\""));

  // A silent AT server: the client gives up at its own time-out; the daemon goes on serving.
  SimSteps("at:silent");
  // The client's 2-second limit ends the call with exit status 1; ExpectServing then proves the
  // daemon still answers.
  RunResult silent = RunClient({"umi", "-c", "atcmd", "-p", "AT+CGMR", "-t", "2"});
  EXPECT_EQ(silent.exit_status, 1) << silent.output;
  EXPECT_TRUE(Contains(silent.output, "[trisk] Result Status: DEADLINE_EXCEEDED")) << silent.output;
  ExpectServing();
}

// ---- log ring dump -----------------------------------------------------------------------------

TEST_F(UmiE2eTest, LogRingDumpStaysInItsDirectory) {
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started."));
  // The a/.. in the path resolves back into the trisk folder, so the dump is accepted and lands in
  // trisk/ring.log.
  RunResult dump = RunClient(
      {"test", "-c", "trisk_log", "-a", "dump", "-p", "/data/vendor/radio/trisk/a/../ring.log"});
  EXPECT_EQ(dump.exit_status, 0) << dump.output;
  EXPECT_TRUE(Contains(dump.output, "Dump trisk log successful!")) << dump.output;
  const std::string ring = ReadFile("/data/vendor/radio/trisk/ring.log");
  EXPECT_TRUE(Contains(ring, "Umi server thread started.")) << ring;
  EXPECT_TRUE(Contains(ring, " trisk   : ")) << ring;

  // A link inside the trisk folder that points up to /data/vendor.
  std::filesystem::create_symlink(root_.Path("/data/vendor"),
                                  root_.Path("/data/vendor/radio/trisk/link"));
  // Refused cases: a path outside trisk, one that climbs out with .., the folder itself, and one
  // through the link. The link gets INVALID_ARGUMENT and the rest PERMISSION_DENIED; the client
  // still exits with status 0 each time.
  const std::pair<const char*, const char*> refused[] = {
      {"/data/vendor/radio/ring.log", "PERMISSION_DENIED"},
      {"/data/vendor/radio/trisk/../ring.log", "PERMISSION_DENIED"},
      {"/data/vendor/radio/trisk/", "PERMISSION_DENIED"},
      {"/data/vendor/radio/trisk/link/ring.log", "INVALID_ARGUMENT"},
  };
  for (const auto& [path, status] : refused) {
    RunResult run = RunClient({"umi", "-c", "trisk_log", "-a", "dump", "-p", path, "-q"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, std::string("Dump trisk log failed! Error: ") + status))
        << path << "\n"
        << run.output;
  }
  // Neither the direct target nor the file the link would reach was written.
  EXPECT_FALSE(FileExists("/data/vendor/radio/ring.log"));
  EXPECT_FALSE(FileExists("/data/vendor/ring.log"));
}

// ---- external command libraries ----------------------------------------------------------------

TEST_F(UmiE2eTest, ExternalLibraryIsLoadedOnceAndServes) {
  using std::filesystem::perms;
  // Writable only by its owner, which the daemon's permission check accepts.
  InstallLibrary("libtrisk_mti_test.so",
                 perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  StartOnlineSystem();
  // Two runs with the hook counters still at 1 show that the second run used the library already
  // loaded.
  for (int i = 0; i < 2; ++i) {
    RunResult run = RunClient({"test", "-c", "mti_test", "-p", "hello", "-q"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "External command mti_test served\nparameter: hello\n"))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "InitCoreHook calls: 1\nInitVendorHook calls: 1\n"))
        << run.output;
  }
  // The command line's mipc and raw actions reach commands that only a library provides.
  RunResult mipc = RunClient({"mipc", "12", "0", "-p", "a=1", "-q"});
  EXPECT_TRUE(Contains(mipc.output, "External command mipc served\nparameter: 12,0;a=1;\n"))
      << mipc.output;
  RunResult raw = RunClient({"raw", "abc", "-q"});
  EXPECT_TRUE(Contains(raw.output, "External command raw served\nparameter: abc\n")) << raw.output;
  // An unknown command scans again but loads nothing twice.
  RunResult unknown = RunClient({"test", "-c", "still_unknown"});
  EXPECT_TRUE(Contains(unknown.output, "UNIMPLEMENTED")) << unknown.output;
  // Across every library command and the unknown one, the daemon's whole log holds exactly one
  // load message.
  EXPECT_EQ(
      CountOf(daemon_->Output(), "External library loaded: /vendor/lib64/libtrisk_mti_test.so"), 1)
      << daemon_->Output();
}

TEST_F(UmiE2eTest, UnsafeLibrariesAreRefused) {
  using std::filesystem::perms;
  // The real file is reached only through the link below; the check at the end of the test shows
  // it is never loaded.
  const std::string real =
      InstallLibrary("real_library.so", perms::owner_read | perms::owner_write | perms::group_read);
  // Refused as not a regular file, so the link is not followed, even though the file it leads to
  // is acceptable.
  std::filesystem::create_symlink(real, root_.Path("/vendor/lib64/libtrisk_mti_link.so"));
  // Group-writable, so it is refused as writable by group or others.
  InstallLibrary("libtrisk_mti_group.so",
                 perms::owner_read | perms::owner_write | perms::group_read | perms::group_write);
  StartOnlineSystem();
  RunResult run = RunClient({"test", "-c", "mti_test"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "[trisk] Result Status: UNIMPLEMENTED")) << run.output;
  EXPECT_TRUE(daemon_->WaitForOutput(
      "Refusing external library /vendor/lib64/libtrisk_mti_link.so: not a regular file"));
  EXPECT_TRUE(daemon_->WaitForOutput(
      "Refusing external library /vendor/lib64/libtrisk_mti_group.so: writable by group or "
      "others"));
  // No library is loaded at all, so mti_test stays unknown and exits with status 1.
  EXPECT_FALSE(Contains(daemon_->Output(), "External library loaded"));
}

TEST_F(UmiE2eTest, UserBuildHasNoLibrariesAndFewCommands) {
  using std::filesystem::perms;
  InstallLibrary("libtrisk_mti_test.so",
                 perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  // On a user build no library is loaded and no scan happens; state is absent, while tea flush
  // still answers.
  SetProperty("ro.build.type", "user");
  StartOnlineSystem();
  RunResult library = RunClient({"test", "-c", "mti_test"});
  EXPECT_TRUE(Contains(library.output, "UNIMPLEMENTED")) << library.output;
  // Only the commands allowed on user builds exist.
  RunResult state = RunClient({"test", "-c", "state"});
  EXPECT_TRUE(Contains(state.output, "UNIMPLEMENTED")) << state.output;
  RunResult tea = RunClient({"test", "-c", "tea", "-a", "flush", "-q"});
  EXPECT_EQ(tea.exit_status, 0) << tea.output;
  EXPECT_TRUE(Contains(tea.output, "TEA events flush")) << tea.output;
  EXPECT_FALSE(Contains(daemon_->Output(), "try to load from external MTI libraries"));
  EXPECT_FALSE(Contains(daemon_->Output(), "External library loaded"));
}

// ---- bad input
// -----------------------------------------------------------------------------------

TEST_F(UmiE2eTest, BadInputIsAnsweredOrDroppedAndTheDaemonKeepsServing) {
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started."));
  const std::string path = SocketPath();

  // A client that connects and says nothing is dropped after the daemon's 5 seconds; meanwhile
  // everything else is served.
  android::base::unique_fd silent(Connect(path));
  ASSERT_GE(silent.get(), 0);

  // Length 0: an all-default request, whose empty command is an internal error.
  RawOutcome empty = SendRaw(path, Frame(""));
  ASSERT_TRUE(empty.response.has_value());
  EXPECT_EQ(empty.response->result, 2);

  // Exactly the limit is read and served: a "state" request padded to 262144 bytes.
  size_t padding = 262144;
  std::string padded = RequestBody("state", std::string(padding, 'x'));
  padding -= padded.size() - 262144;  // the length's varint is the same size either way
  padded = RequestBody("state", std::string(padding, 'x'));
  ASSERT_EQ(padded.size(), 262144u);
  RawOutcome at_limit = SendRaw(path, Frame(padded));
  ASSERT_TRUE(at_limit.response.has_value());
  EXPECT_EQ(at_limit.response->result, 0);
  ASSERT_EQ(at_limit.response->lines.size(), 1u);
  EXPECT_TRUE(at_limit.response->lines[0].starts_with("Modem State: "));

  struct Dropped {
    const char* name;
    std::string bytes;
    bool shut_write;
  };
  // One byte over the limit, sent as the 8 raw bytes of a host-order uint64 followed by only 3
  // body bytes; the daemon logs the limit.
  const uint64_t over = 262145;
  // Each case is a frame the daemon cannot read or parse; after each, no response comes back and
  // the daemon still serves state. "short length" sends fewer than 8 bytes and then ends input.
  const Dropped dropped[] = {
      {"over the limit", std::string(reinterpret_cast<const char*>(&over), 8) + "abc", false},
      {"short length", "abc", true},
      {"garbage body", Frame("\x0f\xff\xff\xff"), false},
      {"body cut short", std::string("\x20\0\0\0\0\0\0\0", 8) + "abc", true},
      {"command not UTF-8", Frame(RequestBody("st\xffte")), false},
  };
  for (const Dropped& d : dropped) {
    // Labels any failure inside the loop with the case's name.
    SCOPED_TRACE(d.name);
    RawOutcome outcome = SendRaw(path, d.bytes, d.shut_write);
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.response.has_value());
    ExpectServing();
  }

  // A client that leaves before its answer.
  android::base::unique_fd early(Connect(path));
  ASSERT_GE(early.get(), 0);
  // A wait request, after which the socket is closed before the answer; the daemon must survive
  // the failed reply.
  const std::string frame = Frame(RequestBody("wait", ""));
  ASSERT_EQ(send(early, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  early.reset();

  char byte;
  // Blocks until the daemon closes the silent client; 0 means end of file, with no bytes sent.
  EXPECT_EQ(read(silent, &byte, 1), 0);  // dropped without a reply
  silent.reset();
  // The daemon's log lines for the silent client, the oversized length, the unparsable bodies and
  // the non-UTF-8 command.
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to recv socket message: DEADLINE_EXCEEDED"));
  EXPECT_TRUE(daemon_->WaitForOutput("Data length(262145) is over the limit: 262144"));
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to parse socket message"));
  // protobuf's own complaint about the command is a line of the daemon's log, not a raw one.
  EXPECT_TRUE(daemon_->WaitForOutput("contains invalid UTF-8 data"));
  EXPECT_EQ(daemon_->CountOutput("[libprotobuf"), 0) << daemon_->Output();
  ExpectServing();
  EXPECT_TRUE(daemon_->IsRunning());
}

TEST_F(UmiE2eTest, PeerOutsideTheDaemonsUserAndGroupIsDenied) {
  // Skipped unless the test runs as root, because changing to another user needs that privilege.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartOnlineSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("Umi server thread started."));
  // Open the way to the socket for everyone, so that only the daemon's own check decides.
  ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  const std::string frame = Frame(RequestBody("state"));
  const std::string path = SocketPath();
  // The child reports through its exit status: 100 if it could not switch user, 101 without a
  // connection, 102 without a response, and otherwise the daemon's result code.
  const pid_t child = fork();
  if (child == 0) {
    // Extra groups are dropped first and the gid is set before the uid, because after setuid the
    // process can no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    RawOutcome outcome = SendRaw(path, frame);
    if (!outcome.connected) _exit(101);
    if (!outcome.response) _exit(102);
    _exit(outcome.response->result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);  // DENIED

  // The client names the refusal and fails; the AT gate's text is not printed.
  RunResult client = RunAsStranger(PlatformPath(), {"test", "-c", "state"});
  EXPECT_EQ(client.exit_status, 1) << client.output;
  EXPECT_TRUE(Contains(client.output,
                       "UMI request refused: this user is neither root nor the "
                       "daemon's user, nor in its group\n"
                       "[trisk] Result Status: PERMISSION_DENIED"))
      << client.output;
  EXPECT_FALSE(Contains(client.output, "Selinux")) << client.output;
  ExpectServing();
}

}  // namespace
}  // namespace corvane::e2e
