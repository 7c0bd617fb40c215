// Which copy of a capability file is read: the vendor image's or the over-the-air update's.
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

#include <android-base/logging.h>
#include <android-base/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"
#include "corvane_testing/log_capture.h"

namespace vems::uecap_file {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;

// File name passed to ReadUecapFile in every case; each copy is written under this name in its own
// directory.
constexpr char kName[] = "uecap.binarypb";
// OTA directory used when no property is set; the trailing slash lets kName be appended directly,
// and the test also compares a property value against this string.
constexpr char kOtaDir[] = "/data/vendor/radio/ota_uecap/";

// Builds a serialized capability file from the generator's realistic plan, so the two copies in a
// case differ only in their version.
std::string FileWithVersion(uint32_t version) {
  return corvane::uecap_gen::SerializeCarrierCapa(corvane::uecap_gen::RealisticPlan(version));
}

// A copy: its bytes, or nothing when it is absent.
using Copy = std::optional<std::string>;

// One row of the copy choice: what lies on disk, what the directory property holds, which copy
// must be returned and which lines must be logged.
struct ChoiceCase {
  const char* name;
  Copy default_copy;
  Copy ota_copy;
  const char* ota_property;  // nullptr: unset
  // False leaves the default OTA directory uncreated, for the case that checks the missing
  // directory message.
  bool make_ota_dir;
  // kDefault or kOta names the copy whose bytes the read must return unchanged; kNeither expects
  // an Aborted status instead.
  enum Pick { kDefault, kOta, kNeither } pick;
  std::vector<std::string> logged;  // without "[UECAP] "
};

// Makes gtest print only the row name, not the file bytes the row holds.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// The rows encode these rules: the higher version wins, with a tie keeping the default. A missing
// copy loses, even to version 1. The property is followed only when it is an absolute path without
// "..". The five-byte and empty copies fail to read and count as missing, while the six-byte one
// is still compared. When neither copy is usable, the read is aborted.
const ChoiceCase kChoiceCases[] = {
    {"OtaNewer",
     FileWithVersion(300000000),
     FileWithVersion(300000001),
     nullptr,
     true,
     ChoiceCase::kOta,
     {"OTA binary has most recent version. Choose OTA binary"}},
    {"DefaultNewer",
     FileWithVersion(300000001),
     FileWithVersion(300000000),
     nullptr,
     true,
     ChoiceCase::kDefault,
     {"Default binary has most recent version. Choose default binary"}},
    {"TieKeepsDefault",
     FileWithVersion(300000000),
     FileWithVersion(300000000),
     nullptr,
     true,
     ChoiceCase::kDefault,
     {"Default binary has most recent version. Choose default binary"}},
    // Version 5 read from the varint at the second byte, compared unsigned with 4 and 6.
    {"SixByteHeaderVersion5BeatsFour",
     std::string("\x08\x05\x10\x01\x1a\x00", 6),
     FileWithVersion(4),
     nullptr,
     true,
     ChoiceCase::kDefault,
     {}},
    {"SixByteHeaderVersion5LosesToSix",
     std::string("\x08\x05\x10\x01\x1a\x00", 6),
     FileWithVersion(6),
     nullptr,
     true,
     ChoiceCase::kOta,
     {}},
    {"VersionAbove31BitsComparesUnsigned",
     FileWithVersion(0x7fffffff),
     FileWithVersion(0x80000000u),
     nullptr,
     true,
     ChoiceCase::kOta,
     {}},
    {"OnlyOtaWhateverItsVersion",
     std::nullopt,
     FileWithVersion(1),
     nullptr,
     true,
     ChoiceCase::kOta,
     {"Default binary is not found. Choose OTA binary"}},
    {"OnlyDefault",
     FileWithVersion(1),
     std::nullopt,
     nullptr,
     true,
     ChoiceCase::kDefault,
     {"OTA binary is not found. Choose default binary"}},
    {"OtaPropertyNamesAMissingDirectory",
     FileWithVersion(1),
     FileWithVersion(9),
     "/data/vendor/radio/nowhere/",
     true,
     ChoiceCase::kDefault,
     {"Directory /data/vendor/radio/nowhere/ doesn't exist or no permission is given",
      "OTA binary is not found. Choose default binary"}},
    {"OtaPropertyNamesAnotherDirectory",
     FileWithVersion(1),
     FileWithVersion(9),
     "/data/vendor/radio/ota_uecap/",
     true,
     ChoiceCase::kOta,
     {}},
    // The modem can set the property: only an absolute directory without ".." is taken.
    {"OtaPropertyWithParentCountsAsMissing",
     FileWithVersion(1),
     FileWithVersion(9),
     "/data/vendor/radio/ota_uecap/../other_ota/",
     true,
     ChoiceCase::kDefault,
     {"OTA binary is not found. Choose default binary"}},
    {"RelativeOtaPropertyCountsAsMissing",
     FileWithVersion(1),
     FileWithVersion(9),
     "data/vendor/radio/other_ota/",
     true,
     ChoiceCase::kDefault,
     {"OTA binary is not found. Choose default binary"}},
    {"NoOtaDirectoryAtAll",
     FileWithVersion(1),
     std::nullopt,
     nullptr,
     false,
     ChoiceCase::kDefault,
     {"Directory /data/vendor/radio/ota_uecap/ doesn't exist or no permission is given"}},
    // Five bytes, though the varint ends at the second one: too short all the same.
    {"ShortOtaCountsAsMissing",
     FileWithVersion(1),
     std::string("\x08\x7f\x10\x01\x18", 5),
     nullptr,
     true,
     ChoiceCase::kDefault,
     {"Cannot read a file /data/vendor/radio/ota_uecap/uecap.binarypb"}},
    {"ShortDefaultWithAFiveByteVarint",
     std::string("\x08\xff\xff\xff\xff", 5),
     FileWithVersion(0),
     nullptr,
     true,
     ChoiceCase::kOta,
     {"Cannot read a file /vendor/firmware/uecapconfig/uecap.binarypb"}},
    {"Neither",
     std::nullopt,
     std::nullopt,
     nullptr,
     true,
     ChoiceCase::kNeither,
     {"Cannot open a file /vendor/firmware/uecapconfig/uecap.binarypb",
      "Cannot open a file /data/vendor/radio/ota_uecap/uecap.binarypb", "Failed to get both files.",
      "Failed to get the uecap file path."}},
    {"BothShort",
     std::string("\x08\x01"),
     std::string(""),
     nullptr,
     true,
     ChoiceCase::kNeither,
     {"Failed to get both files."}},
};

// Each test gets its own root for the directories and files a row sets up, and a log capture
// checked after the read.
class CopyChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  corvane::testing::TempRoot root_;
  LogCapture log_;
};

TEST_P(CopyChoiceTest, ReadsTheChosenCopyWhole) {
  const ChoiceCase& c = GetParam();
  // The default directory always exists, so only the presence of the default file varies between
  // rows.
  root_.MakeDirs(kDefaultUecapDirectory);
  if (c.make_ota_dir) root_.MakeDirs(kOtaDir);
  std::string ota_dir = kOtaDir;
  // With a property set, the OTA copy goes to other_ota rather than kOtaDir. The property value
  // "kOtaDir" is swapped for other_ota, so picking the OTA copy proves the property was followed.
  // Other values are set verbatim: the ".." and relative rows would both reach other_ota if
  // resolved, so a default pick shows they were refused.
  if (c.ota_property != nullptr) {
    ota_dir = "/data/vendor/radio/other_ota/";
    root_.MakeDirs(ota_dir);
    ASSERT_TRUE(android::base::SetProperty(
        kOtaUecapDirectoryProperty,
        std::string(c.ota_property) == kOtaDir ? ota_dir : c.ota_property));
  }
  if (c.default_copy) root_.WriteFile(std::string(kDefaultUecapDirectory) + kName, *c.default_copy);
  if (c.ota_copy) root_.WriteFile(ota_dir + kName, *c.ota_copy);

  // The name is the same for both directories; the helper decides which directory's copy is read.
  const pw::Result<std::vector<char>> read = ReadUecapFile(kName);
  // Each expected line only has to appear within some captured message, at any level.
  for (const std::string& line : c.logged) {
    EXPECT_TRUE(log_.AnyContains("[UECAP] " + line)) << line;
  }
  // Whatever the reason neither copy was usable, the result is Aborted and the final error line is
  // logged.
  if (c.pick == ChoiceCase::kNeither) {
    EXPECT_EQ(read.status(), pw::Status::Aborted());
    EXPECT_TRUE(log_.Has(android::base::ERROR, "[UECAP] Failed to get the uecap file path."));
    return;
  }
  ASSERT_TRUE(read.ok()) << read.status().str();
  // The whole chosen copy must come back byte for byte, so a partial read would fail here.
  const std::string& expected = c.pick == ChoiceCase::kOta ? *c.ota_copy : *c.default_copy;
  EXPECT_EQ(std::string(read->begin(), read->end()), expected);
  // ota_dir is other_ota when a property was set, so the logged path shows which directory was
  // actually read.
  const std::string path =
      (c.pick == ChoiceCase::kOta ? ota_dir : std::string(kDefaultUecapDirectory)) + kName;
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Reading a file " + path));
  EXPECT_TRUE(
      log_.Has(android::base::INFO, "[UECAP] File size: " + std::to_string(expected.size())));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         corvane::testing::RowName());

// Both links choose by this rule; over the legacy link a version of 0 comes in as none.
TEST(ChooseUecapCopyTest, TheHigherVersionWinsATieKeepsTheDefaultAndAMissingCopyLoses) {
  struct Case {
    std::optional<uint32_t> default_version;
    std::optional<uint32_t> ota_version;
    UecapChoice choice;
  };
  // A missing version loses even to 0 on either side, 7 against 7 keeps the default, and
  // 0xffffffff beating 0 shows the comparison is unsigned.
  const Case cases[] = {
      {std::nullopt, std::nullopt, UecapChoice::kNone},
      {0, std::nullopt, UecapChoice::kDefault},
      {std::nullopt, 0, UecapChoice::kOta},
      {7, 7, UecapChoice::kDefault},
      {7, 8, UecapChoice::kOta},
      {8, 7, UecapChoice::kDefault},
      {0xffffffff, 0, UecapChoice::kDefault},
  };
  // The cases have no names, so both versions are printed on failure.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseUecapCopy(c.default_version, c.ota_version), c.choice)
        << ::testing::PrintToString(c.default_version) << " / "
        << ::testing::PrintToString(c.ota_version);
  }
}

// Real files named "a" sit in both directories and under a "sub" directory, so a name that walked
// into another path would find a readable file.
class UecapNameTest : public ::testing::Test {
 protected:
  UecapNameTest() {
    root_.WriteFile(std::string(kDefaultUecapDirectory) + "a", FileWithVersion(1));
    root_.WriteFile(std::string(kDefaultUecapDirectory) + "sub/a", FileWithVersion(1));
    root_.WriteFile(std::string(kOtaDir) + "a", FileWithVersion(1));
  }
  corvane::testing::TempRoot root_;
  LogCapture log_;
};

// "sub/a" exists, and "../uecapconfig/a" would land on the default "a" if resolved, yet both are
// aborted. The log shows the joined default path was reported as unopenable.
TEST_F(UecapNameTest, ANameWithASlashNamesNoCopy) {
  EXPECT_EQ(ReadUecapFile("sub/a").status(), pw::Status::Aborted());
  EXPECT_EQ(ReadUecapFile("../uecapconfig/a").status(), pw::Status::Aborted());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "[UECAP] Cannot open a file /vendor/firmware/uecapconfig/sub/a"));
}

// Cut at the NUL, the name would be "a", which exists in both directories; the abort shows the
// whole name is used, and the log escapes the NUL as \x00.
TEST_F(UecapNameTest, ANameWithANulNamesNoCopy) {
  const std::string name("a\0.bin", 6);
  EXPECT_EQ(ReadUecapFile(name).status(), pw::Status::Aborted());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "[UECAP] Cannot open a file /vendor/firmware/uecapconfig/a\\x00.bin"));
}

// "dir" is a directory in both places, and the empty name points at the directories themselves;
// neither counts as a copy.
TEST_F(UecapNameTest, ADirectoryOrAFifoIsNoCopy) {
  root_.MakeDirs(std::string(kDefaultUecapDirectory) + "dir");
  root_.MakeDirs(std::string(kOtaDir) + "dir");
  EXPECT_EQ(ReadUecapFile("dir").status(), pw::Status::Aborted());
  EXPECT_EQ(ReadUecapFile("").status(), pw::Status::Aborted());
  // A FIFO with no writer would hold the reader for ever.
  ASSERT_EQ(mkfifo(root_.Path(std::string(kDefaultUecapDirectory) + "fifo").c_str(), 0600), 0);
  // The FIFO exists only in the default directory, and the OTA directory has no such name, so both
  // copies fail and the read aborts; the FIFO is reported as unreadable rather than unopenable.
  EXPECT_EQ(ReadUecapFile("fifo").status(), pw::Status::Aborted());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "[UECAP] Cannot read a file /vendor/firmware/uecapconfig/fifo"));
}

}  // namespace
}  // namespace vems::uecap_file
