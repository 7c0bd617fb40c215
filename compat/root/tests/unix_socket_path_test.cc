#include "corvane/unix_socket_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "corvane/test_root.h"

namespace {

constexpr size_t kSunPath = sizeof(sockaddr_un::sun_path);

// A folder below the test's root whose path is `length` characters long (the root when shorter).
std::string FolderOfLength(const corvane::testing::TempRoot& root, size_t length) {
  std::string dir = root.dir();
  while (dir.size() + 1 < length) {
    // Appended piece by piece: GCC 12 at -O3 takes `"/" + std::string(...)` for an overlapping
    // copy.
    const size_t name = std::min<size_t>(40, length - dir.size() - 1);
    dir += '/';
    dir.append(name, 'd');
  }
  std::filesystem::create_directories(dir);
  return dir;
}

struct Case {
  const char* name;
  size_t folder_length;  // 0: the root itself
  size_t name_length;
};

class UnixSocketPathTest : public ::testing::TestWithParam<Case> {
 protected:
  corvane::testing::TempRoot root_;
};

// Bound, connected, its mode set and unlinked at the whole path, whatever its length: nothing is
// created at a cut name.
TEST_P(UnixSocketPathTest, ServesTheWholePath) {
  const std::string dir = FolderOfLength(root_, GetParam().folder_length);
  const std::string path = dir + "/" + std::string(GetParam().name_length, 's');
  const corvane::UnixSocketPath server_path(path);
  ASSERT_TRUE(server_path.ok()) << strerror(server_path.error());
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(server_path.Bind(server), 0) << strerror(errno);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(server_path.Chmod(0660), 0);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);

  const corvane::UnixSocketPath client_path(path);
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(client_path.Connect(client), 0) << strerror(errno);
  const int accepted = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0);
  EXPECT_EQ(write(client, "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(accepted, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  struct stat through {};
  EXPECT_EQ(client_path.Lstat(&through), 0);
  EXPECT_EQ(through.st_ino, st.st_ino);
  EXPECT_EQ(client_path.Unlink(), 0);
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  close(accepted);
  close(client);
  close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, UnixSocketPathTest,
    ::testing::Values(Case{"Short", 0, 8}, Case{"LongestThatFits", kSunPath - 10, 8},
                      Case{"AsLongAsSunPath", kSunPath - 9, 8}, Case{"FolderPastSunPath", 200, 8},
                      Case{"FolderOfFourKilobytes", 4000, 60}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

struct ErrorCase {
  const char* name;
  size_t folder_length;  // of the existing folder the path starts in
  const char* rest;
  int error;
};

class UnixSocketPathErrorTest : public ::testing::TestWithParam<ErrorCase> {
 protected:
  corvane::testing::TempRoot root_;
};

// A path that cannot be reached is refused with its reason, never cut or guessed.
TEST_P(UnixSocketPathErrorTest, Refuses) {
  const corvane::UnixSocketPath path(FolderOfLength(root_, GetParam().folder_length) +
                                     GetParam().rest);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  errno = 0;
  EXPECT_EQ(path.Bind(fd), -1);
  EXPECT_EQ(errno, GetParam().error);
  errno = 0;
  EXPECT_EQ(path.Connect(fd), -1);
  EXPECT_EQ(errno, GetParam().error);
  close(fd);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.dir()),
                          std::filesystem::directory_iterator()),
            GetParam().folder_length == 0 ? 0 : 1);  // nothing but the folder made above
}

const std::string kLongName = "/" + std::string(kSunPath, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, UnixSocketPathErrorTest,
    ::testing::Values(ErrorCase{"MissingFolder", 0, "/missing/socket", ENOENT},
                      ErrorCase{"MissingFolderPastSunPath", 200, "/missing/socket", ENOENT},
                      ErrorCase{"NoName", 0, "/", EINVAL},
                      ErrorCase{"NameLongerThanSunPath", 0, kLongName.c_str(), ENAMETOOLONG}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
