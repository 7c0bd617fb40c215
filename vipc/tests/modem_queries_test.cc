// The debug-policy and configuration-version queries against a scripted modem endpoint. Answers
// are encoded by the simulator's encoder, which sends what it is given, limits included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "corvane/rpc_queries.h"
#include "corvane_platform/vipc/services/debug_policy/debug_policy_monitor.h"
#include "corvane_platform/vipc/services/mcf_server/mcf_rpc_server.h"
#include "corvane_testing/log_capture.h"
#include "vipc_test_support.h"

namespace norrel_modem::vipc {
namespace {

using corvane::modem_sim::RpcQueryServices;
using corvane_platform_core::testing::LogCapture;
using testing::RpcLinkTest;
using testing::ScriptedService;
using vems::debug_policy::kDebugPolicyServiceId;
using vems::debug_policy::kQueryStateMethodId;
using vems::debug_policy::ModemDebugPolicyQueryState;
using vems::vipc::services::kMcfServiceId;
using vems::vipc::services::kQueryCustomRawOtaVerInfoMethodId;
using vems::vipc::services::QueryCustomRawOtaVerInfo;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

using DebugPolicyAnswer = RpcQueryServices::DebugPolicyAnswer;
using VersionsAnswer = RpcQueryServices::VersionsAnswer;
using Levels = std::array<int64_t, 7>;

// The prefix of the one ERROR line a failed debug-policy query logs. The failure test appends the
// expected status's text, such as "DATA_LOSS", to match the whole line.
constexpr const char* kDebugPolicyError = "[modemdp] Query Modem Debug Policy state ERROR: ";

// The link with the modem's two query services, scripted on the modem's own services.
class ModemQueriesTest : public RpcLinkTest {
 protected:
  // Scripts QueryState to answer with an OK status and the encoded message. Tests call it again
  // for each case to change what the modem sends next.
  void AnswerDebugPolicy(const DebugPolicyAnswer& answer) {
    debug_policy_.SetAnswer(kQueryStateMethodId,
                            {pw::OkStatus(), RpcQueryServices::Encode(answer)});
  }
  // The same as AnswerDebugPolicy, but for the versions method on the mcf service.
  void AnswerVersions(const VersionsAnswer& answer) {
    mcf_.SetAnswer(kQueryCustomRawOtaVerInfoMethodId,
                   {pw::OkStatus(), RpcQueryServices::Encode(answer)});
  }

  // Both scripted services sit on the modem's peer, so calls made through client() on
  // kOsselChannelId reach them. Each is given only the method id it answers, paired with a
  // readable name.
  ScriptedService debug_policy_{modem_.peer(), {{kQueryStateMethodId, "QueryState"}}};
  ScriptedService mcf_{modem_.peer(),
                       {{kQueryCustomRawOtaVerInfoMethodId, "QueryCustomRawOtaVerInfo"}}};
};

// Three header lines are followed by seven booted_config lines, one per Levels slot in order:
// at_command, mipc, nvram, sensitive_debug, mdmcu, hkmcu, gnss. Each number becomes a name from
// its own list; for example, slot 5 holds 3 and is shown as HKMCU_CRASH_DUMP_FULL.
TEST_F(ModemQueriesTest, DebugPolicyAnswerIsShownAsTenLines) {
  DebugPolicyAnswer answer;
  answer.modem_soc_id = "SOC-1234";
  answer.fuse_state = 2;
  answer.modemdp_state = 6;
  answer.booted_config = Levels{1, 2, 1, 2, 1, 3, 2};
  AnswerDebugPolicy(answer);
  // The query returns formatted text lines rather than the decoded message.
  auto lines = ModemDebugPolicyQueryState(client(), kOsselChannelId);
  ASSERT_TRUE(lines.ok()) << lines.status().str();
  EXPECT_EQ(*lines, (Lines{
                        "modem_soc_id: SOC-1234",
                        "fuse_state: FUSE_STATE_PROD_INTERNAL",
                        "modemdp_state: POLICY_STATE_PARSE_CONFIG_FAILED",
                        "[booted_config] at_command_access_level: AT_CMD_ACCESS_BLOCKED",
                        "[booted_config] mipc_access_level: MIPC_ACCESS_FULL",
                        "[booted_config] nvram_access_level: NV_ACCESS_BLOCKED",
                        "[booted_config] sensitive_debug_level: SENSITIVE_INFO_DEBUG_FULL",
                        "[booted_config] mdmcu_crash_dump_level: MDMCU_CRASH_DUMP_NONE",
                        "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_FULL",
                        "[booted_config] gnss_crash_dump_level: GNSS_CRASH_DUMP_FULL",
                    }));
  // The request is empty.
  EXPECT_EQ(debug_policy_.payloads(kQueryStateMethodId), Lines{""});
}

// Each number is looked up only in its own name list. A value outside that list gives an empty
// name, not an error, and the query still returns OK.
TEST_F(ModemQueriesTest, DebugPolicyValuesAreNamedOnlyWithinTheirLists) {
  struct Case {
    const char* what;
    DebugPolicyAnswer answer;
    Lines expected;  // lines 1 to 10
  };
  // An all-zero booted_config still prints all seven config lines, because 0 maps to each list's
  // UNSPECIFIED name.
  DebugPolicyAnswer release;
  release.modem_soc_id = "";
  release.fuse_state = 3;
  release.modemdp_state = 2;
  release.booted_config = Levels{};  // present and empty
  const Lines zero_config = {
      "[booted_config] at_command_access_level: AT_CMD_ACCESS_UNSPECIFIED",
      "[booted_config] mipc_access_level: MIPC_ACCESS_UNSPECIFIED",
      "[booted_config] nvram_access_level: NV_ACCESS_UNSPECIFIED",
      "[booted_config] sensitive_debug_level: SENSITIVE_INFO_DEBUG_UNSPECIFIED",
      "[booted_config] mdmcu_crash_dump_level: MDMCU_CRASH_DUMP_UNSPECIFIED",
      "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_UNSPECIFIED",
      "[booted_config] gnss_crash_dump_level: GNSS_CRASH_DUMP_UNSPECIFIED",
  };
  // Appends the seven config lines to a three-line head. head is taken by value, so the shared
  // tails are left unchanged.
  auto with = [](Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  // config is set while booted_config is absent, yet the expected lines match the release case.
  // Only booted_config is printed, and when it is absent it is shown as zeros.
  DebugPolicyAnswer only_field4 = release;
  only_field4.config = Levels{2, 2, 2, 2, 2, 3, 2};
  only_field4.booted_config.reset();

  // Zero states map to FUSE_STATE_INVALID and POLICY_STATE_UNKNOWN. mdmcu 3 has no name while
  // hkmcu 2 is MINI, so the lists differ in length.
  DebugPolicyAnswer mini;
  mini.modem_soc_id = std::string(32, 'S');  // the longest id that fits
  mini.fuse_state = 0;
  mini.modemdp_state = 0;
  mini.booted_config = Levels{0, 0, 0, 0, 3, 2, 0};

  // One past the end of every list, and values far outside, negative ones included.
  DebugPolicyAnswer out_of_range;
  out_of_range.modem_soc_id = "x";
  out_of_range.fuse_state = 4;
  out_of_range.modemdp_state = 7;
  // Slot 5 gets 4 rather than 3 because the hkmcu list is one name longer: 3 is
  // HKMCU_CRASH_DUMP_FULL in the first test.
  out_of_range.booted_config = Levels{3, 3, 3, 3, 3, 4, 3};
  DebugPolicyAnswer far_out = out_of_range;
  far_out.fuse_state = -1;
  // The int32 extremes and negative levels behave like one-past-the-end: every name comes out
  // empty.
  far_out.modemdp_state = 2147483647;
  far_out.booted_config = Levels{-2147483648LL, 255, -7, 1000000, 65536, -1, 100};
  const Lines empty_names = {
      "[booted_config] at_command_access_level: ", "[booted_config] mipc_access_level: ",
      "[booted_config] nvram_access_level: ",      "[booted_config] sensitive_debug_level: ",
      "[booted_config] mdmcu_crash_dump_level: ",  "[booted_config] hkmcu_crash_dump_level: ",
      "[booted_config] gnss_crash_dump_level: ",
  };

  const Case cases[] = {
      {"release fuse, active policy, empty config", release,
       with({"modem_soc_id: ", "fuse_state: FUSE_STATE_PROD_RELEASE",
             "modemdp_state: POLICY_STATE_ACTIVE"},
            zero_config)},
      {"field 4 only", only_field4,
       with({"modem_soc_id: ", "fuse_state: FUSE_STATE_PROD_RELEASE",
             "modemdp_state: POLICY_STATE_ACTIVE"},
            zero_config)},
      {"mini dump, 32-byte id",
       mini,
       {"modem_soc_id: " + std::string(32, 'S'), "fuse_state: FUSE_STATE_INVALID",
        "modemdp_state: POLICY_STATE_UNKNOWN",
        "[booted_config] at_command_access_level: AT_CMD_ACCESS_UNSPECIFIED",
        "[booted_config] mipc_access_level: MIPC_ACCESS_UNSPECIFIED",
        "[booted_config] nvram_access_level: NV_ACCESS_UNSPECIFIED",
        "[booted_config] sensitive_debug_level: SENSITIVE_INFO_DEBUG_UNSPECIFIED",
        "[booted_config] mdmcu_crash_dump_level: ",
        "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_MINI",
        "[booted_config] gnss_crash_dump_level: GNSS_CRASH_DUMP_UNSPECIFIED"}},
      {"one past each list", out_of_range,
       with({"modem_soc_id: x", "fuse_state: ", "modemdp_state: "}, empty_names)},
      {"far outside, negative", far_out,
       with({"modem_soc_id: x", "fuse_state: ", "modemdp_state: "}, empty_names)},
  };
  // Each case rescripts the answer before querying, so no case sees the previous case's body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerDebugPolicy(c.answer);
    auto lines = ModemDebugPolicyQueryState(client(), kOsselChannelId);
    ASSERT_TRUE(lines.ok()) << lines.status().str();
    EXPECT_EQ(*lines, c.expected);
  }
}

// Every failure is both returned and logged once as kDebugPolicyError plus the status text. Decode
// failures and the modem's own status share that one line.
TEST_F(ModemQueriesTest, DebugPolicyFailuresAreLoggedAndReturned) {
  DebugPolicyAnswer long_id;
  // 33 bytes is one more than the 32 the mini case shows fitting, so the client rejects the answer
  // with DATA_LOSS.
  long_id.modem_soc_id = std::string(33, 'L');
  struct Case {
    const char* what;
    ScriptedService::Answer answer;
    pw::Status expected;
  };
  // The modem's own non-OK status is returned as is, even when a well-formed body comes with it. A
  // silent modem ends in DEADLINE_EXCEEDED.
  const Case cases[] = {
      {"33-byte soc id",
       {pw::OkStatus(), RpcQueryServices::Encode(long_id)},
       pw::Status::DataLoss()},
      {"malformed",
       {pw::OkStatus(), std::string("\x0a\x05"
                                    "ab",
                                    4)},
       pw::Status::DataLoss()},
      {"enum beyond int32",
       {pw::OkStatus(), std::string("\x10\xff\xff\xff\xff\x0f", 6)},
       pw::Status::DataLoss()},
      {"modem's status", {pw::Status::Unavailable(), ""}, pw::Status::Unavailable()},
      {"modem's status with a body",
       {pw::Status::PermissionDenied(), RpcQueryServices::Encode(DebugPolicyAnswer{})},
       pw::Status::PermissionDenied()},
      {"silent", {pw::OkStatus(), "", /*silent=*/true}, pw::Status::DeadlineExceeded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    debug_policy_.SetAnswer(kQueryStateMethodId, c.answer);
    // WaitFor(c.answer) gives the wait the test chooses for this answer, instead of the default
    // one-second wait measured below.
    auto lines = ModemDebugPolicyQueryState(client(), kOsselChannelId, WaitFor(c.answer));
    EXPECT_EQ(lines.status(), c.expected);
    // c.expected.str() names the status, for example "UNAVAILABLE", which completes the logged
    // line.
    EXPECT_TRUE(logs.Has(android::base::ERROR, kDebugPolicyError + std::string(c.expected.str())));
  }
}

// Unlike the debug-policy query, this one returns the decoded response struct. Each entry's three
// texts must come back unchanged.
TEST_F(ModemQueriesTest, VersionsAnswerIsReturnedWhole) {
  // The first field is the result code. 0 is the success value checked below; a non-zero result
  // fails in the failures test.
  VersionsAnswer five{0, {}};
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    five.entries.push_back({"CAT" + n, "V" + n, "2024-0" + n + "-01"});
  }
  five.entries[4].category = std::string(63, 'c');  // the longest text that fits
  struct Case {
    const char* what;
    VersionsAnswer answer;
  };
  const Case cases[] = {
      {"no entries", VersionsAnswer{0, {}}},
      {"five entries", five},
      {"absent fields stay empty", VersionsAnswer{0, {{"", "only-version", ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    AnswerVersions(c.answer);
    auto response = QueryCustomRawOtaVerInfo(client(), kOsselChannelId);
    ASSERT_TRUE(response.ok()) << response.status().str();
    EXPECT_EQ(response->result, 0u);
    // Asserted rather than expected, so a count mismatch ends the case before the per-entry
    // comparisons index the response.
    ASSERT_EQ(response->entries_count, c.answer.entries.size());
    for (size_t i = 0; i < c.answer.entries.size(); ++i) {
      // std::string's constructor reads each returned field up to its first NUL.
      EXPECT_EQ(std::string(response->entries[i].category), c.answer.entries[i].category);
      EXPECT_EQ(std::string(response->entries[i].version), c.answer.entries[i].version);
      EXPECT_EQ(std::string(response->entries[i].date), c.answer.entries[i].date);
    }
    // A successful query logs nothing that names the method: either no lines at all, or none that
    // mention it.
    EXPECT_TRUE(logs.entries().empty() || !logs.AnyContains("QueryCustomRawOtaVerInfo"));
  }
  // Three cases gave three requests, each with an empty body.
  EXPECT_EQ(mcf_.payloads(kQueryCustomRawOtaVerInfoMethodId), Lines(3, ""));
}

// Without a time-out given, a query the modem leaves unanswered gives DEADLINE_EXCEEDED, not
// before the whole 1000 ms have passed. (Whether an answer within the wait counts does not hang on
// the machine's speed only with a wait the test chooses: the other cases.)
TEST_F(ModemQueriesTest, VersionsQueryWaitsOneSecondByDefault) {
  mcf_.SetAnswer(kQueryCustomRawOtaVerInfoMethodId, {pw::OkStatus(), "", /*silent=*/true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryCustomRawOtaVerInfo(client(), kOsselChannelId).status(),
            pw::Status::DeadlineExceeded());
  // steady_clock is used so a wall-clock change cannot shorten the measured wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

// Two log forms are checked. Transport and decode failures log "request sent error: <status>". A
// decoded answer with a non-zero result logs "response error: <result>" and is returned as
// ABORTED.
TEST_F(ModemQueriesTest, VersionsFailuresAreLoggedAndReturned) {
  VersionsAnswer six{0, {}};
  // Six entries is one past the five that the previous test shows fitting.
  for (int i = 0; i < 6; ++i) six.entries.push_back({"C", "V", "D"});
  // A 64-character version is one past the 63 characters that fit.
  VersionsAnswer long_text{0, {{"C", std::string(64, 'v'), "D"}}};
  struct Case {
    const char* what;
    ScriptedService::Answer answer;
    pw::Status expected;
    // A literal, not a std::string built in the table: GCC 12 at -O3 then takes the table's
    // payloads for maybe uninitialised.
    const char* log;
  };
  // The result 0xFFFFFFFF is logged as -1, so the result is printed as a signed 32-bit value.
  const Case cases[] = {
      {"six entries",
       {pw::OkStatus(), RpcQueryServices::Encode(six)},
       pw::Status::DataLoss(),
       "QueryCustomRawOtaVerInfo request sent error: DATA_LOSS"},
      {"64-byte text",
       {pw::OkStatus(), RpcQueryServices::Encode(long_text)},
       pw::Status::DataLoss(),
       "QueryCustomRawOtaVerInfo request sent error: DATA_LOSS"},
      {"malformed",
       {pw::OkStatus(), std::string("\x12\x09", 2)},
       pw::Status::DataLoss(),
       "QueryCustomRawOtaVerInfo request sent error: DATA_LOSS"},
      {"modem's status",
       {pw::Status::Internal(), ""},
       pw::Status::Internal(),
       "QueryCustomRawOtaVerInfo request sent error: INTERNAL"},
      {"result -1",
       {pw::OkStatus(), RpcQueryServices::Encode(VersionsAnswer{0xFFFFFFFF, {}})},
       pw::Status::Aborted(),
       "QueryCustomRawOtaVerInfo response error: -1"},
      {"result 7",
       {pw::OkStatus(), RpcQueryServices::Encode(VersionsAnswer{7, {{"C", "V", "D"}}})},
       pw::Status::Aborted(),
       "QueryCustomRawOtaVerInfo response error: 7"},
      {"silent",
       {pw::OkStatus(), "", /*silent=*/true},
       pw::Status::DeadlineExceeded(),
       "QueryCustomRawOtaVerInfo request sent error: DEADLINE_EXCEEDED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    mcf_.SetAnswer(kQueryCustomRawOtaVerInfoMethodId, c.answer);
    // Each case waits as chosen for its answer, so only the default-wait test pays the full
    // second.
    auto response = QueryCustomRawOtaVerInfo(client(), kOsselChannelId, WaitFor(c.answer));
    EXPECT_EQ(response.status(), c.expected);
    EXPECT_TRUE(logs.Has(android::base::ERROR, c.log));
  }
}

}  // namespace
}  // namespace norrel_modem::vipc
