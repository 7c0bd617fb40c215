/*
 * Tests the modem-stat service over the scripted RPC link. Reports the modem streams through
 * SendReport are written into the report file at their offsets. The radio or vendor module list is
 * parsed and sent as one EnableModule call per module, and the Report call returns the modem's
 * status. Indication builds the streamed messages and SentModules decodes what the modem received,
 * so tests check both sides. The DaemonFileWriteTest cases fork a child to change user, umask or
 * file-size limit without touching the test process, and pass results back through the child's
 * exit code.
 */
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/extended_log/log_file.h"
#include "corvane_platform/vipc/services/modem_stats/report_file.h"
#include "vipc/services/modem_stats/proto/modem_stats.pb.h"
#include "vipc_test_support.h"

namespace vems::modem_stat {
namespace {

using norrel_modem::vipc::kOsselChannelId;
using norrel_modem::vipc::testing::AsBytes;
using norrel_modem::vipc::testing::LogCapture;
using norrel_modem::vipc::testing::RpcLinkTest;
using norrel_modem::vipc::testing::ScriptedService;

// A nullopt argument leaves that field unset, so the daemon can tell an absent offset from offset
// 0.
std::string Indication(std::optional<uint32_t> offset, std::optional<std::string> report) {
  ReportIndication message;
  if (offset) message.set_offset(*offset);
  if (report) message.set_report(*report);
  return message.SerializeAsString();
}

// verbose_level is nullopt when the request carries no verbose_level field, which is different
// from level 0.
struct SentModule {
  std::string name;
  std::optional<uint32_t> verbose_level;
  uint32_t timer;
  bool operator==(const SentModule&) const = default;
};

// Lets gtest print mismatching modules; "-" marks an absent level.
std::ostream& operator<<(std::ostream& os, const SentModule& m) {
  return os << m.name << " v=" << (m.verbose_level ? std::to_string(*m.verbose_level) : "-")
            << " t=" << m.timer;
}

class ModemStatTest : public RpcLinkTest {
 protected:
  // Parses every EnableModule payload the modem recorded, in the order kept by payloads(). It
  // fails the test on one that does not parse or lacks a timer.
  std::vector<SentModule> SentModules() {
    std::vector<SentModule> sent;
    for (const std::string& payload : modem_.modem_stat.payloads(kEnableModuleMethodId)) {
      EnableRequest request;
      EXPECT_TRUE(request.ParseFromString(payload));
      EXPECT_TRUE(request.has_timer());  // the timer is always sent
      sent.push_back(
          {request.name(),
           request.has_verbose_level() ? std::optional(request.verbose_level()) : std::nullopt,
           request.timer()});
    }
    return sent;
  }

  std::string Report() { return root_.ReadFile(kReportFile); }
};

// Each WaitForDaemon lets the daemon finish the messages already written before the file is read.
TEST_F(ModemStatTest, StreamedReportLandsAtItsOffsets) {
  root_.MakeDirs("/data/vendor/modem_stat");
  auto stream = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  ASSERT_TRUE(stream.Write(AsBytes(Indication(std::nullopt, "hello world"))).ok());
  // Offset 6 overwrites bytes 6 to 10, so "hello world" becomes "hello WORLD" and the length stays
  // 11.
  ASSERT_TRUE(stream.Write(AsBytes(Indication(6, "WORLD"))).ok());
  WaitForDaemon();
  EXPECT_EQ(Report(), "hello WORLD");

  // Past the end: the gap is zero bytes.
  ASSERT_TRUE(stream.Write(AsBytes(Indication(14, "!"))).ok());
  WaitForDaemon();
  // Offset 14 on an 11-byte file leaves bytes 11, 12 and 13 as NUL and puts "!" at 14, for 15
  // bytes in all.
  EXPECT_EQ(Report(), std::string("hello WORLD\0\0\0!", 15));
  struct stat st {};
  ASSERT_EQ(stat(root_.Path(kReportFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  // A message without offset starts a new report; one with neither field empties it.
  ASSERT_TRUE(stream.Write(AsBytes(Indication(std::nullopt, "new"))).ok());
  WaitForDaemon();
  EXPECT_EQ(Report(), "new");
  ASSERT_TRUE(stream.Write(AsBytes(Indication(std::nullopt, std::nullopt))).ok());
  WaitForDaemon();
  EXPECT_EQ(Report(), "");
}

// An offset only patches an existing report. With no file, the daemon logs the open failure and
// creates nothing, although the stream itself was accepted.
TEST_F(ModemStatTest, AnOffsetNeverCreatesTheReport) {
  LogCapture logs;
  root_.MakeDirs("/data/vendor/modem_stat");
  auto stream = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  ASSERT_TRUE(stream.Write(AsBytes(Indication(100, "late piece"))).ok());
  WaitForDaemon();
  EXPECT_FALSE(std::filesystem::exists(root_.Path(kReportFile)));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to open modemstat dump file"));
  EXPECT_TRUE(logs.Has(android::base::DEBUG, "Got SendReport client stream enable message!"));
}

// A symlink at the report path must not be followed by either a new report or an offset write. The
// target keeps its bytes and its 0600 mode, and each of the two messages logs one open failure.
TEST_F(ModemStatTest, ALinkAtTheReportIsNotWrittenThroughNorWidened) {
  root_.MakeDirs("/data/vendor/modem_stat");
  root_.WriteFile("/data/victim", "precious");
  ASSERT_EQ(chmod(root_.Path("/data/victim").c_str(), 0600), 0);
  ASSERT_EQ(symlink(root_.Path("/data/victim").c_str(), root_.Path(kReportFile).c_str()), 0);
  LogCapture logs;
  auto stream = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  ASSERT_TRUE(stream.Write(AsBytes(Indication(std::nullopt, "forged"))).ok());
  ASSERT_TRUE(stream.Write(AsBytes(Indication(0, "forged"))).ok());
  WaitForDaemon();
  EXPECT_EQ(root_.ReadFile("/data/victim"), "precious");
  struct stat st {};
  ASSERT_EQ(stat(root_.Path("/data/victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(logs.Count("Failed to open modemstat dump file"), 2);
}

// The log escapes the newline as a backslash and n, so the report stays on one log line, while the
// file keeps the raw bytes.
TEST_F(ModemStatTest, ReportTextIsEscapedInTheLog) {
  root_.MakeDirs("/data/vendor/modem_stat");
  LogCapture logs;
  auto stream = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  ASSERT_TRUE(stream.Write(AsBytes(Indication(std::nullopt, "a\nE forged"))).ok());
  WaitForDaemon();
  EXPECT_EQ(Report(), "a\nE forged");  // the file keeps the bytes as they came
  EXPECT_TRUE(logs.Has(android::base::ERROR, "ModemStat: a\\nE forged"));
}

// Opening a second SendReport stream ends the first with OK, and only the second then writes.
TEST_F(ModemStatTest, ANewStreamEndsTheOlderOneWithOk) {
  root_.MakeDirs("/data/vendor/modem_stat");
  // The end of the first stream reaches the modem's reader thread after the daemon is done.
  std::promise<pw::Status> first_end;
  // on_completed may run on another thread, so its status is passed through a promise and waited
  // for at most 5 s.
  auto first = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  first.set_on_completed(
      [&](pw::ConstByteSpan, pw::Status status) { first_end.set_value(status); });
  auto second = modem_.OpenStream(kModemStatServiceId, kSendReportMethodId);
  // This first wait lets the daemon take over the second stream before anything is written on it.
  WaitForDaemon();
  ASSERT_TRUE(second.Write(AsBytes(Indication(std::nullopt, "from second"))).ok());
  WaitForDaemon();
  EXPECT_EQ(Report(), "from second");
  std::future<pw::Status> ended = first_end.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(ended.get(), pw::OkStatus());
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(second.active());
}

// Modules are split on '|' and line breaks. The first non-empty ':' part is the name and only the
// next part is read as comma-separated keys. A missing or empty v= gives level -1, and a missing
// t= gives timer 0.
TEST(ModuleListTest, Grammar) {
  struct Case {
    const char* text;
    std::vector<std::tuple<std::string, int, int>> modules;  // name, verbose level, timer
  };
  // Worked cases: "A:t=5:v=1" drops v=1 because it sits in a later part. ",,v=4" shows the last v
  // wins. "v= 7x" reads 7. An all-empty ":::" still yields a nameless module, while empty lines
  // yield none.
  const Case cases[] = {
      {"A:v=2,t=30|B", {{"A", 2, 30}, {"B", -1, 0}}},
      {"A:x=1,v=,t=5", {{"A", -1, 5}}},
      {"A:t=5:v=1", {{"A", -1, 5}}},
      {"::A:v=3", {{"A", 3, 0}}},
      {"A:v=1,,v=4,t=-1", {{"A", 4, -1}}},
      {"A:v= 7x", {{"A", 7, 0}}},
      {"|\r\n\nA\r\nB:\n", {{"A", -1, 0}, {"B", -1, 0}}},
      {":::|C", {{"", -1, 0}, {"C", -1, 0}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::tuple<std::string, int, int>> parsed;
    for (const ModuleConfig& m : ParseModuleList(c.text)) {
      parsed.emplace_back(m.name, m.verbose_level, m.timer);
    }
    EXPECT_EQ(parsed, c.modules);
  }
}

// The radio list is used and the vendor's "Z" is never sent. The nameless ":::" entry is logged
// and skipped. t=-2 travels as 0xfffffffe, logged as 4294967294, and level -1 leaves verbose_level
// out of the request.
TEST_F(ModemStatTest, EnableSendsOneCallPerModuleOfTheRadioList) {
  LogCapture logs;
  root_.WriteFile(kModuleListFile, "A:v=2,t=30|B\nC:x=1,v=,t=-2\n:::\nD:t=5:v=1");
  root_.WriteFile(kVendorModuleListFile, "Z");
  EXPECT_EQ(SendModemStatEnableRequest(client(), kOsselChannelId, "ignored"), pw::OkStatus());
  const std::vector<SentModule> expected = {{"A", 2, 30},
                                            {"B", std::nullopt, 0},
                                            {"C", std::nullopt, 0xfffffffe},
                                            {"D", std::nullopt, 5}};
  EXPECT_EQ(SentModules(), expected);
  EXPECT_TRUE(logs.Has(android::base::INFO, "Read config: " + root_.Path(kModuleListFile)));
  EXPECT_TRUE(logs.Has(android::base::INFO, "Send debug stat config: A, v=2, t=30"));
  EXPECT_TRUE(logs.Has(android::base::INFO, "Send debug stat config: C, v=-1, t=4294967294"));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to get module name"));
  // Four modules sent means four OK responses logged; the skipped entry made no call.
  EXPECT_EQ(logs.Count("Received Modem stat module enable response: OK"), 4);
}

// With neither list present, enable fails with INTERNAL and logs both lines. Once the vendor list
// exists it is read and sent.
TEST_F(ModemStatTest, EnableFallsBackToTheVendorListAndFailsWithoutAny) {
  {
    LogCapture logs;
    EXPECT_EQ(SendModemStatEnableRequest(client(), kOsselChannelId, ""), pw::Status::Internal());
    EXPECT_TRUE(logs.Has(android::base::ERROR, "Did not find any config file"));
    EXPECT_TRUE(
        logs.Has(android::base::ERROR, "Enable ModemStats module enable Send failedINTERNAL"));
  }
  root_.WriteFile(kVendorModuleListFile, "V:t=1");
  EXPECT_EQ(SendModemStatEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_EQ(SentModules(), (std::vector<SentModule>{{"V", std::nullopt, 1}}));
}

// A module list path that exists but cannot be read as a file: found, then not opened.
TEST_F(ModemStatTest, EnableFailsOnAModuleListThatIsADirectory) {
  for (const char* list : {kModuleListFile, kVendorModuleListFile}) {
    SCOPED_TRACE(list);
    // Both paths are cleared so each iteration starts with only its own directory.
    std::filesystem::remove_all(root_.Path(kModuleListFile));
    std::filesystem::remove_all(root_.Path(kVendorModuleListFile));
    root_.MakeDirs(list);
    // Found first, the directory is the list: the vendor's is not tried.
    if (list == kModuleListFile) root_.WriteFile(kVendorModuleListFile, "V");
    LogCapture logs;
    EXPECT_EQ(SendModemStatEnableRequest(client(), kOsselChannelId, ""), pw::Status::Internal());
    EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to open config file: " + root_.Path(list)));
    EXPECT_TRUE(
        logs.Has(android::base::ERROR, "Enable ModemStats module enable Send failedINTERNAL"));
    // No "Read config" line: the list was found but never read.
    EXPECT_EQ(logs.Count("Read config: "), 0);
  }
  EXPECT_TRUE(SentModules().empty());
}

// A time-out on each module is logged but does not fail the enable, and both modules are still
// tried.
TEST_F(ModemStatTest, EnableIsOkEvenWhenEveryCallTimesOut) {
  LogCapture logs;
  modem_.modem_stat.SetAnswer(kEnableModuleMethodId, {pw::OkStatus(), "", /*silent=*/true});
  ExpectTimeOuts();
  root_.WriteFile(kModuleListFile, "A|B");
  EXPECT_EQ(SendModemStatEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_EQ(logs.Count("Enable ModemStats module enable request ERROR!! DEADLINE_EXCEEDED"), 2);
  EXPECT_EQ(modem_.modem_stat.payloads(kEnableModuleMethodId).size(), 2u);
}

// Report returns the modem's status. Only a time-out adds an ERROR line; NotFound is returned
// quietly.
TEST_F(ModemStatTest, ReportReturnsTheModemsStatus) {
  struct Case {
    ScriptedService::Answer answer;
    pw::Status expected;
    bool error_line;
  };
  const Case cases[] = {
      {{pw::OkStatus(), ""}, pw::OkStatus(), false},
      {{pw::Status::NotFound(), ""}, pw::Status::NotFound(), false},
      {{pw::OkStatus(), "", /*silent=*/true}, pw::Status::DeadlineExceeded(), true},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    modem_.modem_stat.SetAnswer(kReportMethodId, c.answer);
    SetCallTimeoutFor(c.answer);
    EXPECT_EQ(SendModemStatReportRequest(client(), kOsselChannelId, ""), c.expected);
    EXPECT_EQ(logs.Has(android::base::ERROR, "ModemStat report request ERROR!! DEADLINE_EXCEEDED"),
              c.error_line);
  }
  // Every Report request body is empty.
  for (const std::string& payload : modem_.modem_stat.payloads(kReportMethodId)) {
    EXPECT_EQ(payload, "");
  }
}

// On a phone the daemon runs as the radio user, and files in its directories may belong to
// someone else while it may write them: the mode it cannot set does not cost the write.
TEST(DaemonFileWriteTest, AWritableFileTheDaemonDoesNotOwnIsWritten) {
  // Handing files to another uid and switching user both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  constexpr uid_t kOwner = 4242;
  constexpr uid_t kDaemon = 65534;
  corvane::testing::TempRoot root;
  const std::string extended_log =
      std::string(vems::vipc::kExtendedLogDir) + vems::vipc::ExtendedLogFileName("modem", false);
  // Both files start as "old", owned by kOwner with mode 0666. The daemon user may write them but
  // cannot change their mode.
  for (const std::string& device_path : {std::string(kReportFile), extended_log}) {
    root.WriteFile(device_path, "old");
    ASSERT_EQ(chown(root.Path(device_path).c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(root.Path(device_path).c_str(), 0666), 0);
  }
  // Walks from extended_logs up through each parent while the path is at least as long as the temp
  // root, opening each to 0755 so the unprivileged child can reach the files.
  for (std::filesystem::path dir = root.Path("/data/vendor/radio/extended_logs");
       dir.string().size() >= root.dir().size(); dir = dir.parent_path()) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
  }
  ASSERT_EQ(chmod(root.Path("/data/vendor/modem_stat").c_str(), 0755), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // setgid comes before setuid, since after setuid drops root the process can no longer change its
  // group.
  if (child == 0) {
    const bool written = setgid(kDaemon) == 0 && setuid(kDaemon) == 0 &&
                         WriteModemStatReport("new report", std::nullopt, "test") &&
                         WriteModemStatReport("NEW", 0, "test") &&
                         vems::vipc::AppendExtendedLogEntry(
                             vems::vipc::ExtendedLogFileName("modem", false), "entry");
    // _exit leaves the child without running gtest teardown or atexit handlers inherited from the
    // parent.
    _exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Offset 0 writes "NEW" over "new report" in place, so the first write replaced "old" and the
  // second patched it.
  EXPECT_EQ(root.ReadFile(kReportFile), "NEW report");
  // The append keeps "old" and adds "entry" straight after it; only the first 8 bytes are
  // compared.
  EXPECT_EQ(root.ReadFile(extended_log).substr(0, 8), "oldentry");
  for (const std::string& device_path : {std::string(kReportFile), extended_log}) {
    struct stat st {};
    ASSERT_EQ(stat(root.Path(device_path).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, 0666u);  // the owner's choice stays
  }
}

// A disk with no room left (here: a file size limit of 0) fails the write. The extended log that
// write created is not left behind empty; the report file goes unnoticed and stays, mode 0664.
TEST(DaemonFileWriteTest, AFailedWriteKeepsOnlyTheReportFile) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/data/vendor/modem_stat");
  root.MakeDirs(vems::vipc::kExtendedLogDir);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, RLIM_INFINITY};
    // A 0077 umask would strip group and other bits from a plain create. The 0664 checked below
    // shows the report's mode does not depend on it.
    umask(0077);
    // refused holds only if the report write returns true and the extended-log append returns
    // false.
    const bool refused = setrlimit(RLIMIT_FSIZE, &none) == 0 &&
                         WriteModemStatReport("report", std::nullopt, "test") &&
                         !vems::vipc::AppendExtendedLogEntry(
                             vems::vipc::ExtendedLogFileName("modem", false), "entry");
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(root.ReadFile(kReportFile), "");
  struct stat st {};
  ASSERT_EQ(stat(root.Path(kReportFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // The extended log directory is left with no file at all.
  EXPECT_TRUE(std::filesystem::is_empty(root.Path(vems::vipc::kExtendedLogDir)));
}

// The report goes to the log once its file is open, whether or not the write then goes through
// (here a file size limit of 0 fails it as a full disk would), and a failed write adds no line of
// its own; a file that cannot be opened drops the message without the report.
TEST(DaemonFileWriteTest, TheReportIsLoggedWhetherItsWriteWentThroughOrNot) {
  struct Case {
    const char* what;
    bool make_dir;
    bool no_room;
    bool report_line;
    bool write_failure_line;
    bool open_failure_line;
  };
  const Case cases[] = {
      {"written", true, false, true, false, false},
      {"write fails", true, true, true, false, false},
      {"cannot open", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corvane::testing::TempRoot root;
    if (c.make_dir) root.MakeDirs("/data/vendor/modem_stat");
    const std::string message = Indication(std::nullopt, "the report");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, RLIM_INFINITY};
      // 64 cannot arise from the flag bits 1, 2 and 4, so a failed setrlimit shows up as a
      // mismatch.
      if (c.no_room && setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(64);
      LogCapture logs;
      // The handler is called directly in the child, without the RPC link.
      ModemStat::HandleModemStatReport(AsBytes(message));
      // Each log line seen sets one bit of the exit code: 1 for the report, 2 for a write failure,
      // 4 for an open failure. For example, 5 means the report and the open failure.
      _exit((logs.Has(android::base::ERROR, "ModemStat: the report") ? 1 : 0) |
            (logs.Has(android::base::ERROR, "Failed to write modemstat") ? 2 : 0) |
            (logs.Has(android::base::ERROR, "Failed to open modemstat dump file") ? 4 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int lines = WEXITSTATUS(status);
    EXPECT_EQ((lines & 1) != 0, c.report_line) << lines;
    EXPECT_EQ((lines & 2) != 0, c.write_failure_line) << lines;
    EXPECT_EQ((lines & 4) != 0, c.open_failure_line) << lines;
  }
}

}  // namespace
}  // namespace vems::modem_stat
