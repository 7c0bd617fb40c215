/*
 * Tests that RootPath puts a device path below the folder named by CORVANE_ROOT: unset, empty and
 * "/" leave the path unchanged, extra trailing slashes on the root are collapsed, and a relative
 * path still gets a separating slash. Tests also that TempRoot sets that variable for its
 * lifetime, reads back files written below it, and on leaving scope unsets the variable and
 * removes its folder. Each parameterised case sets or clears the variable before the call and
 * unsets it after, so no case passes its root on to the next test.
 */
#include "corvane/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "corvane/test_names.h"
#include "corvane/test_root.h"

namespace {

struct Case {
  const char* root;  // nullptr: unset
  const char* device_path;
  const char* expected;
};

class RootPathTest : public ::testing::TestWithParam<Case> {};

TEST_P(RootPathTest, Maps) {
  const Case& c = GetParam();
  // Unset and empty are different to getenv, so both are covered, and both must give the device
  // path unchanged.
  if (c.root == nullptr) {
    unsetenv("CORVANE_ROOT");
  } else {
    setenv("CORVANE_ROOT", c.root, 1);
  }
  EXPECT_EQ(corvane::RootPath(c.device_path), c.expected);
  // Cleared even after a passing case, so TempRootTest and later cases start with no root.
  unsetenv("CORVANE_ROOT");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootPathTest,
    ::testing::Values(Case{nullptr, "/dev/oem_ipc1", "/dev/oem_ipc1"},
                      Case{"", "/dev/oem_ipc1", "/dev/oem_ipc1"},
                      Case{"/", "/dev/oem_ipc1", "/dev/oem_ipc1"},
                      Case{"/tmp/r", "/dev/oem_ipc1", "/tmp/r/dev/oem_ipc1"},
                      Case{"/tmp/r/", "/data/vendor/radio/x", "/tmp/r/data/vendor/radio/x"},
                      Case{"/tmp/r//", "/sys/a", "/tmp/r/sys/a"},
                      Case{"/tmp/r", "relative", "/tmp/r/relative"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Roots that differ in their slashes only: numbered.
      return corvane::testing::NumberedName(
          info.index, corvane::testing::TextOf(info.param.root) + " " + info.param.device_path);
    });

TEST(TempRootTest, SetsAndRestoresEnvironment) {
  unsetenv("CORVANE_ROOT");
  std::string dir;
  {
    corvane::testing::TempRoot root;
    // Copied out of the scope so that, once the TempRoot is gone, the test can check that its
    // folder no longer exists.
    dir = root.dir();
    EXPECT_EQ(corvane::RootDir(), dir);
    root.WriteFile("/data/a/b.txt", "hello");
    EXPECT_EQ(root.ReadFile("/data/a/b.txt"), "hello");
  }
  // The variable was unset before the scope, so restoring it means unsetting it, not leaving it at
  // `dir`.
  EXPECT_EQ(std::getenv("CORVANE_ROOT"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
