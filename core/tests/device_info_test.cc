/*
 * Tests reading the device profile from a hardware id string: parsing its hex fields, looking up
 * the platform and product in the profile table, deriving the stage from the board field, and the
 * logs written on success and failure. The reader takes a function that yields the id, so the
 * fixture can change the id between calls and count the reads; the tests pin when the reader reads
 * again and when it keeps its first parse. FeatureControl is built over the reader to check which
 * features each device type enables. The last tests use the process-wide functions over system
 * properties.
 */
#include "corvane_platform/device_info/device_info.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/device_info/feature_control.h"
#include "corvane_testing/log_capture.h"
#include "corvane_testing/property_store.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using testing::LogCapture;

// A hardware id with the given platform, product and board; the other fields are fixed.
std::string HardwareId(unsigned platform, unsigned product, unsigned board = 1) {
  // The id is "0x" followed by fixed-width hex fields: HardwareId(8, 0x04, 3) gives
  // "0x000804030102030405060708090a0b0c", 34 characters, well inside the buffer.
  char text[64];
  // The fixed fields read back as major 258 (0x0102), minor 3, variant 4, rf_sku 5, modem_hw 6,
  // rf_sub 1800 (0x0708) and rf_cfg 151653132 (0x090a0b0c), as the logging test expects.
  snprintf(text, sizeof(text), "0x%04x%02x%02x%04x%02x%02x%02x%02x%04x%08lx", platform, product,
           board, 0x0102u, 0x03u, 0x04u, 0x05u, 0x06u, 0x0708u, 0x090a0b0cul);
  return text;
}

class DeviceInfoTest : public ::testing::Test {
 protected:
  // A reader over a settable hardware id that counts how often it is read.
  DeviceInfoReader MakeReader() {
    // Each read returns hardware_id_ as it is at that moment, so a test may change the id between
    // calls; the lambda holds this, so the reader must not outlive the fixture.
    return DeviceInfoReader([this] {
      // Counts calls of the id function, so tests can tell a kept profile from a fresh read.
      reads_.fetch_add(1);
      return hardware_id_;
    });
  }

  corvane::testing::TempRoot root_;
  std::string hardware_id_;
  std::atomic<int> reads_{0};
};

struct ProfileCase {
  unsigned platform;
  unsigned product;
  int type;  // 0: no row matches
};

class ProfileTableTest : public DeviceInfoTest,
                         public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTableTest, LooksUpPlatformAndProduct) {
  const ProfileCase& c = GetParam();
  hardware_id_ = HardwareId(c.platform, c.product);
  DeviceInfoReader reader = MakeReader();
  pw::Result<DeviceProfile> profile = reader.GetDeviceInfo();
  // An id that parses but matches no row gives NOT_FOUND.
  if (c.type == 0) {
    EXPECT_EQ(profile.status(), pw::Status::NotFound());
    return;
  }
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(static_cast<int>(profile->device_type), c.type);
  ASSERT_NE(profile->name, nullptr);
  // The profile carries the row's pattern, wildcards included, not the values read.
  EXPECT_EQ(profile->cdt.platform, c.platform);
  EXPECT_EQ(profile->cdt.product, c.product);
  // Both read as 255 although the id holds 0x0102 and 0x090a0b0c, since the row's wildcard is
  // reported, not the value read.
  EXPECT_EQ(profile->cdt.major, 255u);
  EXPECT_EQ(profile->cdt.rf_cfg, 255u);
  if (c.type == 36) {
    EXPECT_STREQ(profile->name, "Virtual_Device");
  }
}

// Some device types appear under two platforms: 17 and 20 to 23 under platforms 4 and 6, and 36
// for product 0x80 of platforms 7 and 8. The unknown cases lie in gaps between known products or
// on platforms with no rows, up to the largest values the four- and two-digit fields can hold.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileTableTest,
    ::testing::Values(
        // Every row of the table.
        ProfileCase{2, 0x00, 2}, ProfileCase{2, 0x02, 3}, ProfileCase{2, 0x03, 4},
        ProfileCase{2, 0x05, 5}, ProfileCase{3, 0x01, 6}, ProfileCase{3, 0x03, 8},
        ProfileCase{3, 0x04, 9}, ProfileCase{3, 0x05, 10}, ProfileCase{3, 0x06, 11},
        ProfileCase{3, 0x07, 12}, ProfileCase{4, 0x01, 13}, ProfileCase{4, 0x02, 14},
        ProfileCase{4, 0x03, 15}, ProfileCase{4, 0x04, 16}, ProfileCase{4, 0x06, 17},
        ProfileCase{4, 0x08, 20}, ProfileCase{4, 0x09, 21}, ProfileCase{4, 0x0a, 22},
        ProfileCase{4, 0x0b, 23}, ProfileCase{6, 0x0d, 19}, ProfileCase{6, 0x06, 17},
        ProfileCase{6, 0x08, 20}, ProfileCase{6, 0x09, 21}, ProfileCase{6, 0x0a, 22},
        ProfileCase{6, 0x0b, 23}, ProfileCase{6, 0x13, 24}, ProfileCase{7, 0x01, 25},
        ProfileCase{7, 0x03, 26}, ProfileCase{7, 0x04, 27}, ProfileCase{7, 0x05, 28},
        ProfileCase{7, 0x06, 29}, ProfileCase{7, 0x80, 36}, ProfileCase{8, 0x01, 30},
        ProfileCase{8, 0x04, 31}, ProfileCase{8, 0x05, 32}, ProfileCase{8, 0x06, 33},
        ProfileCase{8, 0x07, 34}, ProfileCase{8, 0x08, 35}, ProfileCase{8, 0x80, 36},
        // Unknown devices: gaps in a known platform, unknown platforms.
        ProfileCase{3, 0x02, 0}, ProfileCase{2, 0x01, 0}, ProfileCase{4, 0x05, 0},
        ProfileCase{5, 0x01, 0}, ProfileCase{1, 0x00, 0}, ProfileCase{9, 0x01, 0},
        ProfileCase{0xffff, 0xff, 0}),
    [](const auto& info) {
      return corvane::testing::NumberedName(
          info.index, "platform " + std::to_string(info.param.platform) + " product " +
                          std::to_string(info.param.product));
    });

TEST_F(DeviceInfoTest, StageIsBoardBelowSeven) {
  // Board values up to 6 become the stage as they are; 7 and above, up to 0xff, give 255.
  const std::vector<std::pair<unsigned, unsigned>> cases = {{0, 0},   {3, 3},   {6, 6},
                                                            {7, 255}, {9, 255}, {0xff, 255}};
  for (const auto& [board, stage] : cases) {
    hardware_id_ = HardwareId(8, 0x04, board);
    DeviceInfoReader reader = MakeReader();
    pw::Result<DeviceProfile> profile = reader.GetDeviceInfo();
    ASSERT_TRUE(profile.ok()) << board;
    EXPECT_EQ(profile->stage, stage) << "board " << board;
  }
}

TEST_F(DeviceInfoTest, SuccessLogsEveryFieldAndTheProfile) {
  hardware_id_ = HardwareId(8, 0x04, 3);
  DeviceInfoReader reader = MakeReader();
  LogCapture logs;
  ASSERT_TRUE(reader.GetDeviceInfo().ok());
  // Messages and their order are exact; major, rf_sub and rf_cfg are printed in decimal.
  const std::vector<std::string> expected = {
      "Updating Device Info: ",
      "platform: 8",
      "product: 4",
      "board (stage): 3",
      "major: 258",
      "minor: 3",
      "variant: 4",
      "rf_sku (modem_sku): 5",
      "modem_hw: 6",
      "rf_sub: 1800",
      "rf_cfg: 151653132",
      "Found device profile: Willow, Stage: 3",
  };
  EXPECT_EQ(logs.messages(), expected);
  // Every line of a successful read is at DEBUG.
  for (const auto& entry : logs.entries()) EXPECT_EQ(entry.severity, android::base::DEBUG);
}

TEST_F(DeviceInfoTest, EmptyPropertyIsNotFoundAndReadAgainLater) {
  DeviceInfoReader reader = MakeReader();
  LogCapture logs;
  // An empty id is NOT_FOUND with an INFO line, and nothing is kept: the next call reads again, so
  // reads_ reaches 2.
  EXPECT_EQ(reader.GetDeviceInfo().status(), pw::Status::NotFound());
  EXPECT_TRUE(logs.Has(android::base::INFO, "CDT property not found."));
  hardware_id_ = HardwareId(2, 0x00);
  EXPECT_TRUE(reader.GetDeviceInfo().ok());
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(DeviceInfoTest, ShortValueIsInvalidArgument) {
  hardware_id_ = "0x1234";
  DeviceInfoReader reader = MakeReader();
  LogCapture logs;
  // "0x1234" fills only one field, so the parse fails with INVALID_ARGUMENT and the count of
  // fields converted is logged at ERROR.
  EXPECT_EQ(reader.GetDeviceInfo().status(), pw::Status::InvalidArgument());
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "CDT property has invalid format: '0x1234'",
                                 "sscanf returned: 1",
                             }));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "sscanf returned: 1"));
}

TEST_F(DeviceInfoTest, MalformedValuesAreInvalidArgument) {
  // A missing "0x", a prefix with no digits, non-hex digits and plain text are all refused.
  for (const char* value : {"1234", "0x", "0xzz", "garbage"}) {
    hardware_id_ = value;
    DeviceInfoReader reader = MakeReader();
    EXPECT_EQ(reader.GetDeviceInfo().status(), pw::Status::InvalidArgument()) << value;
  }
}

TEST_F(DeviceInfoTest, PropertyReadOnlyUntilFirstParse) {
  // Unlike the empty id, a value that parsed, even with no matching row, is kept and the id is not
  // read again, so the later change is not seen.
  hardware_id_ = HardwareId(3, 0x02);  // parses, but no row matches
  DeviceInfoReader reader = MakeReader();
  EXPECT_EQ(reader.GetDeviceInfo().status(), pw::Status::NotFound());
  hardware_id_ = HardwareId(8, 0x04);
  EXPECT_EQ(reader.GetDeviceInfo().status(), pw::Status::NotFound());
  EXPECT_EQ(reads_.load(), 1);
}

TEST_F(DeviceInfoTest, ConcurrentFirstCallsReadOnce) {
  hardware_id_ = HardwareId(8, 0x05);
  DeviceInfoReader reader = MakeReader();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Eight threads make the first call together; all succeed and the id is still read only once.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (reader.GetDeviceInfo().ok()) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(reads_.load(), 1);
}

// The feature matrix: features 0 to 5 for devices on both sides of every group border.
struct FeatureCase {
  const char* device;
  std::string hardware_id;
  std::array<bool, 6> enabled;
};

class FeatureMatrixTest : public DeviceInfoTest,
                          public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureMatrixTest, RulesPerDeviceType) {
  const FeatureCase& c = GetParam();
  hardware_id_ = c.hardware_id;
  DeviceInfoReader reader = MakeReader();
  // FeatureControl asks the reader for the profile through this function on each query.
  FeatureControl control([&reader] { return reader.GetDeviceInfo(); });
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(control.IsFeatureEnabled(static_cast<Feature>(f)), c.enabled[f])
        << c.device << ", feature " << f;
  }
}

// Index f is feature f; kOnlyAny leaves only feature 1, for the virtual devices.
constexpr std::array<bool, 6> kNone = {false, false, false, false, false, false};
constexpr std::array<bool, 6> kOnlyAny = {false, true, false, false, false, false};
constexpr std::array<bool, 6> kEarly = {true, true, false, false, false, false};
constexpr std::array<bool, 6> kType14 = {true, true, true, false, false, false};
constexpr std::array<bool, 6> kGroup5 = {true, true, false, true, false, false};
constexpr std::array<bool, 6> kGroup6 = {false, true, false, false, true, true};

// Type 31 at stage 3 and at stage 255 give the same row, so the stage plays no part in these
// features; a device with no profile, whether unknown, without the property or malformed, enables
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Devices, FeatureMatrixTest,
    ::testing::Values(FeatureCase{"type2", HardwareId(2, 0x00), kEarly},
                      FeatureCase{"type12", HardwareId(3, 0x07), kEarly},
                      FeatureCase{"type13", HardwareId(4, 0x01), kEarly},
                      FeatureCase{"type14", HardwareId(4, 0x02), kType14},
                      FeatureCase{"type15", HardwareId(4, 0x03), kEarly},
                      FeatureCase{"type24", HardwareId(6, 0x13), kEarly},
                      FeatureCase{"type25", HardwareId(7, 0x01), kGroup5},
                      FeatureCase{"type29", HardwareId(7, 0x06), kGroup5},
                      FeatureCase{"type30", HardwareId(8, 0x01), kGroup6},
                      FeatureCase{"type31_stage3", HardwareId(8, 0x04, 3), kGroup6},
                      FeatureCase{"type31_stage255", HardwareId(8, 0x04, 9), kGroup6},
                      FeatureCase{"type35", HardwareId(8, 0x08), kGroup6},
                      FeatureCase{"virtual7", HardwareId(7, 0x80), kOnlyAny},
                      FeatureCase{"virtual8", HardwareId(8, 0x80), kOnlyAny},
                      FeatureCase{"unknown_device", HardwareId(3, 0x02), kNone},
                      FeatureCase{"no_property", "", kNone},
                      FeatureCase{"malformed", "0x1234", kNone}),
    [](const auto& info) { return std::string(info.param.device); });

TEST_F(DeviceInfoTest, FeatureControlAsksAgainUntilProfileKnown) {
  DeviceInfoReader reader = MakeReader();
  FeatureControl control([&reader] { return reader.GetDeviceInfo(); });
  // The id is still empty, so there is no profile yet: the feature reads as disabled and nothing
  // is kept.
  EXPECT_FALSE(control.IsFeatureEnabled(Feature::DEBUG_POLICY));
  hardware_id_ = HardwareId(8, 0x04, 3);
  EXPECT_TRUE(control.IsFeatureEnabled(Feature::DEBUG_POLICY));
  EXPECT_TRUE(control.IsFeatureEnabled(Feature::SECURE_DATA_ROUTE));
  // Two reads: the failed empty one and the one that found the profile, which then served the
  // third call.
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(DeviceInfoTest, ConcatDeviceGroupsKeepsArgumentOrder) {
  const std::vector<DeviceType> a = {DeviceType::DEVICE_TYPE_5, DeviceType::DEVICE_TYPE_2};
  const std::vector<DeviceType> b = {DeviceType::DEVICE_TYPE_30};
  // Groups come out in the order listed, b before a, each keeping its own order.
  EXPECT_EQ(ConcatDeviceGroups({&b, &a}),
            (std::vector<DeviceType>{DeviceType::DEVICE_TYPE_30, DeviceType::DEVICE_TYPE_5,
                                     DeviceType::DEVICE_TYPE_2}));
}

TEST_F(DeviceInfoTest, UnknownProfileHasWildcardsAndNoName) {
  // The unknown profile's fields hold the 255 wildcard, and feature 0 is off for it.
  EXPECT_EQ(kUnknownDeviceProfile.cdt.platform, 255u);
  EXPECT_EQ(kUnknownDeviceProfile.cdt.rf_cfg, 255u);
  EXPECT_EQ(kUnknownDeviceProfile.name, nullptr);
  EXPECT_EQ(kUnknownDeviceProfile.stage, 255);
  EXPECT_FALSE(IsFeatureEnabledForProfile(Feature::FEATURE_0, kUnknownDeviceProfile));
}

// The process-wide functions read the system properties of this test's root.
TEST_F(DeviceInfoTest, ProcessProfileFromBootProperty) {
  // Writes the boot property into the store of this test's root, which the process-wide
  // GetDeviceInfo then reads.
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.boot.cdt_hwid", HardwareId(8, 0x04, 3)));
  pw::Result<DeviceProfile> profile = GetDeviceInfo();
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->device_type, DeviceType::DEVICE_TYPE_31);
  EXPECT_EQ(profile->stage, 3);
  // The same id as type31_stage3 in the feature matrix, where feature 0 is off.
  EXPECT_TRUE(IsFeatureEnabled(Feature::DEBUG_POLICY));
  EXPECT_FALSE(IsFeatureEnabled(Feature::FEATURE_0));
}

class UserBuildTest : public DeviceInfoTest,
                      public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(UserBuildTest, BuildType) {
  const auto& [value, user] = GetParam();
  // nullptr leaves ro.build.type unwritten, and an unset type is not a user build.
  if (value != nullptr) {
    ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.build.type", value));
  }
  EXPECT_EQ(IsUserBuild(), user);
}

// Only the exact value "user" counts; "userdebug", which begins with it, does not.
INSTANTIATE_TEST_SUITE_P(BuildTypes, UserBuildTest,
                         ::testing::Values(std::pair<const char*, bool>{"user", true},
                                           std::pair<const char*, bool>{"userdebug", false},
                                           std::pair<const char*, bool>{"eng", false},
                                           std::pair<const char*, bool>{nullptr, false}),
                         [](const auto& info) {
                           return corvane::testing::NameFromText(
                               corvane::testing::TextOf(info.param.first));
                         });

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
