// The remote file system never reaches the daemon's own state: its pid file and lock, its UMI
// socket, the binder stand-in's endpoints and the property stand-in's store are answered as files
// that cannot be opened (NOT_FOUND), for reads, writes and deletes, named directly, in another
// spelling or through a link inside the root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

constexpr std::string_view kLockFile = "/data/vendor/radio/corvane_platform_pid.lock";
constexpr std::string_view kSocket = "/data/vendor/radio/corvane_platform_socket";
constexpr std::string_view kProperty = "/dev/__properties__/ro.boot.selinux";

class DaemonStateTest : public E2eTest {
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
};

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

}  // namespace
}  // namespace corvane::e2e
