// The UMI commands that reach the modem over its link: debug policy, userspace-log control and
// the modem part of the versions report, against the simulator's scripted modem.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_testing/log_capture.h"
#include "fake_modem_link.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

using corvane_platform_core::testing::LogCapture;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Every command here is run with a fixed 10-second client time-out. An unregistered key gives
// NOT_FOUND.
UmiLines RunCommand(std::string_view command, std::string_view action,
                    const std::string& parameter = "") {
  UmiCommandMap& map = GetUmiCommandMap();
  auto it = map.find(UmiCommandKey{command, action});
  if (it == map.end()) return pw::Status::NotFound();
  return it->second(parameter, 10);
}

// For each test, the fixture makes answered RPC queries wait long and marks the link as available.
// It also records how many calls of each method the shared modem peer already holds, so that
// NewCalls sees only this test's calls. The destructor restores the default call time-out and the
// link for the tests that follow.
class UmiModemLinkTest : public ::testing::Test {
 protected:
  UmiModemLinkTest() {
    vipc::SetRpcCallTimeout(kAnswered);
    core_umi_testing::SetModemLinkAvailable(true);
    // Calls of earlier tests in this program are not this test's.
    for (const auto& call : modem().received()) ++seen_[call.method];
  }
  ~UmiModemLinkTest() override {
    core_umi_testing::SetModemLinkAvailable(true);
    vipc::SetRpcCallTimeout(vipc::kDefaultRpcCallTimeout);
  }

  // A query the modem answers may wait long, so a loaded machine cannot turn it into a time-out;
  // one the modem is scripted to leave unanswered waits briefly.
  static constexpr std::chrono::milliseconds kAnswered = 30s;
  static constexpr std::chrono::milliseconds kUnanswered = 50ms;
  // A script ending in " silent" leaves the query unanswered, so the case ends with
  // DEADLINE_EXCEEDED after 50 ms instead of 30 s.
  static std::chrono::milliseconds WaitFor(std::string_view script) {
    return script.ends_with(" silent") ? kUnanswered : kAnswered;
  }

  corvane::modem_sim::RpcPeer& modem() { return core_umi_testing::ModemPeer(); }
  // A failed ASSERT inside this void helper returns from the helper only, and the calling test
  // goes on.
  void Script(std::string_view line) {
    std::string error;
    ASSERT_TRUE(modem().RunCommand(line, &error)) << error;
  }
  // The calls of `method` the modem received since the last look.
  std::vector<std::string> NewCalls(std::string_view method) {
    // This returns the calls from the remembered mark to the end and then moves the mark, so a
    // second look straight after returns nothing. A method not seen before starts at 0 through
    // operator[].
    std::vector<std::string> fields;
    const auto all = modem().received(method);
    for (size_t i = seen_[std::string(method)]; i < all.size(); ++i) {
      fields.push_back(all[i].fields);
    }
    seen_[std::string(method)] = all.size();
    return fields;
  }

  corvane::testing::TempRoot root_;
  // For each method, this holds the number of received calls already accounted for.
  std::map<std::string, size_t> seen_;
};

TEST_F(UmiModemLinkTest, DebugPolicyQueryShowsTheModemsState) {
  LogCapture logs;
  // In the script, \s stands for a space, which turns SOC\s7 into the id "SOC 7". The seven booted
  // values become the seven booted_config lines in order.
  Script("debug-policy answer soc_id=SOC\\s7 fuse=3 state=2 booted=2,1,2,1,2,2,1");
  UmiLines lines = RunCommand("modemdp", "query");
  ASSERT_TRUE(lines.ok()) << lines.status().str();
  EXPECT_EQ(*lines, (Lines{
                        "modem_soc_id: SOC 7",
                        "fuse_state: FUSE_STATE_PROD_RELEASE",
                        "modemdp_state: POLICY_STATE_ACTIVE",
                        "[booted_config] at_command_access_level: AT_CMD_ACCESS_FULL",
                        "[booted_config] mipc_access_level: MIPC_ACCESS_BLOCKED",
                        "[booted_config] nvram_access_level: NV_ACCESS_FULL",
                        "[booted_config] sensitive_debug_level: SENSITIVE_INFO_DEBUG_BLOCKED",
                        "[booted_config] mdmcu_crash_dump_level: MDMCU_CRASH_DUMP_FULL",
                        "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_MINI",
                        "[booted_config] gnss_crash_dump_level: GNSS_CRASH_DUMP_NONE",
                    }));
  EXPECT_TRUE(logs.Has(android::base::INFO, "[modemdp] Query Modem Debug Policy state."));
  EXPECT_EQ(NewCalls("QueryState").size(), 1u);
}

TEST_F(UmiModemLinkTest, DebugPolicyFailuresReachTheClientAsStatuses) {
  struct Case {
    const char* what;
    const char* script;
    bool link;
    pw::Status expected;
    size_t calls;
  };
  // The 33-byte id is answered by the modem, yet the query is still refused with DATA_LOSS, after
  // one call has been sent.
  const std::string long_id = "debug-policy answer soc_id=" + std::string(33, 'x');
  const Case cases[] = {
      {"33-byte id", long_id.c_str(), true, pw::Status::DataLoss(), 1},
      {"modem's error", "debug-policy error UNAVAILABLE", true, pw::Status::Unavailable(), 1},
      {"silence", "debug-policy silent", true, pw::Status::DeadlineExceeded(), 1},
      {"no link", "debug-policy answer", false, pw::Status::NotFound(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    Script(c.script);
    // The link flag is set after scripting, so the modem can be scripted even in the no-link case.
    // With no link, nothing is sent and no ERROR line is logged, which is why the log check
    // follows c.link.
    core_umi_testing::SetModemLinkAvailable(c.link);
    // QueryStateWith takes the query wait directly, so a silent modem costs only kUnanswered.
    UmiLines lines = QueryStateWith(WaitFor(c.script));
    EXPECT_EQ(lines.status(), c.expected);
    EXPECT_EQ(NewCalls("QueryState").size(), c.calls);
    EXPECT_EQ(logs.Has(android::base::ERROR, "[modemdp] Query Modem Debug Policy state ERROR: " +
                                                 std::string(c.expected.str())),
              c.link);
  }
}

TEST_F(UmiModemLinkTest, UserspaceLogControlReachesTheModem) {
  struct Case {
    std::string_view command;
    std::string_view action;
    std::string parameter;
    const char* method;
    const char* fields;  // the request the modem received
    const char* success;
    const char* failure;
  };
  // The type names vendor, adb and file become types 0, 1 and 2. Add and remove become actions 0
  // and 1, with the file name passed as given. The level text is sent unchanged.
  const Case cases[] = {
      {"log", "set", "vendor", "SetType", "type=0", "UserspaceLog set type successful!",
       "UserspaceLog set type failed!"},
      {"log", "set", "adb", "SetType", "type=1", "UserspaceLog set type successful!",
       "UserspaceLog set type failed!"},
      {"log", "set", "file", "SetType", "type=2", "UserspaceLog set type successful!",
       "UserspaceLog set type failed!"},
      {"file", "add", "/data/log/a.txt", "FileConfig", "file_name=/data/log/a.txt action=0",
       "UserspaceLog file config add successful!", "UserspaceLog file config add failed!"},
      {"file", "remove", "b.txt", "FileConfig", "file_name=b.txt action=1",
       "UserspaceLog file config remove successful!", "UserspaceLog file config remove failed!"},
      {"level", "change", "verbose", "SetLogLevel", "new_log_level=verbose",
       "UserspaceLog change logging level successful!",
       "UserspaceLog change logging level failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.action) + " " + c.parameter);
    Script(std::string("answer ") + c.method + " OK");
    UmiLines ok = RunCommand(c.command, c.action, c.parameter);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, Lines{c.success});
    EXPECT_EQ(NewCalls(c.method), Lines{c.fields});

    // The modem refuses the argument.
    Script(std::string("answer ") + c.method + " INVALID_ARGUMENT");
    // When the modem refuses, the command still returns OK, with the failure line. The refused
    // request did reach the modem, exactly once.
    UmiLines refused = RunCommand(c.command, c.action, c.parameter);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused, Lines{c.failure});
    EXPECT_EQ(NewCalls(c.method).size(), 1u);

    // Without the link: its status, no line, nothing sent.
    core_umi_testing::SetModemLinkAvailable(false);
    EXPECT_EQ(RunCommand(c.command, c.action, c.parameter).status(), pw::Status::NotFound());
    core_umi_testing::SetModemLinkAvailable(true);
    EXPECT_TRUE(NewCalls(c.method).empty());
    Script(std::string("answer ") + c.method + " OK");
  }
  // A type the modem has no value for is refused before anything is sent.
  for (const char* type : {"", "Vendor", "vendor ", "usb"}) {
    UmiLines lines = RunCommand("log", "set", type);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, Lines{"UserspaceLog set type failed!"}) << type;
  }
  EXPECT_TRUE(NewCalls("SetType").empty());
}

TEST_F(UmiModemLinkTest, VersionsShowTheModemsConfigurationPackages) {
  std::string five = "versions answer";
  Lines five_lines;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    // Each script entry of the form category|version|date becomes one Category/Version/Date line.
    five += " CAT" + n + "|V" + n + "|2024-0" + n + "-01";
    five_lines.push_back("Category: CAT" + n + ", Version: V" + n + ", Date: 2024-0" + n + "-01");
  }
  const std::string text63(63, 'a');
  const std::string text64(64, 'a');
  struct Case {
    const char* what;
    std::string script;
    bool link;
    Lines expected;
    const char* error_log;  // nullptr: none
  };
  // Five entries pass and a sixth turns the whole answer into DATA_LOSS. Likewise, a 63-byte field
  // passes and a 64-byte one fails. A result of 0xFFFFFFFF is logged as -1. Every failure
  // collapses to the single unavailable line, while a missing link gives its own line instead.
  const Case cases[] = {
      {"no entries", "versions answer", true, {}, nullptr},
      {"five entries", five, true, five_lines, nullptr},
      {"six entries",
       five + " CAT6|V6|D6",
       true,
       {"RAWOTA info unavailable"},
       "QueryCustomRawOtaVerInfo request sent error: DATA_LOSS"},
      {"63-byte text",
       "versions answer " + text63 + "|v\\s1|d",
       true,
       {"Category: " + text63 + ", Version: v 1, Date: d"},
       nullptr},
      {"64-byte text",
       "versions answer c|" + text64 + "|d",
       true,
       {"RAWOTA info unavailable"},
       "QueryCustomRawOtaVerInfo request sent error: DATA_LOSS"},
      {"result 0xFFFFFFFF",
       "versions answer result=0xFFFFFFFF c|v|d",
       true,
       {"RAWOTA info unavailable"},
       "QueryCustomRawOtaVerInfo response error: -1"},
      {"modem's error",
       "versions error INTERNAL",
       true,
       {"RAWOTA info unavailable"},
       "QueryCustomRawOtaVerInfo request sent error: INTERNAL"},
      {"silence",
       "versions silent",
       true,
       {"RAWOTA info unavailable"},
       "QueryCustomRawOtaVerInfo request sent error: DEADLINE_EXCEEDED"},
      {"no link", "versions answer c|v|d", false, {"RAWOTA RPC context unavailable"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    Script(c.script);
    core_umi_testing::SetModemLinkAvailable(c.link);
    EXPECT_EQ(RawOtaVersionLines(WaitFor(c.script)), c.expected);
    // A call is sent whenever the link is up, even in the cases where the answer is then rejected.
    EXPECT_EQ(NewCalls("QueryCustomRawOtaVerInfo").size(), c.link ? 1u : 0u);
    if (c.error_log != nullptr) {
      EXPECT_TRUE(logs.Has(android::base::ERROR, c.error_log));
    } else {
      // Both the successful cases and the no-link case must log nothing that names the method.
      EXPECT_FALSE(logs.AnyContains("QueryCustomRawOtaVerInfo"));
    }
  }

  // In the report the lines sit between "RAWOTA:" and the default configuration.
  core_umi_testing::SetModemLinkAvailable(true);
  Script("versions answer OP|1.2|2024-05-05");
  UmiLines report = RunCommand("versions", "");
  ASSERT_TRUE(report.ok());
  // In a fresh root there is no carrier file, so the single RAWOTA entry gives 21 lines, with that
  // entry at index 15.
  ASSERT_EQ(report->size(), 21u);
  EXPECT_EQ((*report)[14], "RAWOTA:");
  EXPECT_EQ((*report)[15], "Category: OP, Version: 1.2, Date: 2024-05-05");
  EXPECT_EQ((*report)[16], "VRN Default:");
}

// This includes extendedlog flush, which is registered by the flush handler file, not by a
// modem-link file.
TEST(UmiModemCommandsTest, Registered) {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"modemdp", "query"}, {"log", "set"},   {"file", "add"},          {"file", "remove"},
      {"level", "change"},  {"versions", ""}, {"extendedlog", "flush"},
  };
  for (const auto& [command, action] : keys) {
    EXPECT_TRUE(GetUmiCommandMap().contains(UmiCommandKey{command, action})) << command;
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::internal
