// The remote file system's file work: the daemon's own state, as the table it is handed lists it,
// is out of the modem's reach, a whole-file write keeps the old file until the new one is whole,
// and a failed append is taken back.
#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_testing/log_capture.h"

namespace vems::remote_file_system {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;
namespace access = norrel_modem::corvane_platform_core;

// The daemon's runtime state as the composition root lists it.
const FileAccess& StateTable() {
  // The platform's rows plus the daemon's own paths; the test expects a listed directory such as
  // "/dev/__properties__" to cover every name below it, whether it exists or not.
  static const FileAccess table(access::FileAccess::PlatformRows(),
                                {{"/data/vendor/radio/corvane_platform_pid"},
                                 {"/data/vendor/radio/corvane_platform_pid.lock"},
                                 {"/data/vendor/radio/corvane_platform_socket"},
                                 {"/dev/socket/binder"},
                                 {"/dev/__properties__"}});
  return table;
}

// Views the text in place; the text must outlive every use of the span.
pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

class FileHelperTest : public ::testing::Test {
 protected:
  // Seeds the daemon's state with known contents so the test can check that nothing changed;
  // "/data/vendor/rfs" is the modem's directory for links and writes.
  FileHelperTest() {
    root_.WriteFile("/data/vendor/radio/corvane_platform_pid", "4242");
    root_.WriteFile("/data/vendor/radio/corvane_platform_pid.lock", "4242");
    root_.WriteFile("/dev/__properties__/ro.boot.selinux", "enforcing");
    root_.MakeDirs("/dev/socket/binder/proc");
    root_.MakeDirs("/data/vendor/rfs");
  }
  // The host path below the temporary root for a device path.
  std::string Path(std::string_view device_path) const { return root_.Path(device_path); }

  corvane::testing::TempRoot root_;
  LogCapture log_;
};

TEST_F(FileHelperTest, TheDaemonsOwnStateCannotBeOpened) {
  // The UMI socket and a binder endpoint are sockets.
  android::base::unique_fd sockets[2];
  const std::string socket_paths[2] = {Path("/data/vendor/radio/corvane_platform_socket"),
                                       Path("/dev/socket/binder/proc/1.1")};
  // Binding creates socket files at both daemon paths; the descriptors stay open for the whole
  // test.
  for (int i = 0; i < 2; ++i) {
    sockets[i].reset(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(corvane::UnixSocketPath(socket_paths[i]).Bind(sockets[i].get()), 0);
  }
  // An absolute target, which resolves inside the root when followed.
  ASSERT_EQ(symlink("/dev/__properties__/ro.boot.selinux", Path("/data/vendor/rfs/prop").c_str()),
            0);
  // A relative target that climbs from the modem's directory into the daemon's.
  ASSERT_EQ(symlink("../radio/corvane_platform_pid", Path("/data/vendor/rfs/pid").c_str()), 0);

  // Covers existing files, sockets, names not yet created, a directory, and a spelling with
  // doubled slashes and "." that still names the pid file.
  for (const char* path :
       {"/data/vendor/radio/corvane_platform_pid", "/data/vendor/radio/corvane_platform_pid.lock",
        "/data/vendor/radio/corvane_platform_socket", "/dev/socket/binder/proc/1.1",
        "/dev/socket/binder/new", "/dev/__properties__/ro.boot.selinux",
        "/dev/__properties__/ro.build.type", "//data/./vendor/radio//corvane_platform_pid",
        "/dev/__properties__"}) {
    SCOPED_TRACE(path);
    log_.Clear();
    // Each refusal is answered as a file that cannot be opened, with OpenFile's log line.
    EXPECT_EQ(OpenFile(path, StateTable()).status(), pw::Status::NotFound());
    EXPECT_TRUE(log_.Has(android::base::ERROR, "[RemoteFileSystem]Error getting file size"));
    for (bool append : {false, true}) {
      log_.Clear();
      // Both write modes must fail to open and report zero bytes, logging the modem's path.
      const pw::StatusWithSize written = WriteFile(Bytes("permissive"), path, append, StateTable());
      EXPECT_EQ(written.status(), pw::Status::NotFound());
      EXPECT_EQ(written.size(), 0u);
      EXPECT_TRUE(log_.AnyContains(std::string("[RemoteFileSystem] Failed to open ") + path));
    }
    EXPECT_EQ(DeleteFile(path, StateTable()), pw::Status::NotFound());
  }
  // Nor through a link inside the root.
  EXPECT_EQ(OpenFile("/data/vendor/rfs/prop", StateTable()).status(), pw::Status::NotFound());
  EXPECT_EQ(OpenFile("/data/vendor/rfs/pid", StateTable()).status(), pw::Status::NotFound());

  // Unchanged contents and absent names confirm that no refused call touched the daemon's state.
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/corvane_platform_pid"), "4242");
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/corvane_platform_pid.lock"), "4242");
  EXPECT_EQ(root_.ReadFile("/dev/__properties__/ro.boot.selinux"), "enforcing");
  EXPECT_FALSE(std::filesystem::exists(Path("/dev/__properties__/ro.build.type")));
  EXPECT_FALSE(std::filesystem::exists(Path("/dev/socket/binder/new")));
  for (const std::string& socket_path : socket_paths) {
    EXPECT_TRUE(std::filesystem::is_socket(socket_path)) << socket_path;
  }
  // A name that only begins like the daemon's is the modem's.
  EXPECT_TRUE(
      WriteFile(Bytes("x"), "/data/vendor/radio/corvane_platform_pid.old", false, StateTable())
          .ok());
  // The table matches whole names, so the ".old" file is both writable and readable.
  EXPECT_TRUE(OpenFile("/data/vendor/radio/corvane_platform_pid.old", StateTable()).ok());
}

TEST_F(FileHelperTest, AWholeFileWriteKeepsTheFilesModeAndLeavesNoTemporaryFile) {
  root_.WriteFile("/data/vendor/rfs/f", "old content");
  // Mode 0600 differs from kRemoteFileCreateMode, so a kept 0600 shows the replacement took the
  // old file's mode.
  ASSERT_EQ(chmod(Path("/data/vendor/rfs/f").c_str(), 0600), 0);
  EXPECT_EQ(WriteFile(Bytes("new"), "/data/vendor/rfs/f", false).size(), 3u);
  EXPECT_EQ(root_.ReadFile("/data/vendor/rfs/f"), "new");
  struct stat st {};
  ASSERT_EQ(stat(Path("/data/vendor/rfs/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A single entry means no temporary file was left beside f.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("/data/vendor/rfs")), {}), 1);
}

// A file-size limit plays the full disk: a write past it fails part way.
TEST_F(FileHelperTest, AFailedWriteLeavesTheFileAsItWas) {
  root_.WriteFile("/data/vendor/rfs/whole", "old content");
  // 1000 bytes lie under the 1024-byte limit, so the 100-byte append crosses it part way.
  root_.WriteFile("/data/vendor/rfs/appended", std::string(1000, 'o'));
  // The threadsafe style runs the child in a freshly started process, so the limit set there stays
  // in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own: the limits and the identity stay there.
  auto child = [&] {
    // Exit code 2 tells a limit that could not be set apart from a failed check.
    if (!corvane::testing::LimitFileSize(1024)) std::_Exit(2);
    const std::string big(2000, 'n');
    const std::string crossing(100, 'n');
    struct Case {
      const char* path;
      const std::string& data;
      bool append;
    };
    // Each case crosses the limit: 2000 bytes to replace a file, to create one and to create one
    // by appending, and 100 bytes appended to 1000.
    const Case cases[] = {{"/data/vendor/rfs/whole", big, false},
                          {"/data/vendor/rfs/new", big, false},
                          {"/data/vendor/rfs/appended", crossing, true},
                          {"/data/vendor/rfs/new2", big, true}};
    int failures = 0;
    for (const Case& c : cases) {
      const pw::StatusWithSize written = WriteFile(Bytes(c.data), c.path, c.append);
      // Each write must fail with DATA_LOSS and report zero bytes.
      if (written.status() != pw::Status::DataLoss() || written.size() != 0) ++failures;
    }
    const bool whole = root_.ReadFile("/data/vendor/rfs/whole") == "old content";
    const bool appended = root_.ReadFile("/data/vendor/rfs/appended") == std::string(1000, 'o');
    // Only whole and appended may remain: neither new file nor any temporary file is left.
    const bool nothing_new =
        std::distance(std::filesystem::directory_iterator(Path("/data/vendor/rfs")), {}) == 2;
    // _Exit ends the child without destructors or atexit handlers; code 0 only when every check
    // held.
    std::_Exit(failures == 0 && whole && appended && nothing_new ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vems::remote_file_system
