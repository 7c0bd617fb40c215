/*
 * Tests the extended-log service end to end over the test RPC link. Each LogIndication the fake
 * modem streams is appended to a per-subsystem file in kExtendedLogDir, followed by a time line.
 * Cases cover file naming by subsystem and file access, raw bytes, rejected names, rotation past
 * kExtendedLogRotateSize into ".old", links at the log path, a missing directory, and the status a
 * flush request returns. Send reuses one client stream per test and waits for the daemon before
 * the files are checked.
 */
#include "corvane_platform/vipc/services/extended_log/extended_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "vipc/services/extended_log/proto/extended_log.pb.h"
#include "vipc_test_support.h"

namespace vems::vipc {
namespace {

using norrel_modem::vipc::kOsselChannelId;
using norrel_modem::vipc::testing::AsBytes;
using norrel_modem::vipc::testing::LogCapture;
using norrel_modem::vipc::testing::RpcLinkTest;

// Matches the line written after each message: two digits, a dash, two digits, a space, hh:mm:ss,
// three fraction digits and a newline. That makes 19 bytes.
constexpr char kTimeLine[] = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)";

// file_access is set only when given, so the nullopt cases send a message without the field.
std::string Indication(const std::string& subsys, const std::string& msg,
                       std::optional<SubsystemFileAccess> access = std::nullopt) {
  LogIndication message;
  message.set_subsys(subsys);
  message.set_msg(msg);
  if (access) message.set_file_access(*access);
  return message.SerializeAsString();
}

class ExtendedLogTest : public RpcLinkTest {
 protected:
  // Each test starts with the directory in place; AMissingDirectoryIsNotCreated removes it itself.
  ExtendedLogTest() { root_.MakeDirs(kExtendedLogDir); }

  void Send(const std::string& message) {
    // The stream is opened on first use and kept, so every message in a test travels on one client
    // stream.
    if (!stream_.active()) stream_ = modem_.OpenStream(kExtendedLogServiceId, kLogIndMethodId);
    ASSERT_TRUE(stream_.Write(AsBytes(message)).ok());
    // Without this wait, the file checks could run before the daemon has written the message.
    WaitForDaemon();
  }
  std::string Path(const std::string& name) const {
    return root_.Path(std::string(kExtendedLogDir) + name);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::string Read(const std::string& name) const {
    return root_.ReadFile(std::string(kExtendedLogDir) + name);
  }

  pw::rpc::RawClientWriter stream_;
};

TEST_F(ExtendedLogTest, MessagesAreAppendedWithATimeLine) {
  LogCapture logs;
  Send(Indication("modem", "a"));
  EXPECT_TRUE(logs.Has(android::base::INFO, "Got extendedlog client stream enable message!"));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to get extended log file data"));
  Send(Indication("modem", "b"));
  // Two messages but one error line: the error comes only with the first message of the stream.
  EXPECT_EQ(logs.Count("Failed to get extended log file data"), 1);
  EXPECT_TRUE(std::regex_match(Read("extended_log_modem.txt"),
                               std::regex(std::string("a") + kTimeLine + "b" + kTimeLine)))
      << Read("extended_log_modem.txt");
  struct stat st {};
  ASSERT_EQ(stat(Path("extended_log_modem.txt").c_str(), &st), 0);
  // Only the permission bits are compared: a new log file is mode 0664.
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(ExtendedLogTest, FileAccessAndSubsystemChooseTheFile) {
  struct Case {
    std::string subsys;
    std::optional<SubsystemFileAccess> access;
    std::string file;
  };
  const Case cases[] = {
      {"gps", INTERNAL, "internal_extended_log_gps.txt"},
      {"gps", EXTERNAL, "extended_log_gps.txt"},
      {"nas", std::nullopt, "extended_log_nas.txt"},
      {"", std::nullopt, "extended_log_.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Send(Indication(c.subsys, "line of " + c.file, c.access));
    ASSERT_TRUE(Exists(c.file));
    // rfind(x, 0) == 0 is a prefix test: the text comes first, and the time line after it.
    EXPECT_EQ(Read(c.file).rfind("line of " + c.file, 0), 0u);
  }
}

// The text is any bytes the modem sends: nothing is dropped for its encoding, and the file-access
// field after it still chooses the file.
TEST_F(ExtendedLogTest, TextThatIsNotUtf8IsWrittenAsItCame) {
  const std::string text = "caf\xe9 \xff\xfe\x80\n";
  Send(Indication("gps", text, INTERNAL));
  ASSERT_TRUE(Exists("internal_extended_log_gps.txt"));
  EXPECT_EQ(Read("internal_extended_log_gps.txt").rfind(text, 0), 0u);
  EXPECT_FALSE(Exists("extended_log_gps.txt"));
}

TEST_F(ExtendedLogTest, SubsystemNamesWithSlashOrNulWriteNothing) {
  LogCapture logs;
  Send(Indication("../../evil", "x"));
  Send(Indication(std::string("a\0b", 3), "x"));
  Send(Indication("a/b", "x"));
  // Each name is refused before any file is looked up. The directory stays empty, and the
  // file-data error is never logged.
  EXPECT_TRUE(std::filesystem::is_empty(root_.Path(kExtendedLogDir)));
  EXPECT_FALSE(logs.AnyContains("Failed to get extended log file data"));
}

TEST_F(ExtendedLogTest, RotationAboveOneMebibyte) {
  // A file of exactly the limit is not rotated; rotation needs the file to be strictly larger.
  const std::string exact(kExtendedLogRotateSize, 'x');
  root_.WriteFile(std::string(kExtendedLogDir) + "extended_log_big.txt", exact);
  Send(Indication("big", "kept"));
  EXPECT_FALSE(Exists("extended_log_big.txt.old"));
  EXPECT_EQ(Read("extended_log_big.txt").rfind(exact + "kept", 0), 0u);

  // Now above the limit: moved over an older ".old" file; the new message starts afresh.
  root_.WriteFile(std::string(kExtendedLogDir) + "extended_log_big.txt.old", "older");
  const std::string before = Read("extended_log_big.txt");
  // The file now holds the limit plus "kept" and a time line. Being over the limit, it is moved
  // over "older", and "fresh" starts a new file.
  Send(Indication("big", "fresh"));
  EXPECT_EQ(Read("extended_log_big.txt.old"), before);
  EXPECT_TRUE(
      std::regex_match(Read("extended_log_big.txt"), std::regex(std::string("fresh") + kTimeLine)));
}

// Records keep going at the end of the file until a message finds it past the limit; that
// message starts the next generation and the old one stays whole under ".old".
TEST_F(ExtendedLogTest, RecordsAccumulateAcrossARotation) {
  // After "one\n" and its 19-byte time line, the file is 7 bytes under the limit, so the empty
  // message still appends. Its time line leaves the file 12 bytes over, so "two" rotates it.
  const std::string filler(kExtendedLogRotateSize - 30, 'x');
  root_.WriteFile(std::string(kExtendedLogDir) + "extended_log_seq.txt", filler);
  Send(Indication("seq", "one\n"));
  Send(Indication("seq", ""));
  EXPECT_FALSE(Exists("extended_log_seq.txt.old"));
  const std::string before = Read("extended_log_seq.txt");
  ASSERT_EQ(before.rfind(filler, 0), 0u);
  EXPECT_TRUE(std::regex_match(before.substr(filler.size()),
                               std::regex(std::string("one\n") + kTimeLine + kTimeLine)))
      << before.substr(filler.size());

  Send(Indication("seq", "two"));
  Send(Indication("seq", "three"));
  EXPECT_EQ(Read("extended_log_seq.txt.old"), before);
  EXPECT_TRUE(std::regex_match(Read("extended_log_seq.txt"),
                               std::regex(std::string("two") + kTimeLine + "three" + kTimeLine)))
      << Read("extended_log_seq.txt");
}

TEST_F(ExtendedLogTest, ALinkAtTheLogPathIsNotFollowed) {
  LogCapture logs;
  const std::string target = root_.Path("/data/elsewhere.txt");
  root_.WriteFile("/data/elsewhere.txt", "untouched");
  // The log path itself is a link to a file outside the log directory.
  ASSERT_EQ(symlink(target.c_str(), Path("extended_log_link.txt").c_str()), 0);
  Send(Indication("link", "x"));
  EXPECT_EQ(root_.ReadFile("/data/elsewhere.txt"), "untouched");
  // The write fails instead of reaching the target, which keeps "untouched".
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to write to extended log file"));
}

TEST_F(ExtendedLogTest, RotationMeasuresTheFileNotALinksTarget) {
  // The target is over the limit, but the link at the log path is what gets measured. So nothing
  // rotates, ".old" keeps "older", and the target keeps its size.
  root_.WriteFile("/data/big.txt", std::string(kExtendedLogRotateSize + 1, 'x'));
  ASSERT_EQ(symlink(root_.Path("/data/big.txt").c_str(), Path("extended_log_big.txt").c_str()), 0);
  root_.WriteFile(std::string(kExtendedLogDir) + "extended_log_big.txt.old", "older");
  Send(Indication("big", "x"));
  EXPECT_EQ(Read("extended_log_big.txt.old"), "older");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("extended_log_big.txt")));
  EXPECT_EQ(std::filesystem::file_size(root_.Path("/data/big.txt")), kExtendedLogRotateSize + 1);
}

TEST_F(ExtendedLogTest, AMissingDirectoryIsNotCreated) {
  std::filesystem::remove_all(root_.Path(kExtendedLogDir));
  LogCapture logs;
  Send(Indication("modem", "x"));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to write to extended log file"));
  // The service does not recreate the directory, so the message is lost with an error.
  EXPECT_FALSE(std::filesystem::exists(root_.Path(kExtendedLogDir)));
}

TEST_F(ExtendedLogTest, FlushReturnsTheCallsResultNotTheModemsStatus) {
  struct Case {
    norrel_modem::vipc::testing::ScriptedService::Answer answer;
    pw::Status expected;
  };
  // Each answer is the modem's status, its payload and whether it stays silent. A modem status of
  // INTERNAL still gives OK; only a silent modem gives DEADLINE_EXCEEDED, once the call times out.
  const Case cases[] = {
      {{pw::OkStatus(), ""}, pw::OkStatus()},
      {{pw::Status::Internal(), ""}, pw::OkStatus()},
      {{pw::OkStatus(), "", /*silent=*/true}, pw::Status::DeadlineExceeded()},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    modem_.extended_log.SetAnswer(kLogFlushReqMethodId, c.answer);
    SetCallTimeoutFor(c.answer);
    EXPECT_EQ(SendExtendedLogFlushRequest(client(), kOsselChannelId, "ignored"), c.expected);
    EXPECT_TRUE(logs.Has(android::base::INFO, "Sending RPC request to trigger extended log flush"));
    EXPECT_TRUE(logs.Has(android::base::INFO,
                         std::string("Extended log flush response: ") + c.expected.str()));
  }
  // The "ignored" parameter is never sent: each of the three requests carried an empty payload.
  EXPECT_EQ(modem_.extended_log.payloads(kLogFlushReqMethodId), std::vector<std::string>(3, ""));
}

}  // namespace
}  // namespace vems::vipc
