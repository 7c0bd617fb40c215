/*
 * Tests the core UMI handlers in two ways: by looking a command up in the shared command map and
 * calling it the way the server does, and by calling the helpers the handlers expose. The modem
 * state comes from the fake message core through SetModemState. The wait loop is driven through
 * WaitModemReadyOptions, with a state getter that counts its calls and a sleep that only adds up
 * durations, so no test really sleeps. File handlers run under a TempRoot, whose Path and ReadFile
 * take the same absolute paths the handlers use. Properties go to the test property store.
 */
#include "corvane_platform/core/umi/umi_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/core/circular_log_buffer.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_testing/property_store.h"
#include "fake_message_core.h"
#include "fake_modem_link.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs a registered command as the server would.
UmiLines RunCommand(std::string_view command, std::string_view action,
                    const std::string& parameter = "", unsigned long timeout = 10) {
  // The map key is the command together with its action. A key that was never registered yields
  // NOT_FOUND, so a test can also check that a key is absent.
  UmiCommandMap& map = GetUmiCommandMap();
  auto it = map.find(UmiCommandKey{command, action});
  if (it == map.end()) return pw::Status::NotFound();
  return it->second(parameter, timeout);
}

// Values 1 to 5 each have their own line. The values 0, 6 and -1 match none of the five handled
// states, so each takes the switch's default branch.
TEST(UmiModemStateTest, StateLines) {
  const std::pair<int, const char*> cases[] = {
      {0, "Modem State: Invalid."}, {1, "Modem State: Offline."},
      {2, "Modem State: Crash."},   {3, "Modem State: Booting."},
      {4, "Modem State: Online."},  {5, "Modem State: Online (RPC Ready)."},
      {6, "Modem State: Invalid."}, {-1, "Modem State: Invalid."},
  };
  for (const auto& [value, line] : cases) {
    // The cast lets values outside the enumerators reach ModemStateLine, and streaming the value
    // names the failing case.
    EXPECT_EQ(ModemStateLine(static_cast<ModemStateTypeCommon>(value)), line) << value;
  }
}

TEST(UmiModemStateTest, StateCommandAsksTheMessageCore) {
  core_umi_testing::SetModemState(ModemStateTypeCommon::RPC_READY);
  // The parameter and time-out defaults do not matter here, because the state handler ignores
  // both.
  UmiLines lines = RunCommand("state", "");
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, Lines{"Modem State: Online (RPC Ready)."});
  core_umi_testing::SetModemState(ModemStateTypeCommon::BOOTING);
  EXPECT_EQ(*RunCommand("state", ""), Lines{"Modem State: Booting."});
  // The empty action is part of the key.
  EXPECT_EQ(RunCommand("state", "query").status(), pw::Status::NotFound());
}

// Both command names map to the same handler, which ignores its parameter. A one-second time-out
// is enough because the first poll already sees RPC_READY, before any sleep.
TEST(UmiModemStateTest, WaitCommandsAnswerAtOnceWhenReady) {
  core_umi_testing::SetModemState(ModemStateTypeCommon::RPC_READY);
  for (const char* command : {"wait", "wait_ready"}) {
    UmiLines lines = RunCommand(command, "", "ignored", 1);
    ASSERT_TRUE(lines.ok()) << command;
    EXPECT_EQ(*lines, Lines{"Modem is Online."});
  }
}

TEST(UmiModemStateTest, WaitPollsUntilReadyOrTimeout) {
  struct Case {
    const char* name;
    unsigned long timeout_seconds;
    int ready_at_read;  // 1-based; 0: never
    bool ok;
    int reads;
  };
  // With 100 ms polls, a 1 s limit polls at elapsed 0, 100, ..., 900, which gives ten reads and
  // ten sleeps. A zero limit never enters the loop.
  const Case cases[] = {
      {"ready at once", 1, 1, true, 1},
      {"ready at the third read", 1, 3, true, 3},
      {"stays ONLINE", 1, 0, false, 10},
      {"two seconds", 2, 0, false, 20},
      {"zero time-out reads nothing", 0, 1, false, 0},
      // 18446744073709552 * 1000 wraps to 384 in 64 bits; saturated, the wait goes on.
      {"huge time-out", 18446744073709552UL, 50, true, 50},
      {"largest time-out", ULONG_MAX, 12, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    std::chrono::milliseconds slept{0};
    WaitModemReadyOptions options;
    // The counter starts at 1 on the first call, so a ready_at_read of 0 never matches and the
    // state stays ONLINE.
    options.get_state = [&] {
      ++reads;
      return reads == c.ready_at_read ? ModemStateTypeCommon::RPC_READY
                                      : ModemStateTypeCommon::ONLINE;
    };
    // Sleeping only adds to slept, so the cases run at once and slept counts the poll steps taken.
    options.sleep = [&](std::chrono::milliseconds d) { slept += d; };
    UmiLines lines = WaitModemReadyWith(c.timeout_seconds, options);
    EXPECT_EQ(lines.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(lines.status(), pw::Status::DeadlineExceeded());
    }
    EXPECT_EQ(reads, c.reads);
    // A successful wait returns before the sleep that would follow the ready read, which saves one
    // sleep. For example, ready at the third read gives 200 ms. A timed-out wait sleeps after
    // every read.
    EXPECT_EQ(slept, 100ms * (c.ok ? c.reads - 1 : c.reads));
  }
}

// A client that hangs up ends the wait at the next poll, whatever its time-out.
TEST(UmiModemStateTest, WaitEndsWhenTheClientHangsUp) {
  int reads = 0;
  WaitModemReadyOptions options;
  options.get_state = [&] {
    ++reads;
    return ModemStateTypeCommon::OFFLINE;
  };
  options.sleep = [](std::chrono::milliseconds) {};
  // client_gone is asked only after a read that was not RPC_READY. Returning true on the third
  // check ends the wait there, even though ULONG_MAX seconds would otherwise keep it going.
  options.client_gone = [&] { return reads >= 3; };
  UmiLines lines = WaitModemReadyWith(ULONG_MAX, options);
  EXPECT_EQ(lines.status(), pw::Status::Cancelled());
  EXPECT_EQ(reads, 3);
}

// SetRequestAnswer scripts the status the fake message core returns for a request name. Both
// NOT_FOUND and UNAVAILABLE produce the same failure line.
TEST(UmiFlushTest, FlushOutcomesAreLines) {
  struct Case {
    std::string_view command;
    const char* request;
    const char* success;
    const char* failure;
  };
  const Case cases[] = {
      {"tea", "TeaFlushEvents", "TEA events flushed successfully!", "TEA events flushing failed!"},
      {"extendedlog", "ExtendedLog", "Extended Log Flushed successfully!",
       "Extended Log Flushed failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // No server knows the request: still SUCCESS, with the failure line.
    core_umi_testing::SetRequestAnswer(c.request, pw::Status::NotFound());
    // Dereferencing without checking is valid only because a flush always returns OK lines and
    // puts the request's outcome into the line itself.
    EXPECT_EQ(*RunCommand(c.command, "flush"), Lines{c.failure});
    core_umi_testing::SetRequestAnswer(c.request, pw::Status::Unavailable());
    EXPECT_EQ(*RunCommand(c.command, "flush"), Lines{c.failure});
    core_umi_testing::SetRequestAnswer(c.request, pw::OkStatus());
    EXPECT_EQ(*RunCommand(c.command, "flush"), Lines{c.success});
  }
}

TEST(UmiTriskLogTest, DumpOutcomeIsALine) {
  corvane::testing::TempRoot root;
  // This puts a line into the shared ring buffer so that the dumped file has known content to look
  // for.
  GetCircularLogBufferInstance()->Log(android::base::MAIN, android::base::INFO, "trisk", nullptr, 0,
                                      "ring line for the dump");
  // The a/.. step resolves to a file that is still inside the trisk directory, so this path is
  // accepted and written as trisk/dump.log.
  UmiLines ok = RunCommand("trisk_log", "dump", "/data/vendor/radio/trisk/a/../dump.log");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Lines{"Dump trisk log successful!"});
  EXPECT_NE(root.ReadFile("/data/vendor/radio/trisk/dump.log").find("ring line for the dump"),
            std::string::npos);

  // Every refusal still returns OK, with the reason as the status name at the end of the failure
  // line. Escaping the directory, a path outside it, a relative path and the directory itself are
  // denied. A path that passes through a symlink is rejected as an invalid argument.
  const std::pair<const char*, const char*> refused[] = {
      {"/data/vendor/radio/trisk/../x.log", "PERMISSION_DENIED"},
      {"/data/vendor/radio/other.log", "PERMISSION_DENIED"},
      {"relative/x.log", "PERMISSION_DENIED"},
      {"/data/vendor/radio/trisk/", "PERMISSION_DENIED"},
      {"/data/vendor/radio/trisk/link/x.log", "INVALID_ARGUMENT"},
  };
  // The link is created after the successful dump and points into the root's /tmp, outside the
  // trisk directory.
  std::filesystem::create_symlink(root.Path("/tmp"), root.Path("/data/vendor/radio/trisk/link"));
  for (const auto& [path, status] : refused) {
    UmiLines lines = RunCommand("trisk_log", "dump", path);
    ASSERT_TRUE(lines.ok()) << path;
    EXPECT_EQ(*lines, Lines{std::string("Dump trisk log failed! Error: ") + status}) << path;
  }
  // This confirms that the refused .. path wrote nothing at the place it resolves to.
  EXPECT_FALSE(std::filesystem::exists(root.Path("/data/vendor/radio/x.log")));
}

// The fixture gives each test a fresh TempRoot. kCustomDir is the directory where the versions
// report looks for its MCF ini files.
class UmiVersionsTest : public ::testing::Test {
 protected:
  static constexpr const char* kCustomDir = "/mnt/vendor/modem_img/images/default/mcf/custom";
  std::string CustomFile(const std::string& name) { return std::string(kCustomDir) + "/" + name; }

  corvane::testing::TempRoot root_;
};

TEST_F(UmiVersionsTest, FullReport) {
  // The baseband value holds the same version twice, separated by a comma, and the report shows it
  // once. No property is set for the expected radio version, so that line reads Unknown.
  const std::pair<const char*, const char*> properties[] = {
      {"ro.hardware", "hw"},
      {"ro.boot.hardware.sku", "sku1"},
      {"ro.boot.hardware.revision", "EVT1"},
      {"ro.boot.cdt_hwid", "0x1234"},
      {"ro.build.id", "AB12"},
      {"ro.build.version.incremental", "9876"},
      {"gsm.version.baseband", "g5300-1,g5300-1"},
  };
  for (const auto& [name, value] : properties) {
    ASSERT_TRUE(corvane::testing::WriteStoreProperty(name, value));
  }
  // VRN_MD_OTA_CONFIG.ini feeds the VRN Default section, and the file named with the
  // carrier_config_ prefix feeds Custom Carrier.
  root_.WriteFile(CustomFile("VRN_MD_OTA_CONFIG.ini"),
                  "MD_Project_Name=PROJ_A\nMCF_IMG_MD_Label=LABEL_A\n");
  root_.WriteFile(CustomFile("carrier_config_x.ini"),
                  "MD_Project_Name=CARRIER\nMCF_IMG_MD_Label=CLABEL\n");

  // The modem's part is shown by the modem-link tests; here the link is missing.
  core_umi_testing::SetModemLinkAvailable(false);
  UmiLines lines = QueryVersions("ignored", 0);
  // The link is turned back on before the assertions, because a failed ASSERT returns at once and
  // would otherwise leave it off for later tests.
  core_umi_testing::SetModemLinkAvailable(true);
  ASSERT_TRUE(lines.ok());
  const Lines expected = {
      "[Device Info]",
      "",
      "model: hw",
      "sub_model: sku1",
      "hardware version: EVT1",
      "CDT HWID: 0x1234",
      "",
      "[Software Info]",
      "software version: AB12",
      "build number: 9876",
      "radio version: g5300-1",
      "expect radio version: Unknown",
      "",
      "[MCF Versions]",
      "RAWOTA:",
      "RAWOTA RPC context unavailable",
      "VRN Default:",
      "MD_Project_Name=PROJ_A",
      "MCF_IMG_MD_Label=LABEL_A",
      "Custom Carrier:",
      "MD_Project_Name=CARRIER",
      "MCF_IMG_MD_Label=CLABEL",
  };
  EXPECT_EQ(*lines, expected);
}

TEST_F(UmiVersionsTest, MissingEverything) {
  // VersionsReport takes the RAWOTA lines ready-made. With no properties and no files, the report
  // has one RAWOTA line at index 15. A missing default file gives Unknown values, while a missing
  // carrier file gives a single unavailable line, for 21 lines in all.
  const Lines lines = VersionsReport({"Category: c, Version: v, Date: d"});
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[2], "model: Unknown");
  EXPECT_EQ(lines[10], "radio version: Unknown");
  EXPECT_EQ(lines[15], "Category: c, Version: v, Date: d");
  EXPECT_EQ(lines[17], "MD_Project_Name=Unknown");
  EXPECT_EQ(lines[19], "Custom Carrier:");
  EXPECT_EQ(lines[20], "Custom Carrier info unavailable");
}

// Neither a file named exactly carrier_config nor one where the text starts later in the name
// counts as a carrier entry.
TEST_F(UmiVersionsTest, CarrierEntryNeedsTheWholePrefix) {
  root_.WriteFile(CustomFile("carrier_config"), "MD_Project_Name=SHORT\n");
  root_.WriteFile(CustomFile("xcarrier_config_1"), "MD_Project_Name=OTHER\n");
  const Lines lines = VersionsReport({});
  EXPECT_EQ(lines.back(), "Custom Carrier info unavailable");
}

TEST_F(UmiVersionsTest, McfFileParsing) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    const char* project;
    const char* label;
  };
  // The value is whatever follows the key plus any one character, kept untrimmed. A line that
  // holds only the key gives an empty string rather than Unknown. Lines shorter than the key are
  // skipped, and a later match overwrites an earlier one.
  const Case cases[] = {
      {"missing file", nullptr, "Unknown", "Unknown"},
      {"no keys", "something else entirely\n", "Unknown", "Unknown"},
      {"later line wins", "MD_Project_Name=ONE\nMD_Project_Name=TWO\n", "TWO", "Unknown"},
      {"any separator, nothing trimmed", "MD_Project_Name:A B \r\nMCF_IMG_MD_Label=L\r\n", "A B \r",
       "L\r"},
      {"short lines skipped", "MD_Proj=X\nMCF_IMG=Y\n", "Unknown", "Unknown"},
      {"keys alone", "MD_Project_Name\nMCF_IMG_MD_Label\n", "", ""},
      {"key and separator", "MD_Project_Name=\nMCF_IMG_MD_Label=\n", "", ""},
      {"no final newline", "MCF_IMG_MD_Label=END", "Unknown", "END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = CustomFile("test.ini");
    // The file is removed first so that each case starts clean. This also lets the missing-file
    // case run, and no earlier contents carry over.
    std::filesystem::remove(root_.Path(path));
    if (c.contents != nullptr) root_.WriteFile(path, c.contents);
    const auto [project, label] = ParseMcfFile(path);
    EXPECT_EQ(project, c.project);
    EXPECT_EQ(label, c.label);
  }
}

// The keys are listed with the exact action each was registered under, and an empty action is part
// of the key.
TEST(UmiRegistryTest, CoreCommandsAreRegistered) {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"state", ""},
      {"wait_ready", ""},
      {"wait", ""},
      {"trisk_log", "dump"},
      {"versions", ""},
      {"tea", "flush"},
      {"extendedlog", "flush"},
  };
  for (const auto& [command, action] : keys) {
    EXPECT_TRUE(GetUmiCommandMap().contains(UmiCommandKey{command, action})) << command;
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::internal
