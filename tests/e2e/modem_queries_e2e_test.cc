// The UMI commands that ask the modem or steer it, end to end: the real client, the real daemon
// and the simulated modem's scripted query services and userspace-log methods.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDefaultMcfFile =
    "/mnt/vendor/modem_img/images/default/mcf/custom/VRN_MD_OTA_CONFIG.ini";

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The time of day, in ms, of the last line of a log that holds `text` ("MM-DD HH:MM:SS.mmm ..."
// at the line's start, as the daemon writes it); -1 when there is none.
int64_t LineTimeMs(const std::string& log, std::string_view text) {
  const size_t at = log.rfind(text);
  if (at == std::string::npos) return -1;
  const size_t newline = log.rfind('\n', at);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (std::sscanf(log.c_str() + start, "%*d-%*d %d:%d:%d.%d", &hour, &minute, &second, &ms) != 4) {
    return -1;
  }
  return ((hour * 60 + minute) * 60 + second) * int64_t{1000} + ms;
}

// `lines` appear in `text` one after another, each on a line of its own.
bool HasLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) block += line + "\n";
  return Contains("\n" + text, "\n" + block);
}

class ModemQueriesE2eTest : public E2eTest {
 protected:
  void SetUp() override { StartOnlineSystem(); }

  // A control line for the simulator's query services, applied before this returns.
  void Script(const std::string& line) {
    SimSteps("rpc " + line);
    ASSERT_TRUE(sim_->WaitForOutput("scripted " + line, ++scripted_[line])) << sim_->Output();
  }
  // The simulator has applied every line sent before (it reads its lines in order).
  void Sync() { Script("debug-policy answer"); }
  bool SimSaid(std::string_view text, int count = 1) { return sim_->WaitForOutput(text, count); }

  std::map<std::string, int> scripted_;
};

TEST_F(ModemQueriesE2eTest, DebugPolicyStateAsTenLines) {
  Script("debug-policy answer soc_id=SOC-E2E fuse=3 state=2 booted=2,1,2,1,2,2,9");
  const RunResult run = RunClient({"test", "-c", "modemdp", "-a", "query"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(HasLinesInOrder(run.output,
                              {
                                  "modem_soc_id: SOC-E2E",
                                  "fuse_state: FUSE_STATE_PROD_RELEASE",
                                  "modemdp_state: POLICY_STATE_ACTIVE",
                                  "[booted_config] at_command_access_level: AT_CMD_ACCESS_FULL",
                                  "[booted_config] mipc_access_level: MIPC_ACCESS_BLOCKED",
                                  "[booted_config] nvram_access_level: NV_ACCESS_FULL",
                                  "[booted_config] sensitive_debug_level: "
                                  "SENSITIVE_INFO_DEBUG_BLOCKED",
                                  "[booted_config] mdmcu_crash_dump_level: MDMCU_CRASH_DUMP_FULL",
                                  "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_MINI",
                                  "[booted_config] gnss_crash_dump_level: ",
                              }))
      << run.output;
  EXPECT_TRUE(SimSaid("rpc QueryState")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[modemdp] Query Modem Debug Policy state."))
      << daemon_->Output();
}

TEST_F(ModemQueriesE2eTest, DebugPolicyFailures) {
  // A 33-byte id does not fit the answer's structure.
  Script("debug-policy answer soc_id=" + std::string(33, 'i'));
  RunResult too_long = RunClient({"test", "-c", "modemdp", "-a", "query"});
  EXPECT_EQ(too_long.exit_status, 1) << too_long.output;
  EXPECT_FALSE(Contains(too_long.output, "modem_soc_id:")) << too_long.output;
  EXPECT_TRUE(daemon_->WaitForOutput("[modemdp] Query Modem Debug Policy state ERROR: DATA_LOSS"))
      << daemon_->Output();

  // Silence: the query gives up after 2000 ms and the client gets a time-out. How long the query
  // waited is read from the daemon's own log times: the client's whole run also holds its process
  // start, which a loaded machine stretches by seconds.
  Script("debug-policy silent");
  const auto start = std::chrono::steady_clock::now();
  RunResult silent = RunClient({"test", "-c", "modemdp", "-a", "query"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.exit_status, 1) << silent.output;
  EXPECT_TRUE(Contains(silent.output, "[trisk] Result Status: DEADLINE_EXCEEDED")) << silent.output;
  const std::string gave_up = "[modemdp] Query Modem Debug Policy state ERROR: DEADLINE_EXCEEDED";
  ASSERT_TRUE(daemon_->WaitForOutput(gave_up)) << daemon_->Output();
  EXPECT_GE(elapsed, 2000ms);
  const std::string log = daemon_->Output();
  const int64_t asked = LineTimeMs(log, "[modemdp] Query Modem Debug Policy state.");
  const int64_t ended = LineTimeMs(log, gave_up);
  ASSERT_TRUE(asked >= 0 && ended >= 0) << log;
  const int64_t waited = (ended - asked + 86400000) % 86400000;  // across midnight too
  EXPECT_GE(waited, 1999) << log;  // the log's times are cut to the millisecond
  EXPECT_LT(waited, 5000) << log;

  // The modem's own failure.
  Script("debug-policy error UNAVAILABLE");
  RunResult refused = RunClient({"test", "-c", "modemdp", "-a", "query"});
  EXPECT_EQ(refused.exit_status, 1) << refused.output;
  EXPECT_TRUE(daemon_->WaitForOutput("[modemdp] Query Modem Debug Policy state ERROR: UNAVAILABLE"))
      << daemon_->Output();
}

TEST_F(ModemQueriesE2eTest, VersionsWithTheModemsConfigurationPackages) {
  root_.WriteFile(kDefaultMcfFile, "MD_Project_Name=E2E_PROJECT\nMCF_IMG_MD_Label=E2E_LABEL\n");
  auto versions = [&] {
    const RunResult run = RunClient({"--versions"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return run.output;
  };

  Script("versions answer");
  EXPECT_TRUE(HasLinesInOrder(
      versions(),
      {"[MCF Versions]", "RAWOTA:", "VRN Default:", "MD_Project_Name=E2E_PROJECT",
       "MCF_IMG_MD_Label=E2E_LABEL", "Custom Carrier:", "Custom Carrier info unavailable"}));

  std::string five = "versions answer";
  std::vector<std::string> five_lines = {"RAWOTA:"};
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    five += " CAT" + n + "|V" + n + ".0|2024-0" + n + "-0" + n;
    five_lines.push_back("Category: CAT" + n + ", Version: V" + n + ".0, Date: 2024-0" + n + "-0" +
                         n);
  }
  five_lines.push_back("VRN Default:");
  Script(five);
  EXPECT_TRUE(HasLinesInOrder(versions(), five_lines));

  Script(five + " CAT6|V6|D6");
  EXPECT_TRUE(HasLinesInOrder(versions(), {"RAWOTA:", "RAWOTA info unavailable", "VRN Default:"}));
  EXPECT_TRUE(daemon_->WaitForOutput("QueryCustomRawOtaVerInfo request sent error: DATA_LOSS", 1))
      << daemon_->Output();

  const std::string text63(63, 'd');
  Script("versions answer C|V|" + text63);
  EXPECT_TRUE(HasLinesInOrder(
      versions(), {"RAWOTA:", "Category: C, Version: V, Date: " + text63, "VRN Default:"}));
  Script("versions answer C|V|" + text63 + "d");  // 64 bytes
  EXPECT_TRUE(HasLinesInOrder(versions(), {"RAWOTA:", "RAWOTA info unavailable", "VRN Default:"}));
  EXPECT_TRUE(daemon_->WaitForOutput("QueryCustomRawOtaVerInfo request sent error: DATA_LOSS", 2))
      << daemon_->Output();

  Script("versions answer result=0xFFFFFFFF C|V|D");
  EXPECT_TRUE(HasLinesInOrder(versions(), {"RAWOTA:", "RAWOTA info unavailable", "VRN Default:"}));
  EXPECT_TRUE(daemon_->WaitForOutput("QueryCustomRawOtaVerInfo response error: -1"))
      << daemon_->Output();
  EXPECT_TRUE(SimSaid("rpc QueryCustomRawOtaVerInfo", 6)) << sim_->Output();
}

TEST_F(ModemQueriesE2eTest, UserspaceLogControlAndExtendedLogFlush) {
  struct Case {
    std::vector<std::string> args;
    const char* request;  // as the simulator reports it
    const char* method;
    const char* success;
    const char* failure;
  };
  const Case cases[] = {
      {{"-c", "log", "-a", "set", "-p", "adb"},
       "rpc SetType type=1",
       "SetType",
       "UserspaceLog set type successful!",
       "UserspaceLog set type failed!"},
      {{"-c", "file", "-a", "add", "-p", "/data/x.log"},
       "rpc FileConfig file_name=/data/x.log action=0",
       "FileConfig",
       "UserspaceLog file config add successful!",
       "UserspaceLog file config add failed!"},
      {{"-c", "file", "-a", "remove", "-p", "/data/x.log"},
       "rpc FileConfig file_name=/data/x.log action=1",
       "FileConfig",
       "UserspaceLog file config remove successful!",
       "UserspaceLog file config remove failed!"},
      {{"-c", "level", "-a", "change", "-p", "debug"},
       "rpc SetLogLevel new_log_level=debug",
       "SetLogLevel",
       "UserspaceLog change logging level successful!",
       "UserspaceLog change logging level failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> args = {"test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult ok = RunClient(args);
    EXPECT_EQ(ok.exit_status, 0) << ok.output;
    EXPECT_TRUE(Contains(ok.output, c.success)) << ok.output;
    EXPECT_TRUE(SimSaid(c.request)) << sim_->Output();

    // The modem refuses the argument: the command still succeeds, with the failed line.
    SimSteps(std::string("rpc answer ") + c.method + " INVALID_ARGUMENT");
    Sync();
    RunResult refused = RunClient(args);
    EXPECT_EQ(refused.exit_status, 0) << refused.output;
    EXPECT_TRUE(Contains(refused.output, c.failure)) << refused.output;
    SimSteps(std::string("rpc answer ") + c.method + " OK");
    Sync();
  }

  // A type the daemon has no value for never reaches the modem.
  const int set_types = sim_->CountOutput("rpc SetType");
  RunResult bad = RunClient({"test", "-c", "log", "-a", "set", "-p", "usb"});
  EXPECT_EQ(bad.exit_status, 0) << bad.output;
  EXPECT_TRUE(Contains(bad.output, "UserspaceLog set type failed!")) << bad.output;

  RunResult flush = RunClient({"test", "-c", "extendedlog", "-a", "flush"});
  EXPECT_EQ(flush.exit_status, 0) << flush.output;
  EXPECT_TRUE(Contains(flush.output, "Extended Log Flushed successfully!")) << flush.output;
  EXPECT_TRUE(SimSaid("rpc LogFlushReq")) << sim_->Output();
  EXPECT_EQ(sim_->CountOutput("rpc SetType"), set_types);
}

}  // namespace
}  // namespace corvane::e2e
