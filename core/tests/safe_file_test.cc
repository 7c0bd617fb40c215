#include "corvane_platform/core/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "android-base/file.h"
#include "corvane/test_root.h"

namespace norrel_modem::corvane_platform_core {
namespace {

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDirs("/data/vendor/radio");
    root_.WriteFile("/victim", "precious");
    ASSERT_EQ(chmod(Path("/victim").c_str(), 0600), 0);
  }
  std::string Path(const char* device_path) const { return root_.Path(device_path); }
  mode_t Mode(const char* device_path) const {
    struct stat st {};
    EXPECT_EQ(lstat(Path(device_path).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  void PlantLink(const char* device_path) const {
    ASSERT_EQ(symlink(Path("/victim").c_str(), Path(device_path).c_str()), 0);
  }
  corvane::testing::TempRoot root_;
};

using Writer = bool (*)(const std::string&, std::string_view, mode_t);

TEST_F(SafeFileTest, EveryWriterRefusesALinkAndLeavesItsTargetAlone) {
  for (Writer write : {&WriteFileNoFollow, &AppendFileNoFollow}) {
    PlantLink("/data/vendor/radio/f");
    errno = 0;
    EXPECT_FALSE(write(Path("/data/vendor/radio/f"), "forged", 0664));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(root_.ReadFile("/victim"), "precious");
    EXPECT_EQ(Mode("/victim"), 0600u);
    ASSERT_EQ(unlink(Path("/data/vendor/radio/f").c_str()), 0);
  }
}

TEST_F(SafeFileTest, ModeIsSetOnTheFileWhateverTheUmask) {
  const mode_t old = umask(0077);
  EXPECT_TRUE(WriteFileNoFollow(Path("/data/vendor/radio/f"), "one", 0664));
  umask(old);
  EXPECT_EQ(Mode("/data/vendor/radio/f"), 0664u);
  EXPECT_TRUE(AppendFileNoFollow(Path("/data/vendor/radio/f"), "two", 0660));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), "onetwo");
  EXPECT_EQ(Mode("/data/vendor/radio/f"), 0660u);
  EXPECT_TRUE(WriteFileNoFollow(Path("/data/vendor/radio/f"), "3", 0664));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), "3");
}

TEST_F(SafeFileTest, AFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(Path("/data/vendor/radio/fifo").c_str(), 0600), 0);
  errno = 0;
  EXPECT_FALSE(WriteFileNoFollow(Path("/data/vendor/radio/fifo"), "x", 0600));
  EXPECT_NE(errno, 0);
}

TEST_F(SafeFileTest, ReplaceKeepsTheOldFileWhenItCannotFinish) {
  root_.WriteFile("/data/vendor/radio/f", "old");
  EXPECT_TRUE(ReplaceFileNoFollow(Path("/data/vendor/radio/f"), "new", 0640));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), "new");
  EXPECT_EQ(Mode("/data/vendor/radio/f"), 0640u);
  // A target that is a directory cannot be renamed over: the temporary file is cleaned up.
  root_.MakeDirs("/data/vendor/radio/d/x");
  EXPECT_FALSE(ReplaceFileNoFollow(Path("/data/vendor/radio/d"), "new", 0640));
  EXPECT_EQ(access(Path("/data/vendor/radio/d/x").c_str(), F_OK), 0);
}

TEST_F(SafeFileTest, SizeIsTheFileItselfNeverALinkTarget) {
  root_.WriteFile("/data/vendor/radio/f", std::string(10, 'x'));
  PlantLink("/data/vendor/radio/l");
  EXPECT_EQ(RegularFileSize(Path("/data/vendor/radio/f")), 10);
  EXPECT_EQ(RegularFileSize(Path("/data/vendor/radio/l")), std::nullopt);
  EXPECT_EQ(RegularFileSize(Path("/data/vendor/radio/missing")), std::nullopt);
}

TEST_F(SafeFileTest, OpenAtRefusesALinkInItsDirectory) {
  PlantLink("/data/vendor/radio/l");
  android::base::unique_fd dir(open(Path("/data/vendor/radio").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir.ok());
  errno = 0;
  EXPECT_FALSE(OpenFileForWriteAt(dir.get(), "l", O_WRONLY | O_CREAT | O_TRUNC, 0640).ok());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
  android::base::unique_fd fd = OpenFileForWriteAt(dir.get(), "new", O_WRONLY | O_CREAT, 0640);
  EXPECT_TRUE(fd.ok());
  EXPECT_EQ(Mode("/data/vendor/radio/new"), 0640u);
}

TEST_F(SafeFileTest, ModeUnderUmaskFollowsTheProcessUmask) {
  const mode_t old = umask(0027);
  EXPECT_EQ(ModeUnderUmask(0666), 0640u);
  umask(old);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
