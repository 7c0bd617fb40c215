/*
 * Tests the android-base helpers for whole-file reading and writing, file descriptor ownership,
 * file removal, path splitting, string utilities, formatted printing and integer parsing. Each
 * FileTest case works in its own TempRoot, and Path turns a bare name into a path inside it.
 * Table-driven cases run in a loop under SCOPED_TRACE, so a failure names the case.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "android-base/file.h"
#include "android-base/parseint.h"
#include "android-base/stringprintf.h"
#include "android-base/strings.h"
#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using android::base::ReadFileToString;
using android::base::WriteStringToFile;
using ::testing::ElementsAre;

class FileTest : public ::testing::Test {
 protected:
  // Prefixes "/" and lets root_ resolve it, so "f" names a file inside the test's root and never
  // the real filesystem.
  std::string Path(const std::string& name) const { return root_.Path("/" + name); }
  corvane::testing::TempRoot root_;
};

TEST_F(FileTest, WriteThenReadWholeFile) {
  // 18 bytes: the 17 written characters plus the literal's terminating NUL. The data therefore has
  // a NUL in the middle and at the end and a 0xff byte, and only the length-taking constructor
  // keeps them all.
  std::string content("line one\n\0binary\xff", 18);
  ASSERT_TRUE(WriteStringToFile(content, Path("f")));
  std::string read;
  ASSERT_TRUE(ReadFileToString(Path("f"), &read));
  EXPECT_EQ(read, content);
  // Rewriting truncates.
  ASSERT_TRUE(WriteStringToFile("x", Path("f")));
  ASSERT_TRUE(ReadFileToString(Path("f"), &read));
  EXPECT_EQ(read, "x");
  // A large file is read whole.
  std::string big(300000, 'q');
  ASSERT_TRUE(WriteStringToFile(big, Path("big")));
  ASSERT_TRUE(ReadFileToString(Path("big"), &read));
  EXPECT_EQ(read, big);
}

TEST_F(FileTest, MissingFileFailsAndClearsOutput) {
  std::string read = "stale";
  EXPECT_FALSE(ReadFileToString(Path("missing"), &read));
  EXPECT_EQ(read, "");
  // The parent directories do not exist, so the write is expected to fail rather than create them.
  EXPECT_FALSE(WriteStringToFile("x", Path("no/such/dir/f")));
}

TEST_F(FileTest, SymbolicLinksFollowedOnlyWhenAsked) {
  ASSERT_TRUE(WriteStringToFile("target", Path("target")));
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  struct Case {
    const char* name;
    bool follow;
    bool ok;
  };
  // "refused" passes follow=false and expects both the read and the write through the link to
  // fail, with the output left empty. "followed" passes true and expects both to succeed, so "new"
  // reaches the target.
  for (const Case& c : {Case{"refused", false, false}, Case{"followed", true, true}}) {
    SCOPED_TRACE(c.name);
    std::string read;
    EXPECT_EQ(ReadFileToString(Path("link"), &read, c.follow), c.ok);
    EXPECT_EQ(read, c.ok ? "target" : "");
    EXPECT_EQ(WriteStringToFile("new", Path("link"), c.follow), c.ok);
  }
  std::string read;
  ASSERT_TRUE(ReadFileToString(Path("target"), &read));
  EXPECT_EQ(read, "new") << "only the followed write reached the target";
  // The form taking mode, owner and group is given no follow flag and is expected to refuse the
  // link as well.
  EXPECT_FALSE(WriteStringToFile("x", Path("link"), 0600, getuid(), getgid()));
}

TEST_F(FileTest, ModeIsSetRegardlessOfUmask) {
  // The umask is process-wide, so it is restored right after the write, before any assertion can
  // end the test early. Under umask 077 a plain create would lose the group and other bits, so
  // seeing 0664 shows that the mode is set explicitly.
  mode_t old = umask(077);
  ASSERT_TRUE(WriteStringToFile("m", Path("moded"), 0664, getuid(), getgid()));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(Path("moded").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(FileTest, ReadFullyStopsAtEndOfFile) {
  ASSERT_TRUE(WriteStringToFile("abcdef", Path("f")));
  android::base::unique_fd fd(open(Path("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.ok());
  char buf[8] = {};
  EXPECT_TRUE(android::base::ReadFully(fd, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // errno is preset so the test can see ReadFully clear it. After 4 of the 6 bytes are read, only
  // 2 remain, so asking for 4 more fails at end of file.
  errno = EINVAL;
  EXPECT_FALSE(android::base::ReadFully(fd, buf, 4));
  EXPECT_EQ(errno, 0) << "end of file, not an error";
}

TEST_F(FileTest, UniqueFdOwnership) {
  int raw = open(Path(".").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    android::base::unique_fd a(raw);
    android::base::unique_fd b(std::move(a));
    // Moving leaves a empty, so only b closes raw when the scope ends and raw is closed exactly
    // once.
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(static_cast<int>(b), raw);
  }
  // F_GETFD on a closed descriptor returns -1.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1) << "closed when the owner went away";

  android::base::unique_fd r;
  android::base::unique_fd w;
  ASSERT_TRUE(android::base::Pipe(&r, &w));
  // release gives up ownership without closing, so the descriptor stays open until reset hands it
  // back to w, which closes it at the end of the test.
  int released = w.release();
  EXPECT_FALSE(w.ok());
  EXPECT_NE(fcntl(released, F_GETFD), -1);
  w.reset(released);
  // errno is set before the close so the test can see that closing leaves it unchanged.
  errno = EIO;
  r.reset();
  EXPECT_EQ(errno, EIO) << "closing keeps errno";
}

TEST_F(FileTest, RemoveFileIfExists) {
  ASSERT_TRUE(WriteStringToFile("x", Path("f")));
  EXPECT_TRUE(android::base::RemoveFileIfExists(Path("f")));
  // A second call on a file that is now missing still succeeds. A directory is not removed, and
  // the failure is described in err.
  EXPECT_TRUE(android::base::RemoveFileIfExists(Path("f")));
  root_.MakeDirs("/d");
  std::string err;
  EXPECT_FALSE(android::base::RemoveFileIfExists(Path("d"), &err));
  EXPECT_FALSE(err.empty());
}

TEST(PathTest, BasenameAndDirname) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  };
  // A trailing slash is ignored ("/a/b/" splits like "/a/b"), a doubled slash is collapsed in the
  // dirname, and an empty path gives "." for both parts.
  const Case cases[] = {
      {"/a/b/c.log", "c.log", "/a/b"},
      {"/a/b/", "b", "/a"},
      {"c", "c", "."},
      {"/c", "c", "/"},
      {"/", "/", "/"},
      {"a//b", "b", "a"},
      {"", ".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(android::base::Basename(c.path), c.base);
    EXPECT_EQ(android::base::Dirname(c.path), c.dir);
  }
}

TEST(StringsTest, Split) {
  using android::base::Split;
  EXPECT_THAT(Split("a,b,c", ","), ElementsAre("a", "b", "c"));
  // Empty fields are kept: ",," yields an empty middle field, and "," yields two empty fields.
  EXPECT_THAT(Split("a,,b", ","), ElementsAre("a", "", "b"));
  EXPECT_THAT(Split("", ","), ElementsAre(""));
  EXPECT_THAT(Split(",", ","), ElementsAre("", ""));
  // Every character of the delimiter string splits on its own, so '|', '\r' and '\n' each separate
  // fields.
  EXPECT_THAT(Split("a|b\rc\nd", "|\r\n"), ElementsAre("a", "b", "c", "d"));
}

TEST(StringsTest, TrimAndAffixes) {
  EXPECT_EQ(android::base::Trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(android::base::Trim(" \n "), "");
  EXPECT_TRUE(android::base::StartsWith("vendor.x", "vendor."));
  EXPECT_FALSE(android::base::StartsWith("vendo", "vendor."));
  EXPECT_TRUE(android::base::StartsWith("x", 'x'));
  EXPECT_FALSE(android::base::StartsWith("", 'x'));
  EXPECT_TRUE(android::base::EndsWith("lib.so", ".so"));
  EXPECT_FALSE(android::base::EndsWith("so", ".so"));
  EXPECT_TRUE(android::base::EndsWithIgnoreCase("LIB.SO", ".so"));
  EXPECT_TRUE(android::base::EqualsIgnoreCase("Ab", "aB"));
  std::string_view v = "prefix-body-suffix";
  EXPECT_TRUE(android::base::ConsumePrefix(&v, "prefix-"));
  EXPECT_TRUE(android::base::ConsumeSuffix(&v, "-suffix"));
  // A failed ConsumePrefix leaves v unchanged, so it still holds "body" after both affixes have
  // been removed.
  EXPECT_FALSE(android::base::ConsumePrefix(&v, "x"));
  EXPECT_EQ(v, "body");
  EXPECT_EQ(android::base::Join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(android::base::Join(std::vector<int>{}, ','), "");
  EXPECT_EQ(android::base::StringReplace("aXbXc", "X", "--", true), "a--b--c");
  // With the last argument false, only the first "X" is replaced.
  EXPECT_EQ(android::base::StringReplace("aXbXc", "X", "", false), "abXc");
}

TEST(StringsTest, StringPrintfGrowsPastItsBuffer) {
  EXPECT_EQ(android::base::StringPrintf("%d-%s", 5, "x"), "5-x");
  std::string big(1000, 'z');
  // The result is 1002 characters: the two brackets around 1000 'z's.
  EXPECT_EQ(android::base::StringPrintf("<%s>", big.c_str()), "<" + big + ">");
  std::string s = "a";
  android::base::StringAppendF(&s, "%03d", 7);
  EXPECT_EQ(s, "a007");
}

TEST(ParseIntTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The target is int8_t, so 127 and -128 pass while 128 and -129 fail. Hex is accepted with or
  // without a sign, "010" is read as decimal 10, a leading space is allowed but a trailing one is
  // not.
  const Case cases[] = {
      {"0", true, 0},       {"-12", true, -12},   {" 7", true, 7},   {"0x1f", true, 31},
      {"-0x10", true, -16}, {"010", true, 10},    {"", false, 0},    {"-", false, 0},
      {"12a", false, 0},    {"1 ", false, 0},     {"128", false, 0}, {"-129", false, 0},
      {"127", true, 127},   {"-128", true, -128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to 99 so a failed parse can be shown not to write the output.
    int8_t out = 99;
    EXPECT_EQ(android::base::ParseInt(c.text, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    } else {
      EXPECT_EQ(out, 99) << "output untouched on failure";
    }
  }
  int x = 0;
  // With bounds 6 to 10, "5" falls below the minimum and fails with ERANGE.
  EXPECT_FALSE(android::base::ParseInt(std::string("5"), &x, 6, 10));
  EXPECT_EQ(errno, ERANGE);
  // A null output pointer is accepted, and INT64_MIN parses exactly.
  EXPECT_TRUE(
      android::base::ParseInt(std::string("-9223372036854775808"), static_cast<int64_t*>(nullptr)));
}

TEST(ParseUintTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  // The target is uint8_t: 256 overflows, a minus sign is refused even after a leading space, and
  // 2^64 overflows every width.
  const Case cases[] = {
      {"0", true, 0},    {"255", true, 255}, {"0xff", true, 255},
      {"256", false, 0}, {"-1", false, 0},   {" -1", false, 0},
      {"", false, 0},    {"1.5", false, 0},  {"18446744073709551616", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out = 7;
    EXPECT_EQ(android::base::ParseUint(c.text, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
  uint64_t big = 0;
  // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more fails with ERANGE.
  EXPECT_TRUE(android::base::ParseUint("18446744073709551615", &big));
  EXPECT_EQ(big, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(android::base::ParseUint("18446744073709551616", &big));
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace
