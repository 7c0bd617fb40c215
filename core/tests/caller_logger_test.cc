/*
 * Tests ParseParentPidFromStat on /proc stat lines, and GetCallerIdBySocketFd, which fills a
 * CallerId (uid, pid, ppid) from a unix socket's peer. Several process names contain ") S 1 (" so
 * that reading stat from the first ')' would give a wrong parent pid. Real peers come from a
 * socketpair, from a forked child kept alive over a pipe, and from a child already reaped before
 * its connection is accepted. ToString is checked for uid-to-name lookups, fallbacks to "unknown",
 * and that names are cached while failed lookups are repeated.
 */
#include "corvane_platform/core/caller_logger.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using testing::LogCapture;

// ppid is only checked when error is null. The expected ERROR line is error followed by the whole
// stat text.
struct StatCase {
  const char* stat;
  int32_t ppid;       // when error is null
  const char* error;  // start of the ERROR line
};

class StatParserTest : public ::testing::TestWithParam<StatCase> {
 protected:
  corvane::testing::TempRoot root_;
};

// A successful parse must log nothing at all.
TEST_P(StatParserTest, ParentPidAfterLastParenthesis) {
  const StatCase& c = GetParam();
  LogCapture logs;
  pw::Result<int32_t> ppid = internal::ParseParentPidFromStat(c.stat);
  if (c.error == nullptr) {
    ASSERT_TRUE(ppid.ok()) << c.stat;
    EXPECT_EQ(*ppid, c.ppid);
    EXPECT_TRUE(logs.entries().empty());
  } else {
    EXPECT_FALSE(ppid.ok()) << c.stat;
    EXPECT_TRUE(logs.Has(android::base::ERROR, std::string(c.error) + c.stat)) << c.stat;
  }
}

// The parse starts after the last ')'. For "1234 (a) S 1 (b) S 2 99 0" that leaves "S 2 …", so
// ppid is 2. Spaces and tabs between fields are skipped. The range is int32: 2147483647 parses,
// but 2147483648 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatParserTest,
    ::testing::Values(
        StatCase{"1234 (bash) S 456 1234 1234 0 -1", 456, nullptr},
        StatCase{"1234 (two words) R 77 0 0", 77, nullptr},
        StatCase{"1234 (a) S 1 (b) S 2 99 0", 2, nullptr},
        StatCase{"1234 (x (y) z) D 5 0", 5, nullptr}, StatCase{"1234 ()) S 8", 8, nullptr},
        StatCase{"1234 (( ) Z  \t 0", 0, nullptr}, StatCase{"1234 (k) S -1", -1, nullptr},
        StatCase{"1234 (k) S 2147483647", 2147483647, nullptr},
        StatCase{"1234 no parenthesis S 1", 0, "Invalid stat: no bracket found, stat: "},
        StatCase{"", 0, "Invalid stat: no bracket found, stat: "},
        StatCase{"1234 (name)   ", 0, "Invalid stat: no state found, stat: "},
        StatCase{"1234 (name)", 0, "Invalid stat: no state found, stat: "},
        StatCase{"1234 (name) S", 0, "Failed to get ppid: invalid ppid, stat: "},
        StatCase{"1234 (name) S x12", 0, "Failed to get ppid: invalid ppid, stat: "},
        StatCase{"1234 (name) S -", 0, "Failed to get ppid: invalid ppid, stat: "},
        StatCase{"1234 (name) S 2147483648", 0, "Failed to get ppid: out of range, stat: "},
        StatCase{"1234 (name) S -99999999999", 0, "Failed to get ppid: out of range, stat: "}),
    // Lines that differ in spaces and brackets only: numbered.
    [](const auto& info) { return corvane::testing::NumberedName(info.index, info.param.stat); });

// Bound with only the family, a unix socket gets a fresh abstract address: nothing to clean up.
bool ListenOnFreshAddress(int fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A backlog of one is enough for the single child that connects.
  return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) == 0 &&
         listen(fd, 1) == 0;
}

class CallerIdTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
};

// Renames this process (its main thread, on which tests run) for the life of the object.
class ScopedProcessName {
 public:
  // PR_SET_NAME keeps at most 15 characters. The names used here fit, so the whole name appears in
  // stat and comm.
  explicit ScopedProcessName(const char* name) {
    prctl(PR_GET_NAME, old_, 0, 0, 0);
    prctl(PR_SET_NAME, name, 0, 0, 0);
  }
  ~ScopedProcessName() { prctl(PR_SET_NAME, old_, 0, 0, 0); }

 private:
  // PR_GET_NAME writes up to 16 bytes including the terminator, and the extra zeroed byte keeps
  // old_ terminated.
  char old_[17] = {};
};

TEST_F(CallerIdTest, SocketPairPeerWithAwkwardName) {
  int fds[2];
  // Both ends belong to this process, so the peer's uid, pid and parent pid are this test's own.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const android::base::unique_fd near(fds[0]);
  const android::base::unique_fd far(fds[1]);
  // A parser stopping at the first ')' would read the state "S" and a parent pid of 1, instead of
  // getppid().
  ScopedProcessName name(") S 1 (x) y");
  pw::Result<CallerId> caller = GetCallerIdBySocketFd(near);
  ASSERT_TRUE(caller.ok());
  EXPECT_EQ(caller->uid, static_cast<int32_t>(getuid()));
  EXPECT_EQ(caller->pid, getpid());
  EXPECT_EQ(caller->ppid, getppid());
  const std::string text = caller->ToString();
  // ToString prints each pid followed by the comm name in parentheses, unchanged, so the crafted
  // name shows up whole.
  EXPECT_NE(text.find(", pid=" + std::to_string(getpid()) + "() S 1 (x) y)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(", ppid=" + std::to_string(getppid()) + "("), std::string::npos) << text;
}

// A child process connects under a name built to fool a parser that stops at the first ')'.
TEST_F(CallerIdTest, ConnectedChildProcess) {
  const android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(ListenOnFreshAddress(listener));
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The child blocks reading hold_read until the parent closes hold_write, so its /proc entry
  // exists while the parent queries it.
  android::base::unique_fd hold_read, hold_write;
  ASSERT_TRUE(android::base::Pipe(&hold_read, &hold_write, 0));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes its own copy of the write end; otherwise its read would never see end of
    // file.
    hold_write.reset();
    prctl(PR_SET_NAME, "w) S 1 (", 0, 0, 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // _exit skips the atexit handlers and stdio flushing inherited from the test process.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(1);
    char c;
    (void)!read(hold_read, &c, 1);  // stay alive until the parent is done
    _exit(0);
  }
  const android::base::unique_fd peer(accept(listener, nullptr, nullptr));
  ASSERT_TRUE(peer.ok());
  pw::Result<CallerId> caller = GetCallerIdBySocketFd(peer);
  ASSERT_TRUE(caller.ok());
  EXPECT_EQ(caller->pid, child);
  // The test process forked the child, so the child's parent pid is getpid().
  EXPECT_EQ(caller->ppid, getpid());
  EXPECT_NE(caller->ToString().find("(w) S 1 ()"), std::string::npos) << caller->ToString();

  hold_write.reset();  // the child's read ends, so it exits
  int status = 0;
  waitpid(child, &status, 0);
}

TEST_F(CallerIdTest, PeerThatHasExited) {
  const android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(ListenOnFreshAddress(listener));
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : 1);
  }
  int status = 0;
  // The child is reaped before accept, so its /proc entry is gone, yet the queued connection still
  // reports its pid.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const android::base::unique_fd peer(accept(listener, nullptr, nullptr));
  ASSERT_TRUE(peer.ok());
  LogCapture logs;
  pw::Result<CallerId> caller = GetCallerIdBySocketFd(peer);
  ASSERT_TRUE(caller.ok());
  EXPECT_EQ(caller->pid, child);
  // With the stat file unreadable, the call still succeeds: ppid becomes -1, and the name falls
  // back to "unknown".
  EXPECT_EQ(caller->ppid, -1);
  const std::string pid = std::to_string(child);
  EXPECT_TRUE(logs.AnyContains("Fail to open file /proc/" + pid + "/stat, error: "));
  const std::string text = caller->ToString();
  EXPECT_TRUE(text.ends_with(", pid=" + pid + "(unknown)")) << text;
  EXPECT_TRUE(logs.AnyContains("Fail to open file /proc/" + pid + "/comm, error: "));
}

TEST_F(CallerIdTest, NotASocketIsInternal) {
  android::base::unique_fd read_end, write_end;
  ASSERT_TRUE(android::base::Pipe(&read_end, &write_end, 0));
  LogCapture logs;
  // A pipe has no peer credentials, so getsockopt fails and the status is Internal.
  EXPECT_EQ(GetCallerIdBySocketFd(read_end).status(), pw::Status::Internal());
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Failed to getsockopt with SO_PEERCRED"));
}

TEST_F(CallerIdTest, ToStringParts) {
  // A uid of -1 prints only "invalid uid", and a pid or ppid of -1 is left out of the text.
  EXPECT_EQ((CallerId{-1, -1, -1}).ToString(), "invalid uid");
  EXPECT_EQ((CallerId{0, -1, -1}).ToString(), "uid=0(root)");

  const std::string self = std::to_string(getpid());
  const std::string text = CallerId{0, getpid(), -1}.ToString();
  EXPECT_TRUE(text.starts_with("uid=0(root), pid=" + self + "(")) << text;
  EXPECT_EQ(text.find(", ppid="), std::string::npos);

  LogCapture logs;
  // The uid -2 is printed as unsigned, 2^32 - 2 = 4294967294.
  EXPECT_EQ((CallerId{-2, -1, -1}).ToString(), "uid=4294967294(unknown)");
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Can't find username for uid 4294967294"));
}

// Names found are kept between requests; a uid without an entry is asked and logged every time.
TEST_F(CallerIdTest, RepeatedLookUpsGiveTheSameAnswers) {
  LogCapture logs;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((CallerId{0, -1, -1}).ToString(), "uid=0(root)");
    EXPECT_EQ((CallerId{-2, -1, -1}).ToString(), "uid=4294967294(unknown)");
  }
  const std::vector<std::string> messages = logs.messages();
  // Three rounds give three error lines for the unknown uid, while root resolves every time.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Can't find username for uid 4294967294"),
            3);
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
