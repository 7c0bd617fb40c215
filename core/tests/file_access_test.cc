#include "corvane_platform/core/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvane/test_root.h"

namespace norrel_modem::corvane_platform_core {
namespace {

constexpr unsigned kReadWrite = kFileRead | kFileWrite;

FileAccess SmallTable() {
  std::vector<FileAccessRow> rows = FileAccess::PlatformRows();
  rows.push_back({"/vendor/firmware/shared/", kReadWrite, FileCaller::kFileOperation});
  rows.push_back({"/data/vendor/radio/locked", kFileRead, std::nullopt});
  return FileAccess(std::move(rows), {{"/data/vendor/radio/own_pid", kNoFileRights},
                                      {"/data/vendor/radio/own.conf", kFileRead},
                                      {"/dev/own_store", kNoFileRights}});
}

// By name: the narrowest row that holds for the caller wins, own files over every row, and other
// spellings of a name are the same name.
TEST(FileAccessTest, TheNarrowestRowForTheCallerWinsAndOwnFilesWinOverAll) {
  const FileAccess table = SmallTable();
  struct Case {
    FileCaller caller;
    const char* path;
    unsigned rights;
  };
  const Case cases[] = {
      {FileCaller::kRemoteFileSystem, "/vendor/firmware/shared/x", kFileRead},
      {FileCaller::kFileOperation, "/vendor/firmware/shared/x", kReadWrite},
      {FileCaller::kFileOperation, "/vendor/firmware/x", kFileRead},
      {FileCaller::kRemoteFileSystem, "/data/vendor/radio/locked/deeper/x", kFileRead},
      {FileCaller::kRemoteFileSystem, "/data/vendor/radio/lockedx", kAllFileRights},
      {FileCaller::kRemoteFileSystem, "/data/vendor/radio/own_pid", kNoFileRights},
      {FileCaller::kRemoteFileSystem, "//data//vendor/./radio/own_pid/", kNoFileRights},
      {FileCaller::kRemoteFileSystem, "data/vendor/radio/own_pid", kNoFileRights},
      {FileCaller::kRemoteFileSystem, "/data/vendor/radio/own.conf", kFileRead},
      {FileCaller::kLogDump, "/dev/own_store/anything/below", kNoFileRights},
      {FileCaller::kRemoteFileSystem, "/proc/self/environ", kNoFileRights},
      {FileCaller::kRemoteFileSystem, "/mnt/vendor/modem_img/x", kAllFileRights},
      {FileCaller::kRemoteFileSystem, "/elsewhere", kFileRead},
      {FileCaller::kRemoteFileSystem, "/", kFileRead},
      {FileCaller::kRemoteFileSystem, "/data/../proc/x", kNoFileRights},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.RightsByName(c.caller, c.path), c.rights) << c.path;
  }
}

// By identity, taken at each check: another name of an own file (also of one inside an own
// folder) gets the own file's rights; an own file made anew is still recognised.
TEST(FileAccessTest, OwnFilesAreRecognisedByTheirIdentityAtEachCheck) {
  corvane::testing::TempRoot root;
  const FileAccess table = SmallTable();
  root.WriteFile("/data/vendor/radio/own_pid", "1");
  root.WriteFile("/dev/own_store/sub/prop", "v");
  root.WriteFile("/data/other", "x");
  auto rights_of = [&](const char* path) {
    struct stat st {};
    EXPECT_EQ(lstat(root.Path(path).c_str(), &st), 0) << path;
    return table.RightsByIdentity(st);
  };
  ASSERT_EQ(link(root.Path("/data/vendor/radio/own_pid").c_str(), root.Path("/data/a").c_str()), 0);
  ASSERT_EQ(link(root.Path("/dev/own_store/sub/prop").c_str(), root.Path("/data/b").c_str()), 0);
  EXPECT_EQ(rights_of("/data/a"), kNoFileRights);
  EXPECT_EQ(rights_of("/data/b"), kNoFileRights);
  EXPECT_EQ(rights_of("/data/other"), kAllFileRights);
  EXPECT_FALSE(table.AllowsFile(FileCaller::kRemoteFileSystem, kFileRead, "/data/a", [&] {
    struct stat st {};
    lstat(root.Path("/data/a").c_str(), &st);
    return st;
  }()));

  // The daemon writes its pid file anew; the old inode is no longer its file, the new one is.
  ASSERT_EQ(unlink(root.Path("/data/vendor/radio/own_pid").c_str()), 0);
  root.WriteFile("/data/vendor/radio/own_pid", "2");
  EXPECT_EQ(rights_of("/data/a"), kAllFileRights);
  ASSERT_EQ(link(root.Path("/data/vendor/radio/own_pid").c_str(), root.Path("/data/c").c_str()), 0);
  EXPECT_EQ(rights_of("/data/c"), kNoFileRights);
}

// An own file named by its host path (a trace output), below the root: refused by its device
// name and by identity.
TEST(FileAccessTest, AnOwnHostPathIsRefusedByNameAndIdentity) {
  corvane::testing::TempRoot root;
  root.WriteFile("/data/trace.out", "trace");
  const FileAccess table(FileAccess::PlatformRows(),
                         {{root.Path("/data/trace.out"), kNoFileRights, /*host_path=*/true}});
  EXPECT_EQ(table.RightsByName(FileCaller::kRemoteFileSystem, "/data/trace.out"), kNoFileRights);
  ASSERT_EQ(link(root.Path("/data/trace.out").c_str(), root.Path("/data/alias").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(lstat(root.Path("/data/alias").c_str(), &st), 0);
  EXPECT_EQ(table.RightsByIdentity(st), kNoFileRights);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
