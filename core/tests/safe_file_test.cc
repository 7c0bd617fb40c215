#include "corvane_platform/core/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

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
  std::string Path(std::string_view device_path) const { return root_.Path(device_path); }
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

// The daemon's own files, named by their device path: a directory link below the root, a final
// link and a FIFO are refused by every open, at once, and nothing outside changes.
TEST_F(SafeFileTest, TheDaemonsOwnFilesFollowNoLinkAndNeverBlock) {
  root_.MakeDirs("/outside");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool directory_refused;
  };
  const std::string radio = Path("/data/vendor/radio");
  const Case cases[] = {
      {"final link", [&] { PlantLink("/data/vendor/radio/own"); }, false},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(Path("/data/vendor/radio/own").c_str(), 0666), 0); }, false},
      {"directory link",
       [&] {
         std::filesystem::remove_all(radio);
         ASSERT_EQ(symlink(Path("/outside").c_str(), radio.c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const FileInDirectory at = OpenDirectoryOf("/data/vendor/radio/own");
    EXPECT_EQ(at.ok(), !c.directory_refused);
    EXPECT_EQ(at.name, "own");
    if (at.ok()) {
      for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT, O_WRONLY | O_CREAT}) {
        EXPECT_FALSE(FileBelow::Open(at.dir.get(), at.name, flags, 0666).ok());
      }
      std::string content;
      EXPECT_FALSE(ReadFileBelow(at.dir.get(), at.name, kConfigFileBound, &content));
      EXPECT_EQ(ReplaceFileBelow(at.dir.get(), at.name, "forged", {.only_regular = true}),
                ReplaceOutcome::kNotOpened);
    }
    EXPECT_EQ(root_.ReadFile("/victim"), "precious");
    EXPECT_EQ(Mode("/victim"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/outside")), {}), 0);
    std::filesystem::remove_all(radio);
    root_.MakeDirs("/data/vendor/radio");
  }
  // A path without a leading '/' is below the root all the same.
  const FileInDirectory relative = OpenDirectoryOf("data/vendor/radio/own");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(ReplaceFileBelow(relative.dir.get(), relative.name, "mine", {.mode = 0640}),
            ReplaceOutcome::kReplaced);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/own"), "mine");
}

// An append that fails part way (a file-size limit plays the full disk) leaves the file as it was,
// so a retry adds its bytes once.
TEST_F(SafeFileTest, AFailedAppendIsTakenBack) {
  root_.WriteFile("/data/vendor/radio/f", std::string(1000, 'o'));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own: the limits and the identity stay there.
  auto child = [&] {
    if (!corvane::testing::LimitFileSize(1024)) std::_Exit(2);
    const FileInDirectory at = OpenDirectoryOf("/data/vendor/radio/f");
    FileBelow file = FileBelow::Open(at.dir.get(), at.name, O_WRONLY | O_APPEND, 0644);
    const std::string crossing(100, 'n');
    errno = 0;
    const bool failed = !AppendWhole(file.get(), crossing.data(), crossing.size());
    const bool efbig = errno == EFBIG;
    struct stat st {};
    fstat(file.get(), &st);
    const bool as_before = st.st_size == 1000;
    const bool fits = AppendWhole(file.get(), "tail", 4);
    fstat(file.get(), &st);
    std::_Exit(failed && efbig && as_before && fits && st.st_size == 1004 ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A writer that stops part way (a full disk) once `stop_fd` has had its first write, after
// `between` has run: the other writer of the tests, adding bytes between this append's bytes and
// its length check.
struct StoppingWrite {
  static ssize_t Write(int fd, const void* data, size_t size) {
    if (fd != stop_fd) return write(fd, data, size);
    if (calls++ == 0) return write(fd, data, size / 2);
    if (between) between();
    errno = ENOSPC;
    return -1;
  }
  static inline int stop_fd = -1;
  static inline int calls = 0;
  static inline std::function<void()> between;
};

class AppendTest : public SafeFileTest {
 protected:
  void SetUp() override {
    SafeFileTest::SetUp();
    root_.WriteFile("/data/vendor/radio/f", "before.");
    at_ = OpenDirectoryOf("/data/vendor/radio/f");
    ASSERT_TRUE(at_.ok());
    file_ = Open();
    other_ = Open();
    StoppingWrite::stop_fd = file_.get();
    StoppingWrite::calls = 0;
    SetAppendWriteForTesting(&StoppingWrite::Write);
  }
  void TearDown() override {
    SetAppendWriteForTesting(nullptr);
    StoppingWrite::between = nullptr;
  }
  FileBelow Open() const {
    return FileBelow::Open(at_.dir.get(), at_.name, O_WRONLY | O_APPEND, 0644);
  }
  FileInDirectory at_;
  FileBelow file_;
  FileBelow other_;  // the same file through a second open
};

// Bytes someone else appends after a failed append's own: the length guard must cut neither
// (it can no longer tell them apart); alone, the append is taken back whole.
TEST_F(AppendTest, TheLengthGuardNeverCutsAnotherWritersBytes) {
  struct Case {
    const char* what;
    const char* other_bytes;  // nullptr: no other writer
    const char* after;
  };
  const Case cases[] = {
      {"alone", nullptr, "before."},
      {"another writer", "OTHER", "before.appeOTHER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_.WriteFile("/data/vendor/radio/f", "before.");
    StoppingWrite::calls = 0;
    StoppingWrite::between = [&] {
      if (c.other_bytes != nullptr) {
        ASSERT_TRUE(android::base::WriteStringToFd(c.other_bytes, other_.get()));
      }
    };
    errno = 0;
    EXPECT_FALSE(AppendWhole(file_.get(), "appended", 8));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), c.after);
  }
}

// The daemon's own appends to one file take turns: a second append (another descriptor of the
// same file) waits while the first is between its bytes and its length check, so the first can
// still take its bytes back.
TEST_F(AppendTest, TheDaemonsAppendsToOneFileTakeTurns) {
  std::atomic<bool> second_done{false};
  bool second_written = false;
  std::thread second;
  StoppingWrite::between = [&] {
    second = std::thread([&] {
      second_written = AppendWhole(other_.get(), "second", 6);
      second_done = true;
    });
    // The second append waits for its turn (or, were there no turns, is soon done).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AppendsToFileForTesting(file_.get()) < 2 && !second_done &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_FALSE(second_done);
    EXPECT_EQ(AppendsToFileForTesting(file_.get()), 2);
  };
  EXPECT_FALSE(AppendWhole(file_.get(), "first", 5));
  second.join();
  EXPECT_TRUE(second_written);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), "before.second");
  EXPECT_EQ(AppendsToFileForTesting(file_.get()), 0);
}

// The names the daemon once gave its temporaries ("<leaf>.tmp.<pid>.<counter>"), all planted
// ahead as the modem could plant them: the write goes through and every planted file stays.
TEST_F(SafeFileTest, PlantedTemporaryNamesNeverBlockAWholeFileWrite) {
  const std::string planted = "/data/vendor/radio/capture.tmp." + std::to_string(getpid()) + ".";
  constexpr int kPlanted = 256;
  for (int n = 0; n < kPlanted; ++n) root_.WriteFile(planted + std::to_string(n), "planted");
  const FileInDirectory at = OpenDirectoryOf("/data/vendor/radio/capture");
  ASSERT_TRUE(at.ok());
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::string content = "capture " + std::to_string(i);
    ASSERT_EQ(ReplaceFileBelow(at.dir.get(), at.name, content, {.mode = 0644}),
              ReplaceOutcome::kReplaced);
    EXPECT_EQ(root_.ReadFile("/data/vendor/radio/capture"), content);
  }
  for (int n = 0; n < kPlanted; ++n)
    EXPECT_EQ(root_.ReadFile(planted + std::to_string(n)), "planted");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/data/vendor/radio")), {}),
            kPlanted + 1);
}

// Whatever already has the temporary's name (planted at the suffix the test fixes) is passed
// over: never followed, never removed, whether the write then succeeds or fails.
TEST_F(SafeFileTest, ATakenTemporaryNameIsNeitherFollowedNorRemoved) {
  const std::string taken = "/data/vendor/radio/t.tmp.taken";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<bool()> stayed;
  };
  const Case cases[] = {
      {"link", [&] { PlantLink(taken.c_str()); },
       [&] { return std::filesystem::is_symlink(Path(taken)); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(Path(taken).c_str(), 0666), 0); },
       [&] { return std::filesystem::is_fifo(Path(taken)); }},
      {"directory", [&] { root_.WriteFile(taken + "/inside", "kept"); },
       [&] { return root_.ReadFile(taken + "/inside") == "kept"; }},
      {"file", [&] { root_.WriteFile(taken, "planted"); },
       [&] { return root_.ReadFile(taken) == "planted"; }},
  };
  const FileInDirectory at = OpenDirectoryOf("/data/vendor/radio/t");
  ASSERT_TRUE(at.ok());
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fails ? ", the write fails" : ""));
      root_.WriteFile("/data/vendor/radio/t", "old");
      c.plant();
      FixNextTemporarySuffixForTesting("taken");
      const ReplaceOutcome outcome = ReplaceFileBelow(at.dir.get(), at.name, {}, [&](int fd) {
        if (fails) errno = ENOSPC;
        return !fails && android::base::WriteStringToFd("new", fd);
      });
      EXPECT_EQ(outcome, fails ? ReplaceOutcome::kNotWritten : ReplaceOutcome::kReplaced);
      EXPECT_EQ(root_.ReadFile("/data/vendor/radio/t"), fails ? "old" : "new");
      EXPECT_TRUE(c.stayed());
      // The target and the planted entry, no temporary left.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/data/vendor/radio")), {}),
                2);
      std::filesystem::remove_all(Path(taken));
    }
  }
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
  EXPECT_EQ(Mode("/victim"), 0600u);
}

// The temporary's own file moved away while the write runs and something else put at its name:
// the failed write leaves what now has the name.
TEST_F(SafeFileTest, AFailedWriteRemovesOnlyTheTemporaryItMade) {
  const std::string temp = "/data/vendor/radio/t.tmp.mine";
  const FileInDirectory at = OpenDirectoryOf("/data/vendor/radio/t");
  ASSERT_TRUE(at.ok());
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "name taken over" : "name kept");
    root_.WriteFile("/data/vendor/radio/t", "old");
    FixNextTemporarySuffixForTesting("mine");
    const ReplaceOutcome outcome = ReplaceFileBelow(at.dir.get(), at.name, {}, [&](int fd) {
      EXPECT_TRUE(android::base::WriteStringToFd("partial", fd));
      if (swapped) {
        EXPECT_EQ(rename(Path(temp).c_str(), Path("/data/vendor/radio/moved").c_str()), 0);
        root_.WriteFile(temp, "planted");
      }
      errno = ENOSPC;
      return false;
    });
    EXPECT_EQ(outcome, ReplaceOutcome::kNotWritten);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(root_.ReadFile("/data/vendor/radio/t"), "old");
    if (swapped) {
      EXPECT_EQ(root_.ReadFile(temp), "planted");
    } else {
      EXPECT_EQ(access(Path(temp).c_str(), F_OK), -1);
    }
  }
}

// Where the directory refuses a new file, a whole-file write is refused as an open would be, or
// written in place when the writer asks for that.
TEST_F(SafeFileTest, AReplaceWritesInPlaceOnlyWhereNoTemporaryFileCanBeMade) {
  constexpr uid_t kNobody = 65534;
  root_.WriteFile("/data/vendor/radio/ro/f", "old");
  // Reachable for an unprivileged process; as root, the test's child becomes one.
  for (const std::string& dir :
       {root_.dir(), Path("/data"), Path("/data/vendor"), Path("/data/vendor/radio")}) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("/data/vendor/radio/ro/f").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(Path("/data/vendor/radio/ro").c_str(), 0555), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own: the limits and the identity stay there.
  auto child = [&] {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(2);
    const android::base::unique_fd dir = OpenBaseDirectory("/data/vendor/radio/ro");
    const bool refused =
        ReplaceFileBelow(dir.get(), "f", "new", {.mode = 0644, .only_regular = true}) ==
        ReplaceOutcome::kNotOpened;
    const bool new_refused =
        ReplaceFileBelow(dir.get(), "g", "new", {.mode = 0644, .in_place_fallback = true}) ==
        ReplaceOutcome::kNotOpened;
    const bool in_place =
        ReplaceFileBelow(dir.get(), "f", "new",
                         {.mode = 0666, .keep_existing = true, .in_place_fallback = true}) ==
        ReplaceOutcome::kReplaced;
    std::string content;
    ReadFileBelow(dir.get(), "f", kConfigFileBound, &content);
    std::_Exit(refused && new_refused && in_place && content == "new" ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(chmod(Path("/data/vendor/radio/ro").c_str(), 0755), 0);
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

TEST_F(SafeFileTest, OpenRegularFileTakesOnlyARegularFileAndNeverBlocks) {
  root_.WriteFile("/data/vendor/radio/f", "content");
  ASSERT_EQ(chmod(Path("/data/vendor/radio/f").c_str(), 0604), 0);
  PlantLink("/data/vendor/radio/l");
  ASSERT_EQ(mkfifo(Path("/data/vendor/radio/fifo").c_str(), 0600), 0);
  using Opener = android::base::unique_fd (*)(const std::string&, int, struct stat*);
  struct Case {
    const char* name;
    Opener open;
    const char* device_path;
    int flags;
    int error;  // 0: opens
    const char* content_after;
  };
  const Case cases[] = {
      {"reads a file", &OpenRegularFileNoFollow, "/data/vendor/radio/f", O_RDONLY, 0, "content"},
      {"truncates a file", &OpenRegularFileNoFollow, "/data/vendor/radio/f", O_WRONLY | O_TRUNC, 0,
       ""},
      {"refuses a link", &OpenRegularFileNoFollow, "/data/vendor/radio/l", O_WRONLY | O_TRUNC,
       ELOOP, nullptr},
      {"follows a link when asked", &OpenRegularFile, "/data/vendor/radio/l", O_RDONLY, 0, nullptr},
      // No reader: the non-blocking open itself answers.
      {"refuses a FIFO at once", &OpenRegularFileNoFollow, "/data/vendor/radio/fifo", O_WRONLY,
       ENXIO, nullptr},
      {"refuses a FIFO for reading", &OpenRegularFile, "/data/vendor/radio/fifo", O_RDONLY, EINVAL,
       nullptr},
      {"refuses a directory", &OpenRegularFileNoFollow, "/data/vendor/radio", O_RDONLY, EINVAL,
       nullptr},
      {"never creates", &OpenRegularFileNoFollow, "/data/vendor/radio/new", O_WRONLY | O_CREAT,
       ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content_after != nullptr) root_.WriteFile("/data/vendor/radio/f", "content");
    errno = 0;
    struct stat st {};
    const android::base::unique_fd fd = c.open(Path(c.device_path), c.flags, &st);
    EXPECT_EQ(fd.ok(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    if (c.content_after != nullptr) {
      EXPECT_EQ(root_.ReadFile("/data/vendor/radio/f"), c.content_after);
      EXPECT_EQ(Mode("/data/vendor/radio/f"), 0604u);
    }
  }
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
  EXPECT_EQ(access(Path("/data/vendor/radio/new").c_str(), F_OK), -1);
}

TEST_F(SafeFileTest, ModeUnderUmaskFollowsTheProcessUmask) {
  // The umask is read once per process: a fresh process (not a fork, which would inherit what an
  // earlier test read) sees it set before the first use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        umask(0027);
        std::_Exit(ModeUnderUmask(0666) == 0640u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// How names are resolved: by openat2, by the component walk a kernel without it takes, or by
// openat2 that answers ENOSYS, so that each name switches to the walk.
enum class Resolution { kOpenat2, kComponentWalk, kEnosysSwitch };

// Names below a base directory, resolved each way. The base is "/data/vendor/radio/mds"; everything
// else in the root is outside it.
class BelowBaseTest : public SafeFileTest, public ::testing::WithParamInterface<Resolution> {
 protected:
  void SetUp() override {
    SafeFileTest::SetUp();
    ForceComponentWalkForTesting(GetParam() == Resolution::kComponentWalk);
    AnswerOpenat2WithEnosysForTesting(GetParam() == Resolution::kEnosysSwitch);
    root_.MakeDirs("/data/vendor/radio/mds/sub");
    root_.MakeDirs("/outside");
    root_.WriteFile("/outside/secret", "outside bytes");
    root_.WriteFile("/data/vendor/radio/mds/f", "inside bytes");
    // (a) a directory link pointing outside, (b) a final link to an outside file, (c) a relative
    // link to a file of the same directory.
    ASSERT_EQ(symlink(Path("/outside").c_str(), Path("/data/vendor/radio/mds/dir").c_str()), 0);
    ASSERT_EQ(symlink(Path("/outside/secret").c_str(), Path("/data/vendor/radio/mds/out").c_str()),
              0);
    ASSERT_EQ(symlink("f", Path("/data/vendor/radio/mds/rel").c_str()), 0);
    base_ = OpenBaseDirectory("/data/vendor/radio/mds/");
    ASSERT_TRUE(base_.ok());
  }
  void TearDown() override {
    ForceComponentWalkForTesting(false);
    AnswerOpenat2WithEnosysForTesting(false);
  }
  bool Walks() const { return GetParam() != Resolution::kOpenat2; }
  // With openat2 answering ENOSYS, the next name is resolved through the switch to the walk.
  void Rearm() const {
    if (GetParam() == Resolution::kEnosysSwitch) AnswerOpenat2WithEnosysForTesting(true);
  }
  std::string Read(std::string_view name, LinkPolicy links) const {
    Rearm();
    const android::base::unique_fd fd = OpenRegularBelow(base_.get(), name, links, O_RDONLY);
    std::string content;
    if (!fd.ok() || !android::base::ReadFdToString(fd.get(), &content)) return "refused";
    return content;
  }
  android::base::unique_fd base_;
};

TEST_P(BelowBaseTest, ReadsFollowOnlyLinksThatStayBelowTheBase) {
  EXPECT_EQ(UsesOpenat2(), !Walks());
  struct Case {
    const char* name;
    const char* beneath;  // what a read that may follow links below the base gets
    const char* in_root;  // ... links resolved with the base as "/"
    const char* no_links;
  };
  const std::string rel = Walks() ? "refused" : "inside bytes";
  const Case cases[] = {
      {"f", "inside bytes", "inside bytes", "inside bytes"},
      {"dir/secret", "refused", "refused", "refused"},
      {"out", "refused", "refused", "refused"},
      {"rel", rel.c_str(), rel.c_str(), "refused"},
      {"sub/../f", "refused", "refused", "refused"},
      {"../../../../outside/secret", "refused", "refused", "refused"},
      {"/outside/secret", "refused", "refused", "refused"},
      {"", "refused", "refused", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.name, LinkPolicy::kBeneath), c.beneath);
    EXPECT_EQ(Read(c.name, LinkPolicy::kInRoot), c.in_root);
    EXPECT_EQ(Read(c.name, LinkPolicy::kNone), c.no_links);
  }
}

TEST_P(BelowBaseTest, WritesFollowNoLinkAnywhere) {
  for (const char* name :
       {"dir/secret", "dir/new", "out", "rel", "sub/../f", "../x", "/outside/secret"}) {
    SCOPED_TRACE(name);
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, O_RDWR}) {
      Rearm();
      EXPECT_FALSE(FileBelow::Open(base_.get(), name, flags, 0644).ok());
    }
  }
  // Names that leave the base are refused by every writer; a link as the last component is
  // itself replaced or removed, never its target.
  for (const char* name : {"dir/secret", "dir/new", "sub/../f", "../x", "/outside/secret"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(UnlinkBelow(base_.get(), name), 0);
    EXPECT_NE(RenameBelow(base_.get(), "sub", name), 0);
    EXPECT_FALSE(ReplaceFileBelow(base_.get(), name, "forged", 0644));
  }
  EXPECT_TRUE(ReplaceFileBelow(base_.get(), "out", "replaced", 0644));
  EXPECT_EQ(UnlinkBelow(base_.get(), "rel"), 0);
  EXPECT_EQ(root_.ReadFile("/outside/secret"), "outside bytes");
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/f"), "inside bytes");
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/out"), "replaced");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/outside")), {}), 1);
  // A trailing separator names the same file.
  EXPECT_TRUE(FileBelow::Open(base_.get(), "f/", O_WRONLY | O_APPEND, 0644).ok());
}

TEST_P(BelowBaseTest, ABaseDirectoryReachedThroughALinkIsRefused) {
  ASSERT_EQ(symlink(Path("/outside").c_str(), Path("/data/vendor/radio/sim").c_str()), 0);
  ASSERT_EQ(symlink(Path("/data/vendor").c_str(), Path("/vendorlink").c_str()), 0);
  for (const char* dir : {"/data/vendor/radio/sim/", "/vendorlink/radio/mds"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(OpenBaseDirectory(dir).ok());
    EXPECT_FALSE(OpenBaseDirectory(dir, /*create=*/true).ok());
  }
  EXPECT_TRUE(OpenBaseDirectory("/").ok());
  EXPECT_TRUE(OpenBaseDirectory("/data/vendor/radio/trisk/a/b", /*create=*/true).ok());
  EXPECT_TRUE(std::filesystem::is_directory(Path("/data/vendor/radio/trisk/a/b")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/outside")), {}), 1);
}

// "/vendor" is laid out by the platform, and on a phone without a vendor partition it is itself a
// link: links above such a base resolve with the root as "/", so none leads out of the root; the
// base's own component and everything below it follow no link out, as for every other base.
TEST_P(BelowBaseTest, APlatformBaseMayBeReachedThroughLinksAboveIt) {
  constexpr char kBase[] = "/vendor/firmware/uecapconfig/";
  root_.WriteFile("/system/vendor/firmware/uecapconfig/cap", "platform bytes");
  const std::string outside = root_.Outside();
  std::filesystem::create_directories(outside + "/firmware/uecapconfig");
  ASSERT_TRUE(
      android::base::WriteStringToFile("outside bytes", outside + "/firmware/uecapconfig/cap"));
  auto link = [this](const std::string& target, const char* at) {
    EXPECT_EQ(symlink(target.c_str(), Path(at).c_str()), 0) << at;
  };
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    const char* read;  // "cap" below the base, or "refused"
  };
  const Case cases[] = {
      {"a real folder", [&] { root_.WriteFile("/vendor/firmware/uecapconfig/cap", "real"); },
       "real"},
      {"a relative link", [&] { link("system/vendor", "/vendor"); }, "platform bytes"},
      {"a link as on a phone", [&] { link("/system/vendor", "/vendor"); }, "platform bytes"},
      {"a link further down",
       [&] {
         root_.MakeDirs("/vendor");
         link("../system/vendor/firmware", "/vendor/firmware");
       },
       "platform bytes"},
      {"a link climbing above the root",
       [&] { link("../../../../../../../../.." + outside, "/vendor"); }, "refused"},
      {"a link to a host folder outside the root", [&] { link(outside, "/vendor"); }, "refused"},
      {"a link to itself", [&] { link("vendor", "/vendor"); }, "refused"},
      {"the base itself a link",
       [&] {
         root_.MakeDirs("/vendor/firmware");
         link("../../system/vendor/firmware/uecapconfig", "/vendor/firmware/uecapconfig");
       },
       "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("/vendor"));
    c.lay_out();
    const android::base::unique_fd base = OpenBaseDirectory(kBase);
    std::string read = "refused";
    if (base.ok()) {
      const android::base::unique_fd fd =
          OpenRegularBelow(base.get(), "cap", LinkPolicy::kBeneath, O_RDONLY);
      if (fd.ok()) android::base::ReadFdToString(fd.get(), &read);
    }
    EXPECT_EQ(read, c.read);
  }

  // Below the base the rules stay: a file written there follows no link, a link read there
  // stays below the base.
  std::filesystem::remove_all(Path("/vendor"));
  link("system/vendor", "/vendor");
  link(outside + "/firmware/uecapconfig/cap", "/system/vendor/firmware/uecapconfig/out");
  link("/system/vendor/firmware/uecapconfig/cap", "/system/vendor/firmware/uecapconfig/abs");
  const android::base::unique_fd base = OpenBaseDirectory(kBase);
  ASSERT_TRUE(base.ok());
  FileBelow written = FileBelow::Open(base.get(), "new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(android::base::WriteStringToFd("new bytes", written.get()));
  EXPECT_EQ(root_.ReadFile("/system/vendor/firmware/uecapconfig/new"), "new bytes");
  for (const char* name : {"out", "abs"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OpenRegularBelow(base.get(), name, LinkPolicy::kBeneath, O_RDONLY).ok());
    EXPECT_FALSE(FileBelow::Open(base.get(), name, O_WRONLY | O_TRUNC, 0644).ok());
  }
  std::string kept;
  EXPECT_TRUE(android::base::ReadFileToString(outside + "/firmware/uecapconfig/cap", &kept));
  EXPECT_EQ(kept, "outside bytes");
}

TEST_P(BelowBaseTest, ACreatedFileGetsItsModeAndAnExistingOneKeepsItsOwn) {
  const mode_t old = umask(022);
  Rearm();  // a name below a folder: its folder is opened through the switch
  FileBelow created = FileBelow::Open(base_.get(), "sub/new", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  umask(old);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created.created());
  EXPECT_EQ(Mode("/data/vendor/radio/mds/sub/new"), 0644u);

  ASSERT_EQ(chmod(Path("/data/vendor/radio/mds/f").c_str(), 0600), 0);
  FileBelow existing = FileBelow::Open(base_.get(), "f", O_WRONLY | O_CREAT | O_APPEND, 0666);
  ASSERT_TRUE(existing.ok());
  EXPECT_FALSE(existing.created());
  EXPECT_EQ(Mode("/data/vendor/radio/mds/f"), 0600u);
  existing.SetMode(0664);
  EXPECT_EQ(Mode("/data/vendor/radio/mds/f"), 0664u);
  EXPECT_EQ(RegularFileSizeBelow(base_.get(), "f"), 12);
  EXPECT_EQ(RegularFileSizeBelow(base_.get(), "out"), std::nullopt);
}

TEST_P(BelowBaseTest, DiscardTakesBackOnlyAFileThisOpenCreated) {
  FileBelow created = FileBelow::Open(base_.get(), "new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(created.ok());
  created.Discard();
  EXPECT_EQ(access(Path("/data/vendor/radio/mds/new").c_str(), F_OK), -1);

  FileBelow existing = FileBelow::Open(base_.get(), "f", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_TRUE(existing.ok());
  existing.Discard();
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/f"), "inside bytes");
}

TEST_P(BelowBaseTest, ReplaceRenamesACompleteFileAndLeavesNoTemporaryOne) {
  // The mode is set on the file, not left to a umask that would take bits from it.
  const mode_t old = umask(077);
  EXPECT_TRUE(ReplaceFileBelow(base_.get(), "sub/t", "whole", 0640));
  umask(old);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/sub/t"), "whole");
  EXPECT_EQ(Mode("/data/vendor/radio/mds/sub/t"), 0640u);
  root_.MakeDirs("/data/vendor/radio/mds/d/x");
  EXPECT_FALSE(ReplaceFileBelow(base_.get(), "d", "new", 0640));
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(Path("/data/vendor/radio/mds/sub")), {}),
      1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/data/vendor/radio/mds")), {}),
            6);
}

TEST_P(BelowBaseTest, AWholeFileWriteTakesTheModeOfTheFileItReplaces) {
  const ReplaceOptions options{.mode = 0666, .keep_existing = true, .in_place_fallback = true};
  ASSERT_EQ(chmod(Path("/data/vendor/radio/mds/f").c_str(), 0604), 0);
  EXPECT_EQ(ReplaceFileBelow(base_.get(), "f", "new", options), ReplaceOutcome::kReplaced);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/f"), "new");
  EXPECT_EQ(Mode("/data/vendor/radio/mds/f"), 0604u);
  const mode_t old = umask(022);
  EXPECT_EQ(ReplaceFileBelow(base_.get(), "sub/n", "created", options), ReplaceOutcome::kReplaced);
  umask(old);
  EXPECT_EQ(Mode("/data/vendor/radio/mds/sub/n"), 0644u);
  // A name that leaves no room for a temporary one is written in place when the writer allows it.
  const std::string longest(250, 'l');
  root_.WriteFile("/data/vendor/radio/mds/sub/" + longest, "old");
  EXPECT_FALSE(ReplaceFileBelow(base_.get(), "sub/" + longest, "new", 0644));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/sub/" + longest), "old");
  EXPECT_EQ(ReplaceFileBelow(base_.get(), "sub/" + longest, "new", options),
            ReplaceOutcome::kReplaced);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/sub/" + longest), "new");
  // ... but never through a hard link: the file behind the other name would change too.
  const std::string linked = Path("/data/vendor/radio/mds/sub/" + longest);
  std::filesystem::remove(linked);
  ASSERT_EQ(link(Path("/data/vendor/radio/mds/f").c_str(), linked.c_str()), 0);
  errno = 0;
  EXPECT_EQ(ReplaceFileBelow(base_.get(), "sub/" + longest, "through the link", options),
            ReplaceOutcome::kNotWritten);
  EXPECT_EQ(errno, EMLINK);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/mds/f"), "new");
  // Only a regular file is replaced: a link, a FIFO and a directory are refused at once, as an
  // open of them would be, and stay.
  ASSERT_EQ(mkfifo(Path("/data/vendor/radio/mds/fifo").c_str(), 0600), 0);
  root_.MakeDirs("/data/vendor/radio/mds/d");
  for (const char* name : {"out", "fifo", "d", "dir/secret", "dir/new"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReplaceFileBelow(base_.get(), name, "forged", options), ReplaceOutcome::kNotOpened);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(Path("/data/vendor/radio/mds/out")));
  EXPECT_TRUE(std::filesystem::is_fifo(Path("/data/vendor/radio/mds/fifo")));
  EXPECT_EQ(root_.ReadFile("/outside/secret"), "outside bytes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/outside")), {}), 1);
  for (const auto& entry : std::filesystem::directory_iterator(Path("/data/vendor/radio/mds"))) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, BelowBaseTest,
                         ::testing::Values(Resolution::kOpenat2, Resolution::kComponentWalk,
                                           Resolution::kEnosysSwitch),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                           switch (info.param) {
                             case Resolution::kOpenat2:
                               return "Openat2";
                             case Resolution::kComponentWalk:
                               return "ComponentWalk";
                             case Resolution::kEnosysSwitch:
                               return "Openat2AnswersEnosys";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
