/*
 * Checks how RpcQueryServices parses control lines for the debug-policy and versions services, and
 * the exact bytes Encode gives for each answer type.
 */
#include "corvane/rpc_queries.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::modem_sim {
namespace {

TEST(RpcQueryServicesTest, ControlLines) {
  // The callback always declines; only RunCommand and Encode are exercised here.
  RpcQueryServices queries([](std::string_view, pw::rpc::RawUnaryResponder&) { return false; });
  struct Case {
    std::string_view service;
    std::string_view rest;
    bool ok;
  };
  // booted takes exactly seven comma-separated values, and error needs a non-OK status name. A
  // versions entry has three '|'-separated fields, so "a|b" is refused while "||" is three empty
  // ones. An unknown service is refused.
  const Case cases[] = {
      {"debug-policy", "answer", true},
      {"debug-policy", "answer soc_id= fuse=-1 state=0x7fffffff booted=none config=1,2,3,4,5,6,7",
       true},
      {"debug-policy", "silent", true},
      {"debug-policy", "error UNAVAILABLE", true},
      {"debug-policy", "error OK", false},
      {"debug-policy", "error", false},
      {"debug-policy", "answer booted=1,2,3", false},
      {"debug-policy", "answer booted=1,2,3,4,5,6,7,8", false},
      {"debug-policy", "answer fuse=x", false},
      {"debug-policy", "answer color=red", false},
      {"debug-policy", "answer fuse", false},
      {"debug-policy", "respond", false},
      {"versions", "answer", true},
      {"versions", "answer result=-1 a|b|c ||", true},
      {"versions", "answer a|b", false},
      {"versions", "answer result=", false},
      {"versions", "silent", true},
      {"modem", "answer", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(queries.RunCommand(c.service, c.rest, &error), c.ok) << c.service << " " << c.rest;
    // The error is set exactly when a line is refused.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(RpcQueryServicesTest, AnswersAreEncodedAsGiven) {
  RpcQueryServices::DebugPolicyAnswer policy;
  policy.modem_soc_id = "ab";
  policy.fuse_state = -1;  // a negative int32 takes ten bytes, as protobuf sends it
  policy.modemdp_state = 0;
  policy.booted_config = std::array<int64_t, 7>{0, 0, 0, 0, 0, 2, 0};
  // The literals are split so that "ab" is not read as more hex digits of the escape before it,
  // and the length is given explicitly.
  EXPECT_EQ(RpcQueryServices::Encode(policy),
            std::string("\x0a\x02"
                        "ab"
                        "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"
                        "\x2a\x02\x30\x02",
                        19));

  // The entry's middle field is empty; the expected bytes give exactly what Encode must produce
  // for it.
  RpcQueryServices::VersionsAnswer versions{0xFFFFFFFF, {{"c", "", "d"}}};
  EXPECT_EQ(RpcQueryServices::Encode(versions), std::string("\x08\xff\xff\xff\xff\x0f"
                                                            "\x12\x06\x0a\x01"
                                                            "c"
                                                            "\x1a\x01"
                                                            "d",
                                                            14));
}

}  // namespace
}  // namespace corvane::modem_sim
