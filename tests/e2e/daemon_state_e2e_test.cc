// The remote file system never reaches the daemon's own state: its pid file and lock, its UMI
// socket, the binder stand-in's endpoints and the property stand-in's store are answered as files
// that cannot be opened (NOT_FOUND), for reads, writes and deletes, named directly, in another
// spelling or through a link inside the root. Nor does it write the platform's read-only trees or
// the active-handler file, and a client's clear of the radio folder leaves the daemon's files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "binder_client_fixture.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr std::string_view kLockFile = "/data/vendor/radio/corvane_platform_pid.lock";
constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";
constexpr std::string_view kProperty = "/dev/__properties__/ro.boot.selinux";

class DaemonStateTest : public BinderClientTest {
 protected:
  DaemonStateTest() { root_.MakeDirs("/data/vendor/rfs"); }

  // What must not change: the contents of the files and the kind of each entry.
  std::string Snapshot(const std::vector<std::string>& paths) const {
    std::string all;
    for (const std::string& path : paths) {
      struct stat st {};
      const bool exists = lstat(root_.Path(path).c_str(), &st) == 0;
      all += path + ":" + (exists ? std::to_string(st.st_mode & S_IFMT) : "missing");
      // Two appends: GCC 12 at -O3 takes `"=" + std::string` for an overlapping copy.
      if (exists && S_ISREG(st.st_mode)) all.append("=").append(ReadFile(path));
      all += ";";
    }
    return all;
  }

  // The outcome line of one remote-file-system write stream of one message.
  std::string RfsWrite(const std::string& path, const std::string& mode, const std::string& text) {
    const std::string name = "w" + std::to_string(++streams_);
    // A refused stream may be answered at its first message, before its end is asked for (the
    // end then logs "not open"): wait for the answer itself.
    return Ask(
        "rfs write " + name + " " + path + " " + mode + " " + text + "\nrfs write-end " + name,
        "rfs Write " + name + " answered ");
  }

  int streams_ = 0;
};

constexpr std::string_view kLibraryDir = "/vendor/lib64";

TEST_F(DaemonStateTest, TheRemoteFileSystemNeverReachesTheDaemonsOwnState) {
  root_.WriteFile(kProperty, "enforcing");
  StartOnlineSystem();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())));
  // One endpoint of the binder stand-in: this daemon's own.
  std::string endpoint;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(root_.Path("/dev/socket/binder/proc"), ec)) {
    endpoint = "/dev/socket/binder/proc/" + entry.path().filename().string();
  }
  ASSERT_FALSE(endpoint.empty());
  // Links inside the root that a read would follow.
  ASSERT_EQ(symlink(std::string(kPidFile).c_str(), root_.Path("/data/vendor/rfs/pid").c_str()), 0);
  ASSERT_EQ(symlink(std::string(kProperty).c_str(), root_.Path("/data/vendor/rfs/prop").c_str()),
            0);

  const std::vector<std::string> state = {
      std::string(kPidFile),   std::string(kLockFile),
      std::string(kSocket),    endpoint,
      std::string(kProperty),  "/dev/__properties__/ro.build.type",
      "/dev/socket/binder/new"};
  const std::string before = Snapshot(state);

  std::vector<std::string> paths = state;
  paths.push_back("//data/vendor/radio/./corvane_platform_pid");
  paths.push_back("/dev/__properties__/");
  int stream = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_NE(Ask("rfs read " + path + " 100 10", "rfs Read " + path + " ").find(" done NOT_FOUND"),
              std::string::npos);
    for (const char* mode : {"truncate", "append", "-"}) {
      // Appended: GCC 12 at -O3 takes `"s" + std::to_string(...)` for an overlapping copy.
      const std::string name = std::string("s").append(std::to_string(++stream));
      EXPECT_NE(Ask("rfs write " + name + " " + path + " " + mode + " permissive",
                    "rfs Write " + name + " ")
                    .find(" answered NOT_FOUND written_size=0"),
                std::string::npos)
          << mode;
    }
    EXPECT_NE(Ask("rfs delete " + path, "rfs Delete " + path + " ").find(" answered NOT_FOUND"),
              std::string::npos);
  }
  // Through a link inside the root.
  for (const char* link : {"/data/vendor/rfs/pid", "/data/vendor/rfs/prop"}) {
    SCOPED_TRACE(link);
    EXPECT_NE(
        Ask(std::string("rfs read ") + link + " 100 10", std::string("rfs Read ") + link + " ")
            .find(" done NOT_FOUND"),
        std::string::npos);
  }
  // Everything else is served as before.
  SimSteps("rfs write ok /data/vendor/rfs/ok truncate fine");
  EXPECT_NE(Ask("rfs write-end ok", "rfs Write ok ").find(" answered OK written_size=4"),
            std::string::npos);
  EXPECT_EQ(ReadFile("/data/vendor/rfs/ok"), "fine");

  EXPECT_EQ(Snapshot(state), before);
  EXPECT_NE(Ask("prop get ro.boot.selinux", "prop Get ro.boot.selinux ")
                .find("answered OK value=\"enforcing\""),
            std::string::npos);
  // A second daemon is still refused, and the first still answers on its socket.
  const RunResult second = RunClient({"--server"});
  EXPECT_NE(
      second.output.find("Main thread is already running! pid:" + std::to_string(daemon_->pid())),
      std::string::npos)
      << second.output;
  const RunResult state_query = RunClient({"--state"});
  EXPECT_EQ(state_query.exit_status, 0) << state_query.output;
  EXPECT_NE(state_query.output.find("Modem State: Online"), std::string::npos)
      << state_query.output;
  EXPECT_TRUE(daemon_->IsRunning());
}

// The modem cannot put code where the UMI server loads it: its writes below "/vendor/lib64" are
// refused, a library there stays byte for byte, and the next scan loads only that one.
TEST_F(DaemonStateTest, TheModemNeverWritesACommandLibrary) {
  root_.MakeDirs(kLibraryDir);
  const std::string installed = std::string(kLibraryDir) + "/libtrisk_mti_test.so";
  std::filesystem::copy_file(TRISK_MTI_TEST_LIBRARY, root_.Path(installed));
  ASSERT_EQ(chmod(root_.Path(installed).c_str(), 0644), 0);
  const std::string original = ReadFile(installed);
  StartOnlineSystem();

  const std::string planted = std::string(kLibraryDir) + "/libtrisk_mti_vendor.so";
  for (const std::string& path : {installed, planted}) {
    SCOPED_TRACE(path);
    for (const char* mode : {"truncate", "append"}) {
      EXPECT_NE(
          RfsWrite(path, mode, "ELF-from-the-modem").find(" answered NOT_FOUND written_size=0"),
          std::string::npos)
          << mode;
    }
    EXPECT_NE(Ask("rfs delete " + path, "rfs Delete " + path + " ").find(" answered NOT_FOUND"),
              std::string::npos);
  }
  EXPECT_FALSE(FileExists(planted));
  EXPECT_EQ(ReadFile(installed), original);

  const RunResult unknown = RunClient({"test", "-c", "no_such_command"});
  EXPECT_NE(unknown.output.find("UNIMPLEMENTED"), std::string::npos) << unknown.output;
  EXPECT_TRUE(daemon_->WaitForOutput("External library loaded: " + installed));
  EXPECT_EQ(daemon_->Output().find("External library loaded: " + planted), std::string::npos);
}

// A client's clear of the radio folder itself removes what is there but the daemon's own files:
// the daemon still answers on its socket and a second one is still refused by the lock.
TEST_F(DaemonStateTest, ClearingTheRadioFolderLeavesTheDaemonsFiles) {
  StartOnlineSystem();
  WaitForBinderService();
  ASSERT_TRUE(WaitForFile(kPidFile, std::to_string(daemon_->pid())));
  root_.WriteFile("/data/vendor/radio/leftover/old.log", "old");
  const std::vector<std::string> own = {std::string(kPidFile), std::string(kLockFile),
                                        std::string(kSocket)};
  const std::string before = Snapshot(own);

  const RunResult clear = RunBinderClient({"radio", "clear", "."});
  EXPECT_EQ(clear.output, "cleared\n");
  EXPECT_EQ(clear.exit_status, 0);
  EXPECT_EQ(Snapshot(own), before);
  EXPECT_FALSE(FileExists("/data/vendor/radio/leftover"));

  const RunResult state_query = RunClient({"--state"});
  EXPECT_EQ(state_query.exit_status, 0) << state_query.output;
  EXPECT_NE(state_query.output.find("Modem State: Online"), std::string::npos)
      << state_query.output;
  const RunResult second = RunClient({"--server"});
  EXPECT_NE(
      second.output.find("Main thread is already running! pid:" + std::to_string(daemon_->pid())),
      std::string::npos)
      << second.output;
  EXPECT_TRUE(daemon_->IsRunning());
}

// The active-handler file is the daemon's: the modem's "LEGACY" is refused, so the command line
// still sees RPC active and sends no throughput-test signal.
TEST_F(DaemonStateTest, TheModemCannotRewriteTheActiveHandlerFile) {
  setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1);
  StartOnlineSystem({"--rpc-capability", "supported"});
  unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS");
  ASSERT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));
  for (const char* mode : {"truncate", "append"}) {
    EXPECT_NE(RfsWrite(std::string(kActiveHandlerFile), mode, "LEGACY")
                  .find(" answered NOT_FOUND written_size=0"),
              std::string::npos)
        << mode;
  }
  EXPECT_NE(Ask("rfs delete " + std::string(kActiveHandlerFile),
                "rfs Delete " + std::string(kActiveHandlerFile) + " ")
                .find(" answered NOT_FOUND"),
            std::string::npos);
  EXPECT_EQ(ReadFile(kActiveHandlerFile), "RPC");

  const RunResult run = RunClient({"--ipctputtest"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("RPC is enabled on modem\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Send signal for tput test request"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace corvane::e2e
