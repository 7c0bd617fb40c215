/*
 * Checks the Kesto legacy handler's named service requests, starting with the modem-stat module
 * list parser on its own. It then sends ModemStatEnable, UserspaceLogEnable, ExtendedLog and
 * ModemStatReport through a MessageServerLegacy over a fake IO handler. The fixture scripts the
 * modem's answer per payload type, can make the modem silent so requests hit the 50 ms timeout,
 * and can flip the online query between calls. Each test checks the returned legacy code, the
 * messages captured by Sent, the log lines, and that the server's request list is empty again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_service_handler.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::testing::LogCapture;
using ossel_message::OsselMessage;
using testing::Deliver;
using testing::FakeIoHandler;
using testing::OnSend;
using testing::ResponseTo;
using testing::Sent;
using Entries = std::vector<ModemStatConfigEntry>;

// One parser case holds a trace label, the config text and the entries expected in order; in an
// entry, -1 for the verbose level and 0 for the timer mean the value was not given, as the
// ModemStatEnable test below confirms.
struct ConfigCase {
  const char* name;
  const char* text;
  Entries entries;
};

TEST(ModemStatConfigTest, ParsesEntriesAsConfigured) {
  // Entries are split on '|', '\r' and '\n' and read as module:params with comma-separated v= and
  // t=. Tracing "A:x=1,v=,t=abc,v=2x,vv=3,t=-1,v=-7" drops the unknown, empty, non-numeric,
  // trailing-text and misnamed parameters and the negative timer, leaving v=-7, so a verbose level
  // may be negative but a timer may not.
  const ConfigCase cases[] = {
      {"BarSeparated", "A:v=3,t=10|B:t=5", {{"A", 3, 10}, {"B", -1, 5}}},
      {"CrAndLf", "A:v=1\r\nB:v=2\nC:t=3\r", {{"A", 1, 0}, {"B", 2, 0}, {"C", -1, 3}}},
      {"EmptyEntriesSkipped", "||\n\nA:v=1||\r\r", {{"A", 1, 0}}},
      {"NoColonSkipped", "JUSTNAME|B:v=1", {{"B", 1, 0}}},
      {"ColonAtEndTakesDefaults", "A:", {{"A", -1, 0}}},
      {"EmptyModuleName", ":v=4", {{"", 4, 0}}},
      {"TextAfterASecondColonIgnored", "A:v=1:t=9", {{"A", 1, 0}}},
      {"UnknownAndMalformedParameters", "A:x=1,v=,t=abc,v=2x,vv=3,t=-1,v=-7", {{"A", -7, 0}}},
      {"LastValueWins", "A:v=1,v=2,t=3,t=4", {{"A", 2, 4}}},
      {"NoEntries", "", {}},
  };
  for (const ConfigCase& c : cases) {
    // Labels any failing expectation with the case name, since all cases share one EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseModemStatConfig(c.text), c.entries);
  }
  // Started only after the loop, so the check below sees the log of this single colonless entry.
  LogCapture logs;
  ParseModemStatConfig("JUSTNAME");
  EXPECT_TRUE(logs.Has(android::base::INFO, "Failed to get module name"));
}

// The legacy server over a fake node whose modem answers every request at once with the result
// scripted for its payload (0 unless set).
class NamedRequestTest : public ::testing::Test {
 protected:
  // Every message the server sends is answered at once unless silent_ is set; when it is set, the
  // server's own timeout ends the exchange.
  NamedRequestTest() {
    OnSend(io_, [this](const OsselMessage& sent) {
      auto it = results_.find(sent.payload_case());
      if (silent_) return;
      // A payload type with no scripted result is answered with 0, which the tests treat as
      // success.
      Deliver(io_, ResponseTo(sent, it != results_.end() ? it->second : 0)).IgnoreError();
    });
  }

  // Built on first use; the online query reads online_ on each request, so tests can flip it
  // between calls.
  MessageServerLegacy& Server() {
    if (!server_) {
      MessageServerLegacyOptions options;
      // Kept short so a silent modem fails a request quickly instead of stalling the test.
      options.service.request_timeout = std::chrono::milliseconds(50);
      options.service.is_modem_online = [this] { return online_.load(); };
      server_ = std::make_unique<MessageServerLegacy>("KestoLegacy", &io_, options);
    }
    return *server_;
  }
  // Returns the request's legacy result code, such as kLegacyOk or kLegacyTimeout.
  int Send(std::string_view name) { return Server().service_handler().SendServiceRequest(name); }

  corvane::testing::TempRoot root_;
  FakeIoHandler io_;
  // Scripted modem result per OsselMessage payload case.
  std::map<int, int> results_;
  bool silent_ = false;
  // Atomic because the server reads it through its online callback.
  std::atomic<bool> online_{true};
  // Declared after io_ and the flags its callbacks use, so it is destroyed before them.
  std::unique_ptr<MessageServerLegacy> server_;
  LogCapture logs_;
};

// NONAME has no colon and is skipped with a log; B's missing verbose level and C's missing timer
// and level leave those fields unset in the request.
TEST_F(NamedRequestTest, ModemStatEnableSendsOneRequestPerEntry) {
  root_.WriteFile(kModemStatConfigFile, "A:v=3,t=10|B:t=5\nNONAME\rC:");
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyOk);
  const auto sent = Sent(io_);
  ASSERT_EQ(sent.size(), 3u);
  const auto& a = sent[0].modem_stat_message().modem_stat_enable_request();
  EXPECT_EQ(a.module_name(), "A");
  EXPECT_EQ(a.verbose_level(), 3);
  EXPECT_EQ(a.timer(), 10u);
  const auto& b = sent[1].modem_stat_message().modem_stat_enable_request();
  EXPECT_EQ(b.module_name(), "B");
  EXPECT_FALSE(b.has_verbose_level());
  EXPECT_EQ(b.timer(), 5u);
  const auto& c = sent[2].modem_stat_message().modem_stat_enable_request();
  EXPECT_EQ(c.module_name(), "C");
  EXPECT_FALSE(c.has_verbose_level());
  EXPECT_FALSE(c.has_timer());
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Send debug stat config: A, v=3, t=10"));
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Failed to get module name"));
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Got modemstat enable response successful"));
  // Each answered request is removed from the server's pending list.
  EXPECT_EQ(Server().request_list().size(), 0u);
}

// The vendor list is used only while the data-partition list is absent; once both exist, the data
// one is read.
TEST_F(NamedRequestTest, TheDataPartitionConfigHidesTheVendorOne) {
  root_.WriteFile(kVendorModemStatConfigFile, "VENDOR:v=1");
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyOk);
  ASSERT_EQ(Sent(io_).size(), 1u);
  EXPECT_EQ(Sent(io_)[0].modem_stat_message().modem_stat_enable_request().module_name(), "VENDOR");

  root_.WriteFile(kModemStatConfigFile, "DATA:v=2");
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyOk);
  ASSERT_EQ(Sent(io_).size(), 2u);
  EXPECT_EQ(Sent(io_)[1].modem_stat_message().modem_stat_enable_request().module_name(), "DATA");
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Read config: " + root_.Path(kModemStatConfigFile)));
}

// A module list path that exists but cannot be read as a file: found, then not opened.
TEST_F(NamedRequestTest, ModemStatEnableFailsOnAConfigThatIsADirectory) {
  // Each pass clears both paths and turns one of them into a directory; the read-config log count
  // must stay at zero across both passes.
  for (const char* config : {kModemStatConfigFile, kVendorModemStatConfigFile}) {
    SCOPED_TRACE(config);
    std::filesystem::remove_all(root_.Path(kModemStatConfigFile));
    std::filesystem::remove_all(root_.Path(kVendorModemStatConfigFile));
    root_.MakeDirs(config);
    // Found first, the directory is the list: the vendor's is not tried.
    if (config == kModemStatConfigFile) root_.WriteFile(kVendorModemStatConfigFile, "VENDOR");
    EXPECT_EQ(Send("ModemStatEnable"), kLegacyFailed);
    EXPECT_TRUE(
        logs_.Has(android::base::ERROR, "Failed to open config file " + root_.Path(config)));
    EXPECT_EQ(logs_.Count("Read config: "), 0);
  }
  EXPECT_TRUE(Sent(io_).empty());
}

TEST_F(NamedRequestTest, ModemStatEnableWithoutConfigOrModem) {
  // With neither list present, the request fails before anything is sent.
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyFailed);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Not found any config file"));
  // Offline, every entry is skipped, and the call still succeeds.
  root_.WriteFile(kModemStatConfigFile, "A:v=1|B:v=2");
  online_ = false;
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyOk);
  EXPECT_TRUE(Sent(io_).empty());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Modem is not online"));
  // Failed exchanges do not fail the call either.
  online_ = true;
  silent_ = true;
  EXPECT_EQ(Send("ModemStatEnable"), kLegacyOk);
  EXPECT_EQ(Sent(io_).size(), 2u);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to send request, status:5"));
  // Timed-out requests are not left pending either.
  EXPECT_EQ(Server().request_list().size(), 0u);
}

TEST_F(NamedRequestTest, UserspaceLogEnableSendsOneRequestPerLine) {
  // Unlike ModemStatEnable, an offline modem fails the whole request with kLegacyModemNotOnline
  // before any line is sent.
  online_ = false;
  root_.WriteFile(kUserspaceLoggingConfigFile, "first\n");
  EXPECT_EQ(Send("UserspaceLogEnable"), kLegacyModemNotOnline);
  EXPECT_TRUE(Sent(io_).empty());
  online_ = true;

  // The empty second line is still sent, as a request without file_name, and is logged as an
  // error; result 7 on every line logs a failed response, yet the call returns kLegacyOk.
  root_.WriteFile(kUserspaceLoggingConfigFile, "first\n\nthird");
  results_[OsselMessage::kUserspaceLogMessage] = 7;
  EXPECT_EQ(Send("UserspaceLogEnable"), kLegacyOk);
  const auto sent = Sent(io_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].userspace_log_message().userspace_log_enable_request().file_name(), "first");
  EXPECT_TRUE(sent[1].userspace_log_message().has_userspace_log_enable_request());
  EXPECT_FALSE(sent[1].userspace_log_message().userspace_log_enable_request().has_file_name());
  EXPECT_EQ(sent[2].userspace_log_message().userspace_log_enable_request().file_name(), "third");
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Enabling modem userspace logging file third"));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Input name is empty"));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to get enable response"));
}

// A missing userspace logging list is not an error: nothing is sent and kLegacyOk is returned.
TEST_F(NamedRequestTest, UserspaceLogEnableWithoutConfigIsDone) {
  EXPECT_EQ(Send("UserspaceLogEnable"), kLegacyOk);
  EXPECT_TRUE(Sent(io_).empty());
  EXPECT_TRUE(logs_.Has(android::base::DEBUG, "Modem userspace logging config does not exist"));
}

// One request outcome: which request, the modem's answer, whether the modem is silent or offline,
// and the expected code and log text.
struct SingleCase {
  const char* name;
  int modem_result;
  bool silent;
  bool online;
  int expected;
  const char* log;
};

TEST_F(NamedRequestTest, SingleRequestOutcomes) {
  // ExtendedLog turns a nonzero modem result into kLegacyResponseFailed, while ModemStatReport
  // only logs it and returns kLegacyOk.
  const SingleCase cases[] = {
      {"ExtendedLog", 0, false, true, kLegacyOk, "Got extended log response successful"},
      {"ExtendedLog", 7, false, true, kLegacyResponseFailed, "Got extended log response failed"},
      {"ExtendedLog", 0, true, true, kLegacyTimeout, "Failed to send request, status:5"},
      {"ExtendedLog", 0, false, false, kLegacyModemNotOnline, "Modem is not online"},
      {"ModemStatReport", 0, false, true, kLegacyOk, "Got modemstat report response successful"},
      {"ModemStatReport", 3, false, true, kLegacyOk, "Got modemstat report response failed"},
      {"ModemStatReport", 0, true, true, kLegacyTimeout, "Failed to send request, status:5"},
      {"ModemStatReport", 0, false, false, kLegacyModemNotOnline, "Modem is not online"},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " result " + std::to_string(c.modem_result) +
                 (c.silent ? " silent" : "") + (c.online ? "" : " offline"));
    // Cleared so each case's log check sees only its own lines.
    logs_.Clear();
    // Both payload types are scripted, so whichever one the named request sends gets the case's
    // result.
    results_[OsselMessage::kExtendedLogMessage] = c.modem_result;
    results_[OsselMessage::kModemStatMessage] = c.modem_result;
    silent_ = c.silent;
    online_ = c.online;
    EXPECT_EQ(Send(c.name), c.expected);
    EXPECT_TRUE(logs_.AnyContains(c.log)) << ::testing::PrintToString(logs_.messages());
    EXPECT_EQ(Server().request_list().size(), 0u);
  }
  // The server reports every failure as INTERNAL.
  results_[OsselMessage::kExtendedLogMessage] = 7;
  silent_ = false;
  online_ = true;
  // The server-level entry point takes the name and an empty second argument and returns a
  // pw::Status rather than a legacy code.
  EXPECT_EQ(Server().SendServiceRequest("ExtendedLog", ""), pw::Status::Internal());
  results_[OsselMessage::kExtendedLogMessage] = 0;
  EXPECT_EQ(Server().SendServiceRequest("ExtendedLog", ""), pw::OkStatus());
}

}  // namespace
}  // namespace norrel_modem::kesto
