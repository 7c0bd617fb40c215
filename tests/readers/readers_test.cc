// Every reader of the daemon, given what a hostile neighbour plants at its file: it answers at
// once with its failure, its thread goes free, and the next good file is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/core/persist_config.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"
#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"
#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"
#include "corvane_testing/log_capture.h"

namespace {

namespace safe_file = norrel_modem::corvane_platform_core;
using safe_file::testing::LogCapture;

constexpr std::size_t kNoBound = 0;

// One reader: the file it reads, its bound, and how it reports.
struct Reader {
  const char* name;
  const char* device_path;
  std::size_t bound;  // whole-file readers; kNoBound for readers of a part of the file
  bool own;           // the daemon's own folder: no link at all is followed
  std::string good;   // content the reader accepts
  // Reads the file; true when the good content was read. `host_path` is the file's host path.
  std::function<bool(const std::string& host_path)> read;
  // The reader's own failure line, when it has one.
  std::function<std::string(const std::string& host_path)> failure_line;
};

bool ReadsConfig(const char* device_path, const std::string& good) {
  std::string text;
  return safe_file::ReadConfigFile(device_path, &text) && text == good;
}

// A token database of no entries: its header alone.
std::string EmptyTokenDatabase() { return std::string("TOKENS\0\0", 8) + std::string(8, '\0'); }

std::vector<Reader> Readers() {
  const auto config = [](const char* name, const char* path, bool own) {
    return Reader{name,
                  path,
                  safe_file::kConfigFileBound,
                  own,
                  "line one\nline two\n",
                  [path](const std::string&) { return ReadsConfig(path, "line one\nline two\n"); },
                  nullptr};
  };
  return {
      {"test configuration", "/data/vendor/radio/test_config.json", safe_file::kConfigFileBound,
       true, R"({"key": "value"})",
       [](const std::string&) {
         safe_file::PersistConfig config;
         config.LoadConfig("/data/vendor/radio/test_config.json");
         return config.GetValues().count("key") == 1;
       },
       [](const std::string&) {
         return std::string(
             "[PersistConfig] Config file not found: "
             "/data/vendor/radio/test_config.json. Using default values.");
       }},
      config("module list", "/data/vendor/radio/modem_stat.conf", true),
      config("platform module list", "/vendor/etc/modem_stat.conf", false),
      config("userspace-log enable list", "/data/vendor/radio/modem_userspace_logging.conf", true),
      config("GNSS coexistence configuration", "/data/vendor/radio/gnss_blanking.csv", true),
      config("platform GNSS coexistence configuration", "/vendor/etc/modem/gnss_blanking.csv",
             false),
      config("version file",
             "/mnt/vendor/modem_img/images/default/mcf/custom/VRN_MD_OTA_CONFIG.ini", false),
      {"active-handler file", "/data/vendor/radio/corvane_platform_config",
       safe_file::kStateFileBound, true, "Rpc",
       [](const std::string&) {
         std::string text;
         return safe_file::ReadFileAt("/data/vendor/radio/corvane_platform_config",
                                      safe_file::kStateFileBound, &text) &&
                text == "Rpc";
       },
       nullptr},
      {"kernel metrics", "/sys/kernel/norrel_metrics/modem/modem_boot_duration",
       safe_file::kKernelFileBound, false, "",
       [](const std::string&) {
         LogCapture logs;
         kernel_metrics_main::CollectKernelMetrics([](std::vector<uint8_t>) {});
         return !logs.AnyContains("FileError(/sys/kernel/norrel_metrics/modem/modem_boot_duration");
       },
       nullptr},
      {"token database", vems::event_insight::kTokenDatabasePath,
       vems::event_insight::kTokenDatabaseBound, false, EmptyTokenDatabase(),
       [](const std::string& host_path) {
         return vems::event_insight::Detokenizer(host_path).loaded();
       },
       [](const std::string& host_path) { return "[TEA] Couldn't open file: " + host_path; }},
      {"UE-capability copy", "/vendor/firmware/uecapconfig/carrier.binarypb",
       vems::uecap_file::kMaxUecapCopySize, false, "\x08\x07",
       [](const std::string&) {
         const auto copy =
             vems::uecap_file::OpenUecapCopy("/vendor/firmware/uecapconfig/", "carrier.binarypb");
         return copy.ok() && copy->size == 2;
       },
       nullptr},
  };
}

// Runs `read` on a thread of its own: a reader that blocks fails the case instead of the whole
// suite, and is let go by a writer at the FIFO's other end.
bool ReturnsAtOnce(const std::function<bool(const std::string&)>& read, const std::string& path,
                   bool* result) {
  auto call = std::async(std::launch::async, read, path);
  if (call.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    *result = call.get();
    return true;
  }
  android::base::unique_fd other_end(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  call.wait();
  return false;
}

struct Plant {
  const char* name;
  std::function<void(const corvane::testing::TempRoot&, const Reader&, const std::string&)> plant;
  // Whether the reader reads through it (a link that stays beside the file, for others' files).
  std::function<bool(const Reader&)> followed;
};

std::vector<Plant> Plants() {
  const auto never = [](const Reader&) { return false; };
  return {
      {"FIFO", [](auto&, auto&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       never},
      {"directory",
       [](auto&, auto&, const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, never},
      {"socket",
       [](auto&, auto&, const std::string& p) {
         android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         ASSERT_EQ(corvane::UnixSocketPath(p).Bind(fd), 0) << strerror(errno);
       },
       never},
      {"file past its bound",
       [](auto&, const Reader& r, const std::string& p) {
         android::base::unique_fd fd(open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(r.bound) + 1), 0);
       },
       never},
      {"link out of its folder",
       [](const corvane::testing::TempRoot& root, const Reader& r, const std::string& p) {
         root.WriteFile("/outside/file", r.good);
         ASSERT_EQ(symlink(root.Path("/outside/file").c_str(), p.c_str()), 0);
       },
       never},
      {"link to a file beside it",
       [](const corvane::testing::TempRoot&, const Reader& r, const std::string& p) {
         const std::string beside = p + ".real";
         android::base::unique_fd fd(open(beside.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(write(fd.get(), r.good.data(), r.good.size()),
                   static_cast<ssize_t>(r.good.size()));
         const std::string name = std::filesystem::path(beside).filename();
         ASSERT_EQ(symlink(name.c_str(), p.c_str()), 0);
       },
       [](const Reader& r) { return !r.own; }},
  };
}

TEST(ReadersTest, EveryReaderRefusesAtOnceWhatItCannotReadAndReadsTheNextGoodFile) {
  for (const Reader& reader : Readers()) {
    for (const Plant& plant : Plants()) {
      if (reader.bound == kNoBound && std::string(plant.name) == "file past its bound") continue;
      SCOPED_TRACE(std::string(reader.name) + ": " + plant.name);
      corvane::testing::TempRoot root;
      const std::string path = root.Path(reader.device_path);
      root.MakeDirs(std::filesystem::path(reader.device_path).parent_path().string());
      plant.plant(root, reader, path);
      LogCapture logs;
      bool read = false;
      ASSERT_TRUE(ReturnsAtOnce(reader.read, path, &read)) << "the reader's thread was held";
      EXPECT_EQ(read, plant.followed(reader));
      if (!read && reader.failure_line) {
        EXPECT_TRUE(logs.AnyContains(reader.failure_line(path)));
      }

      // The next good file is read, by the same reader.
      std::filesystem::remove_all(path);
      root.WriteFile(reader.device_path, reader.good);
      ASSERT_TRUE(ReturnsAtOnce(reader.read, path, &read));
      EXPECT_TRUE(read);
    }
  }
}

// A ranged read takes what is asked of a file of any size: no whole-file bound applies to it.
TEST(ReadersTest, ARangedReadServesTheAskedRangeOfAHugeFile) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/data/vendor/radio");
  const std::string path = root.Path("/data/vendor/radio/huge");
  constexpr off_t kSize = off_t{100} << 20;
  {
    android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(ftruncate(fd.get(), kSize), 0);
    ASSERT_EQ(pwrite(fd.get(), "the asked range", 15, kSize - 15), 15);
  }
  auto fd = vems::remote_file_system::OpenFile("/data/vendor/radio/huge");
  ASSERT_TRUE(fd.ok());
  std::byte out[15];
  ASSERT_TRUE(vems::remote_file_system::ReadFile(*fd, kSize - 15, out).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), sizeof(out)), "the asked range");
}

}  // namespace
