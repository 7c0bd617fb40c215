/*
 * Checks how FakeAtCommand sends AT commands: answers come from a queue (or a fixed answer
 * function), and each command that reaches the transport is recorded in commands(). Before each
 * send, an online check decides whether the transport is used at all. That check is a lambda over
 * online_ here, or the modem state read through a MessageCore's monitor in AtCommandStateTest.
 * When offline, Send succeeds with a fixed line instead. A LogCapture made before each Send
 * collects log lines so tests can check their order and severity, and that PIN and password
 * arguments never appear. RedactAtCommandSecrets is also checked directly against a table.
 */
#include "corvane_platform/core/at_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using testing::FakeAtCommand;
using testing::LogCapture;
using Lines = std::vector<std::string>;

class AtCommandTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
  std::atomic<bool> online_{true};
  // The fake calls this lambda before every send, so a test can switch the modem offline between
  // two Send calls by assigning online_.
  FakeAtCommand at_{[this] { return online_.load(); }};
};

TEST_F(AtCommandTest, OfflineModemAnswersWithoutTransport) {
  // Offline, the expected log is the "Sending" line alone, and no command may reach the transport.
  online_ = false;
  LogCapture logs;
  pw::Result<Lines> response = at_.Send("AT+CSQ");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(*response, Lines{"Modem is offline!"});
  EXPECT_EQ(logs.messages(), Lines{"Sending AT command: AT+CSQ"});
  EXPECT_TRUE(at_.commands().empty());
}

TEST_F(AtCommandTest, ResponseLinesReturnedAndLoggedInOrder) {
  // QueueAnswer supplies the result of the next Send. The expected log is the "Sending" line, then
  // a header line, then each response line in order.
  at_.QueueAnswer(Lines{"+CSQ: 20,99", "OK"});
  LogCapture logs;
  pw::Result<Lines> response = at_.Send("AT+CSQ");
  EXPECT_EQ(at_.commands(), Lines{"AT+CSQ"});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(*response, (Lines{"+CSQ: 20,99", "OK"}));
  EXPECT_EQ(logs.messages(), (Lines{"Sending AT command: AT+CSQ",
                                    "AT command AT+CSQ returned response:", "+CSQ: 20,99", "OK"}));
  for (const auto& entry : logs.entries()) EXPECT_EQ(entry.severity, android::base::INFO);
}

TEST_F(AtCommandTest, TransportErrorPassedOnAndLogged) {
  // A queued status stands for a failing transport: Send returns it unchanged, the command still
  // counts as sent, and an ERROR line carries the status text.
  at_.QueueAnswer(pw::Status::DeadlineExceeded());
  LogCapture logs;
  EXPECT_EQ(at_.Send("ATI").status(), pw::Status::DeadlineExceeded());
  EXPECT_EQ(at_.commands().size(), 1u);
  EXPECT_TRUE(logs.Has(android::base::ERROR,
                       "AT command ATI failed, [trisk] Result status: DEADLINE_EXCEEDED"));
}

// PINs and passwords reach the transport unchanged but no log line.
TEST_F(AtCommandTest, SecretsNeverLogged) {
  const std::string command = "AT+CPIN=\"1234\",\"5678\";+CPWD=\"SC\",\"0000\",\"9999\"";
  at_.QueueAnswer(Lines{command, "OK"});
  // Three sends hit all three log paths: the first takes the OK answer, the second the Unavailable
  // error, and the third runs offline and never reaches the transport, hence two recorded
  // commands.
  at_.QueueAnswer(pw::Status::Unavailable());
  LogCapture logs;
  ASSERT_TRUE(at_.Send(command).ok());
  EXPECT_FALSE(at_.Send(command).ok());
  online_ = false;
  EXPECT_TRUE(at_.Send(command).ok());
  EXPECT_EQ(at_.commands(), (Lines{command, command}));
  // Seven lines are expected (4 + 2 + 1). Requiring six keeps the secret scan below from passing
  // on an empty capture.
  ASSERT_GE(logs.entries().size(), 6u);
  for (const std::string& line : logs.messages()) {
    for (const char* secret : {"1234", "5678", "0000", "9999"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // Each secret command in the chain keeps its name, its argument is replaced up to the next ';',
  // and the separator is kept.
  EXPECT_TRUE(
      logs.Has(android::base::INFO, "Sending AT command: AT+CPIN=<redacted>;+CPWD=<redacted>"));
}

// The transport's lines are pieces as they arrived: the echo of a PIN command split at any byte,
// or arriving byte by byte, leaves no part of the PIN in any log line.
TEST_F(AtCommandTest, ASecretSplitAtAnyByteIsRedactedInEveryPiece) {
  const std::string command = "AT+CPIN=\"4711\"";
  const std::string answer = command + "\r\r\nOK\r\n";
  std::vector<Lines> splits;
  // The answer is 14 + 6 = 20 bytes, giving 19 two-piece splits plus one split of 20 single bytes:
  // 20 cases.
  for (std::size_t at = 1; at < answer.size(); ++at) {
    splits.push_back({answer.substr(0, at), answer.substr(at)});
  }
  Lines bytes;
  for (char c : answer) bytes.emplace_back(1, c);
  splits.push_back(bytes);

  for (const Lines& pieces : splits) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    // One answer is queued per case and consumed by the one Send below. commands() keeps growing
    // across cases, hence the count taken before.
    at_.QueueAnswer(pieces);
    const size_t sent_before = at_.commands().size();
    LogCapture logs;
    pw::Result<Lines> response = at_.Send(command);
    EXPECT_EQ(at_.commands().size(), sent_before + 1);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(*response, pieces);  // the caller still gets the answer as it came
    std::string joined;
    for (const std::string& line : logs.messages()) {
      joined += line;
      // No line may hold even a single digit of 4711, so a logger that printed a one- or two-byte
      // piece of the PIN would fail here.
      for (char digit : std::string("4711")) EXPECT_EQ(line.find(digit), std::string::npos) << line;
    }
    // Joined lines catch a PIN rebuilt across consecutive log lines even when each line alone
    // looks harmless.
    EXPECT_EQ(joined.find("4711"), std::string::npos) << joined;
    EXPECT_NE(joined.find("<redacted>"), std::string::npos) << joined;
  }
}

// Each parameter pairs a modem state with whether the transport is expected to be used in it.
class AtCommandStateTest : public ::testing::TestWithParam<std::pair<ModemStateTypeCommon, bool>> {
 protected:
  corvane::testing::TempRoot root_;
};

TEST_P(AtCommandStateTest, TransportOnlyWhileOnline) {
  const auto [state, online] = GetParam();
  testing::FakeMonitor monitor;
  MessageServerMap servers;
  CommandQueue queue;
  MessageCore core(&monitor, servers, queue);
  // The state is set after the core is built, and the expectations depend on it, so it must be
  // read when Send runs.
  monitor.state = state;
  // The daemon's form: the modem state comes from the message core's monitor.
  FakeAtCommand at(&core);
  // set_answer answers every command with the same lines, unlike the one-shot queue.
  at.set_answer([](std::string_view) { return pw::Result<Lines>(Lines{"+CSQ: 20,99", "OK"}); });
  pw::Result<Lines> response = at.Send("AT+CSQ");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(at.commands().size(), online ? 1u : 0u);
  EXPECT_EQ(*response, online ? (Lines{"+CSQ: 20,99", "OK"}) : Lines{"Modem is offline!"});
}

// Only ONLINE and RPC_READY let the command reach the transport; the other four states give the
// offline line.
INSTANTIATE_TEST_SUITE_P(States, AtCommandStateTest,
                         ::testing::Values(std::pair{ModemStateTypeCommon::INVALID, false},
                                           std::pair{ModemStateTypeCommon::OFFLINE, false},
                                           std::pair{ModemStateTypeCommon::CRASH, false},
                                           std::pair{ModemStateTypeCommon::BOOTING, false},
                                           std::pair{ModemStateTypeCommon::ONLINE, true},
                                           std::pair{ModemStateTypeCommon::RPC_READY, true}),
                         [](const auto& info) { return testing::StateName(info.param.first); });

struct RedactCase {
  const char* in;
  const char* out;
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {
 protected:
  corvane::testing::TempRoot root_;
};

TEST_P(RedactTest, BlanksArgumentsOfSecretCommands) {
  EXPECT_EQ(RedactAtCommandSecrets(GetParam().in), GetParam().out);
}

// The table shows that matching ignores case, and that names must match exactly (CPINX is left
// alone). A ';' inside quotes does not end the argument, but an unquoted ';' or "\r\n" does.
// Queries ("?", "=?"), responses ("+CPIN:"), an empty argument and inputs of "" or "+" stay
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Commands, RedactTest,
    ::testing::Values(RedactCase{"AT+CPIN=1234", "AT+CPIN=<redacted>"},
                      RedactCase{"AT+CPIN=\"12345678\",\"4321\"", "AT+CPIN=<redacted>"},
                      RedactCase{"at+cpin=1234", "at+cpin=<redacted>"},
                      RedactCase{"AT+CPIN2=8888", "AT+CPIN2=<redacted>"},
                      RedactCase{"AT+CLCK=\"SC\",1,\"1234\"", "AT+CLCK=<redacted>"},
                      RedactCase{"AT+CPWD=\"P2\",\"1111\",\"2222\"", "AT+CPWD=<redacted>"},
                      RedactCase{"AT+CSQ;+CPIN=1234;+COPS?", "AT+CSQ;+CPIN=<redacted>;+COPS?"},
                      RedactCase{"AT+CPIN=\"12;34\";+CSQ", "AT+CPIN=<redacted>;+CSQ"},
                      RedactCase{"AT+CPIN=1234\r\nOK", "AT+CPIN=<redacted>\r\nOK"},
                      RedactCase{"AT+CPIN?", "AT+CPIN?"}, RedactCase{"AT+CPIN=?", "AT+CPIN=?"},
                      RedactCase{"+CPIN: SIM PIN", "+CPIN: SIM PIN"},
                      RedactCase{"+CLCK: 1", "+CLCK: 1"},
                      RedactCase{"AT+CPINX=1234", "AT+CPINX=1234"},
                      RedactCase{"AT+CGDCONT=1,\"IP\",\"apn\"", "AT+CGDCONT=1,\"IP\",\"apn\""},
                      RedactCase{"AT+CPIN=", "AT+CPIN="}, RedactCase{"+", "+"}, RedactCase{"", ""}),
    // Commands that differ in punctuation only: numbered.
    [](const auto& info) { return corvane::testing::NumberedName(info.index, info.param.in); });

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
