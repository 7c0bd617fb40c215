/*
 * Tests the config loader against files written under a temporary root. Only string, integer and
 * boolean members are kept, each as a string, and comments are accepted. A missing, malformed or
 * non-object file empties the store and logs one line. A user build reads nothing, and GetInstance
 * yields one shared store.
 */
#include "corvane_platform/core/persist_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"
#include "corvane_testing/property_store.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using testing::LogCapture;
using Values = std::unordered_map<std::string, std::string>;

// This is a device path, and the loader sees the file that root_ writes under the same path.
constexpr const char* kPath = "/data/vendor/radio/test_config.json";

class PersistConfigTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
  PersistConfig config_;
};

TEST_F(PersistConfigTest, StoresStringsIntegersAndBooleansOnly) {
  root_.WriteFile(kPath, R"({"a": "x", "b": 5, "c": true, "d": 1.5, "e": null,
      "f": false, "g": -7, "h": 3.0, "i": 4294967296, "j": [1], "k": {"x": 1}, "l": ""})");
  config_.LoadConfig(kPath);
  EXPECT_TRUE(config_.IsLoaded());
  // Kept: h's 3.0 becomes "3", g keeps its sign and l stays empty. Dropped: 1.5, null, the array,
  // the object and 4294967296, one past the 32-bit unsigned maximum.
  EXPECT_EQ(config_.GetValues(), (Values{{"a", "x"},
                                         {"b", "5"},
                                         {"c", "true"},
                                         {"f", "false"},
                                         {"g", "-7"},
                                         {"h", "3"},
                                         {"l", ""}}));
}

TEST_F(PersistConfigTest, CommentsAreAllowed) {
  // Both line and block comments are skipped instead of failing the parse.
  root_.WriteFile(kPath, "// test settings\n{ /* inline */ \"mode\": \"fast\" }\n");
  config_.LoadConfig(kPath);
  EXPECT_EQ(config_.GetValues(), (Values{{"mode", "fast"}}));
}

struct BadFileCase {
  const char* name;
  const char* contents;  // nullptr: no file
  android::base::LogSeverity severity;
  const char* line;
};

class PersistConfigBadFileTest : public PersistConfigTest,
                                 public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(PersistConfigBadFileTest, LogsAndLeavesStoreEmpty) {
  const BadFileCase& c = GetParam();
  // A valid load first puts one entry in the store, so the checks below show that a failed load
  // clears it instead of keeping old values.
  root_.WriteFile(kPath, R"({"old": "value"})");
  config_.LoadConfig(kPath);
  ASSERT_EQ(config_.GetValues().size(), 1u);

  if (c.contents != nullptr) {
    root_.WriteFile(kPath, c.contents);
  } else {
    std::filesystem::remove(root_.Path(kPath));
  }
  LogCapture logs;
  config_.LoadConfig(kPath);
  EXPECT_TRUE(config_.GetValues().empty());
  // The expected line is the prefix plus the path, with ". Using default values." appended only
  // for a missing file. That case logs at INFO, and the others log at ERROR.
  EXPECT_TRUE(logs.Has(c.severity, std::string(c.line) + kPath +
                                       (c.contents == nullptr ? ". Using default values." : "")))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PersistConfigBadFileTest,
    ::testing::Values(BadFileCase{"missing", nullptr, android::base::INFO,
                                  "[PersistConfig] Config file not found: "},
                      BadFileCase{"array", "[1, 2]", android::base::ERROR,
                                  "[PersistConfig] Root is not a JSON object: "},
                      BadFileCase{"string", "\"text\"", android::base::ERROR,
                                  "[PersistConfig] Root is not a JSON object: "},
                      BadFileCase{"truncated", "{\"a\": ", android::base::ERROR,
                                  "[PersistConfig] Failed to parse JSON config file: "},
                      BadFileCase{"empty", "", android::base::ERROR,
                                  "[PersistConfig] Failed to parse JSON config file: "}),
    corvane::testing::RowName());

TEST_F(PersistConfigTest, DeeplyNestedFileIsAParseError) {
  // 100000 nested arrays must end as an ordinary parse failure with an empty store.
  root_.WriteFile(kPath, "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  LogCapture logs;
  config_.LoadConfig(kPath);
  EXPECT_TRUE(config_.GetValues().empty());
  EXPECT_TRUE(logs.Has(android::base::ERROR,
                       std::string("[PersistConfig] Failed to parse JSON config file: ") + kPath));
}

TEST_F(PersistConfigTest, UserBuildNeverReadsTheFile) {
  // On a user build the file is never read, so the config is not loaded, the store is empty and
  // not a single log line appears.
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.build.type", "user"));
  root_.WriteFile(kPath, R"({"a": "x"})");
  LogCapture logs;
  config_.LoadConfig(kPath);
  EXPECT_FALSE(config_.IsLoaded());
  EXPECT_TRUE(config_.GetValues().empty());
  EXPECT_TRUE(logs.entries().empty());
}

TEST_F(PersistConfigTest, InstanceIsOneStore) {
  // Both calls return one object, so a load through one is seen through the next, and the integer
  // 1 is stored as "1".
  EXPECT_EQ(&PersistConfig::GetInstance(), &PersistConfig::GetInstance());
  root_.WriteFile(kPath, R"({"k": 1})");
  PersistConfig::GetInstance().LoadConfig(kPath);
  EXPECT_EQ(PersistConfig::GetInstance().GetValues(), (Values{{"k", "1"}}));
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
