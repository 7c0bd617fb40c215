#include "corvane_platform/umi/umi_command_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

UmiCommandHandler Answer(std::string line) {
  return [line](const std::string&, unsigned long) -> pw::Result<std::vector<std::string>> {
    return std::vector<std::string>{line};
  };
}

std::string Lookup(const UmiCommandMap& map, std::string_view command, std::string_view action) {
  auto it = map.find(UmiCommandKey{command, action});
  if (it == map.end()) return "<absent>";
  pw::Result<std::vector<std::string>> lines = it->second("", 10);
  return lines.ok() && !lines->empty() ? lines->front() : "<no line>";
}

TEST(UmiCommandMapTest, UserBuildKeepsOnlyCommandsAllowedThere) {
  struct Case {
    bool allowed_on_user_build;
    bool is_user_build;
    bool registered;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, true}, {false, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.allowed_on_user_build << c.is_user_build);
    UmiCommandMap map;
    umi_internal::RegisterUmiCommand(map, "state", "", Answer("x"), c.allowed_on_user_build,
                                     c.is_user_build);
    EXPECT_EQ(map.contains(UmiCommandKey{"state", ""}), c.registered);
  }
}

TEST(UmiCommandMapTest, KeysMatchExactly) {
  UmiCommandMap map;
  umi_internal::RegisterUmiCommand(map, "state", "", Answer("state"), false, false);
  umi_internal::RegisterUmiCommand(map, "atcmd", "set", Answer("atcmd"), false, false);
  umi_internal::RegisterUmiCommand(map, "atcmd", "", Answer("atcmd"), false, false);

  EXPECT_EQ(Lookup(map, "state", ""), "state");
  // The empty action is a value of its own, not a wildcard, and there is no fallback to it.
  EXPECT_EQ(Lookup(map, "state", "query"), "<absent>");
  EXPECT_EQ(Lookup(map, "atcmd", "set"), "atcmd");
  EXPECT_EQ(Lookup(map, "atcmd", ""), "atcmd");
  EXPECT_EQ(Lookup(map, "atcmd", "get"), "<absent>");
  EXPECT_EQ(Lookup(map, "State", ""), "<absent>");
  EXPECT_EQ(Lookup(map, "state ", ""), "<absent>");
  // The pair is the key: the halves do not run into each other.
  EXPECT_EQ(Lookup(map, "", "state"), "<absent>");
  EXPECT_EQ(Lookup(map, "atcm", "dset"), "<absent>");
}

TEST(UmiCommandMapTest, LaterRegistrationReplacesTheHandler) {
  UmiCommandMap map;
  umi_internal::RegisterUmiCommand(map, "tea", "flush", Answer("first"), true, false);
  umi_internal::RegisterUmiCommand(map, "tea", "flush", Answer("second"), true, false);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(Lookup(map, "tea", "flush"), "second");
}

TEST(UmiCommandMapTest, ProcessRegistryIsOneMapWithLoadFactorOne) {
  UmiCommandMap& map = GetUmiCommandMap();
  EXPECT_EQ(&map, &GetUmiCommandMap());
  EXPECT_FLOAT_EQ(map.max_load_factor(), 1.0f);
}

}  // namespace
