#include "corvane/file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "corvane/test_root.h"

namespace corvane {
namespace {

// The bound holds whatever size the file reports: a pipe or a kernel file reports none, a regular
// file its own, and exactly the bound is still read.
TEST(FileOpenTest, ReadToEndTakesAtMostItsBound) {
  constexpr std::size_t kBound = 100;
  struct Case {
    const char* name;
    bool regular;
    std::size_t size;
    bool read;
  };
  const Case cases[] = {
      {"pipe at the bound", false, kBound, true},
      {"pipe one past the bound", false, kBound + 1, false},
      {"file at the bound", true, kBound, true},
      {"file one past the bound", true, kBound + 1, false},
      {"empty file", true, 0, true},
  };
  testing::TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.size, 'x');
    int fd = -1;
    if (c.regular) {
      root.WriteFile("/f", text);
      fd = OpenRegularFileAt(AT_FDCWD, root.Path("/f").c_str(), O_RDONLY);
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(ends[1]);
      fd = ends[0];
    }
    ASSERT_GE(fd, 0);
    std::string content = "kept";
    errno = 0;
    EXPECT_EQ(ReadToEnd(fd, kBound, &content), c.read);
    EXPECT_EQ(content, c.read ? text : "kept");
    if (!c.read) {
      EXPECT_EQ(errno, EFBIG);
    }
    close(fd);
  }
}

// The open never blocks, yet the caller gets the blocking descriptor it asked for, and a FIFO is
// refused before O_TRUNC could reach anything.
TEST(FileOpenTest, OpenRegularFileAtRestoresBlockingAndRefusesAFifo) {
  testing::TempRoot root;
  root.WriteFile("/f", "content");
  const int fd = OpenRegularFileAt(AT_FDCWD, root.Path("/f").c_str(), O_RDWR | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(root.ReadFile("/f"), "");
  close(fd);
  ASSERT_EQ(mkfifo(root.Path("/fifo").c_str(), 0600), 0);
  errno = 0;
  EXPECT_EQ(OpenRegularFileAt(AT_FDCWD, root.Path("/fifo").c_str(), O_RDONLY | O_TRUNC), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace corvane
