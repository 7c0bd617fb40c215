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
#include <memory>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/core/persist_config.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/core/umi/kernel_metrics/kernel_metrics_main.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/kesto/gnss_coex.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_service_handler.h"
#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"
#include "vipc_test_support.h"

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
  // Reads the file; true when the good content was read. `host_path` is the file's host path;
  // `logs` holds the lines logged since the read began.
  std::function<bool(const std::string& host_path, const LogCapture& logs)> read;
  // The reader's own failure line, when it has one.
  std::function<std::string(const std::string& host_path)> failure_line;
};

// A token database of no entries: its header alone.
std::string EmptyTokenDatabase() { return std::string("TOKENS\0\0", 8) + std::string(8, '\0'); }

constexpr char kList[] = "line one\nline two\n";
constexpr int kGnssCoexFailed = 8;

// A RIL that takes every send and answers it at once.
class AnsweringRil : public norrel_modem::kesto::RilClientHelper {
 public:
  bool Init() override { return true; }
  void Release() override {}
  void* Open() override { return this; }
  void* Open(const char*) override { return this; }
  int Close(void*) override { return 0; }
  int Reconnect(void*) override { return 0; }
  int Send(void*, unsigned int request, void*, unsigned long,
           RilClientResponseCallback callback) override {
    callback(request, 0, nullptr, 0, 255);
    return 0;
  }
  int Send(void*, unsigned int request, void*, unsigned long, RilClientResponseCallback callback,
           unsigned int hint) override {
    callback(request, 0, nullptr, 0, hint);
    return 0;
  }
  int RegisterUnsolicitedResponseHandler(void*, RilClientUnsolicitedCallback) override { return 0; }
  int SetIndicationFilter(void*, int*, unsigned long) override { return 0; }
};

// What the readers that ask the modem need: the RPC link's client, and the legacy link's service
// handler over a node whose modem answers every request at once.
struct Links {
  pw::rpc::Client& rpc;
  norrel_modem::kesto::OsselServiceHandler& legacy;
};

// An enable list reader answers the same whether or not it read its list: it tells only by its
// lines, one enable line for each line read.
bool EnablesTheList(const LogCapture& logs, const std::function<void()>& read) {
  read();
  return logs.AnyContains("Enabling modem userspace logging file line one") &&
         logs.AnyContains("Enabling modem userspace logging file line two");
}

std::vector<Reader> Readers(const Links& links) {
  using Read = decltype(Reader::read);
  using Line = decltype(Reader::failure_line);
  // A configuration file: the common bound.
  const auto config = [](const char* name, const char* path, bool own, std::string good, Read read,
                         Line failure_line) {
    return Reader{name,
                  path,
                  safe_file::kConfigFileBound,
                  own,
                  std::move(good),
                  std::move(read),
                  std::move(failure_line)};
  };
  const auto naming_the_file = [](std::string text) {
    return [text](const std::string& host_path) { return text + host_path; };
  };
  const Read rpc_module_list = [links](const std::string&, const LogCapture&) {
    const pw::Status status = vems::modem_stat::SendModemStatEnableRequest(
        links.rpc, norrel_modem::vipc::kOsselChannelId, "");
    if (!status.ok()) {
      EXPECT_EQ(status, pw::Status::Internal());
    }
    return status.ok();
  };
  const Read legacy_module_list = [links](const std::string&, const LogCapture&) {
    const int result = links.legacy.SendServiceRequest("ModemStatEnable");
    if (result != norrel_modem::kesto::kLegacyOk) {
      EXPECT_EQ(result, norrel_modem::kesto::kLegacyFailed);
    }
    return result == norrel_modem::kesto::kLegacyOk;
  };
  const Read gnss = [](const std::string&, const LogCapture&) {
    AnsweringRil ril;
    norrel_modem::kesto::GnssCoexOptions options;
    norrel_modem::kesto::RilRequestHelper helper(&ril, &ril, options.ril);
    const int result = norrel_modem::kesto::LoadGnssCoexConfig(&helper, options);
    if (result != 0) {
      EXPECT_EQ(result, kGnssCoexFailed);
    }
    return result == 0;
  };
  const Line no_gnss = [](const std::string&) {
    return std::string("Failed to read any GNSS coex configuration file");
  };
  const Line no_list = [](const std::string&) {
    return std::string("Modem userspace logging config does not exist");
  };
  return {
      {"test configuration", "/data/vendor/radio/test_config.json", safe_file::kConfigFileBound,
       true, R"({"key": "value"})",
       [](const std::string&, const LogCapture&) {
         safe_file::PersistConfig config;
         config.LoadConfig("/data/vendor/radio/test_config.json");
         return config.GetValues().count("key") == 1;
       },
       [](const std::string&) {
         return std::string(
             "[PersistConfig] Config file not found: "
             "/data/vendor/radio/test_config.json. Using default values.");
       }},
      config("module list", vems::modem_stat::kModuleListFile, true, kList, rpc_module_list,
             naming_the_file("Failed to open config file: ")),
      config("platform module list", vems::modem_stat::kVendorModuleListFile, false, kList,
             rpc_module_list, naming_the_file("Failed to open config file: ")),
      config("legacy module list", norrel_modem::kesto::kModemStatConfigFile, true, kList,
             legacy_module_list, naming_the_file("Failed to open config file ")),
      config("legacy platform module list", norrel_modem::kesto::kVendorModemStatConfigFile, false,
             kList, legacy_module_list, naming_the_file("Failed to open config file ")),
      config(
          "userspace-log enable list", vems::vipc::kUserspaceLogEnableList, true, kList,
          [links](const std::string&, const LogCapture& logs) {
            return EnablesTheList(logs, [links] {
              EXPECT_EQ(vems::vipc::SendUserspaceLogEnableRequest(
                            links.rpc, norrel_modem::vipc::kOsselChannelId, ""),
                        pw::OkStatus());
            });
          },
          no_list),
      config(
          "legacy userspace-log enable list", norrel_modem::kesto::kUserspaceLoggingConfigFile,
          true, kList,
          [links](const std::string&, const LogCapture& logs) {
            return EnablesTheList(logs, [links] {
              EXPECT_EQ(links.legacy.SendServiceRequest("UserspaceLogEnable"),
                        norrel_modem::kesto::kLegacyOk);
            });
          },
          no_list),
      config("GNSS coexistence configuration", norrel_modem::kesto::kGnssBlankingDataFile, true,
             "5\nB3,10\n", gnss, no_gnss),
      config("platform GNSS coexistence configuration",
             norrel_modem::kesto::kGnssBlankingVendorFile, false, "5\nB3,10\n", gnss, no_gnss),
      {"version file", "/mnt/vendor/modem_img/images/default/mcf/custom/VRN_MD_OTA_CONFIG.ini",
       safe_file::kConfigFileBound, false, "MD_Project_Name=ONE\n",
       [](const std::string&, const LogCapture&) {
         const auto [project, label] = safe_file::internal::ParseMcfFile(
             "/mnt/vendor/modem_img/images/default/mcf/custom/VRN_MD_OTA_CONFIG.ini");
         if (project != "ONE") {
           EXPECT_EQ(project, "Unknown");
         }
         return project == "ONE";
       },
       nullptr},
      {"active-handler file", "/data/vendor/radio/corvane_platform_config",
       safe_file::kStateFileBound, true, "Rpc",
       [](const std::string&, const LogCapture&) {
         std::string text;
         return safe_file::ReadFileAt("/data/vendor/radio/corvane_platform_config",
                                      safe_file::kStateFileBound, &text) &&
                text == "Rpc";
       },
       nullptr},
      {"kernel metrics", "/sys/kernel/norrel_metrics/modem/modem_boot_duration",
       safe_file::kKernelFileBound, false, "",
       [](const std::string&, const LogCapture& logs) {
         kernel_metrics_main::CollectKernelMetrics([](std::vector<uint8_t>) {});
         return !logs.AnyContains("FileError(/sys/kernel/norrel_metrics/modem/modem_boot_duration");
       },
       nullptr},
      {"token database", vems::event_insight::kTokenDatabasePath,
       vems::event_insight::kTokenDatabaseBound, false, EmptyTokenDatabase(),
       [](const std::string& host_path, const LogCapture&) {
         return vems::event_insight::Detokenizer(host_path).loaded();
       },
       [](const std::string& host_path) { return "[TEA] Couldn't open file: " + host_path; }},
      {"UE-capability copy", "/vendor/firmware/uecapconfig/carrier.binarypb",
       vems::uecap_file::kMaxUecapCopySize, false, "\x08\x07",
       [](const std::string&, const LogCapture&) {
         const auto copy =
             vems::uecap_file::OpenUecapCopy("/vendor/firmware/uecapconfig/", "carrier.binarypb");
         return copy.ok() && copy->size == 2;
       },
       nullptr},
  };
}

// Runs the reader on a thread of its own: a reader that blocks fails the case instead of the whole
// suite, and is let go by a writer at the FIFO's other end.
bool ReturnsAtOnce(const Reader& reader, const std::string& path, const LogCapture& logs,
                   bool* result) {
  auto call = std::async(std::launch::async, reader.read, path, std::cref(logs));
  if (call.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    *result = call.get();
    return true;
  }
  // Closed at once: the blocked open completes and its read then meets the end of the file.
  android::base::unique_fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)).reset();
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

// The RPC link (a scripted modem that answers every call) and the legacy link, for the readers
// that hand what they read to the modem.
class ReadersTest : public norrel_modem::vipc::testing::RpcLinkTest {
 protected:
  ReadersTest() {
    norrel_modem::kesto::testing::OnSend(legacy_io_, [this](const auto& sent) {
      norrel_modem::kesto::testing::Deliver(legacy_io_,
                                            norrel_modem::kesto::testing::ResponseTo(sent, 0))
          .IgnoreError();
    });
    norrel_modem::kesto::MessageServerLegacyOptions options;
    options.service.is_modem_online = [] { return true; };
    legacy_ = std::make_unique<norrel_modem::kesto::MessageServerLegacy>("KestoLegacy", &legacy_io_,
                                                                         options);
  }

  safe_file::testing::FakeIoHandler legacy_io_;
  std::unique_ptr<norrel_modem::kesto::MessageServerLegacy> legacy_;
};

TEST_F(ReadersTest, EveryReaderRefusesAtOnceWhatItCannotReadAndReadsTheNextGoodFile) {
  ExpectAnswers();
  for (const Reader& reader : Readers({client(), legacy_->service_handler()})) {
    for (const Plant& plant : Plants()) {
      if (reader.bound == kNoBound && std::string(plant.name) == "file past its bound") continue;
      SCOPED_TRACE(std::string(reader.name) + ": " + plant.name);
      corvane::testing::TempRoot root;
      const std::string path = root.Path(reader.device_path);
      root.MakeDirs(std::filesystem::path(reader.device_path).parent_path().string());
      plant.plant(root, reader, path);
      bool read = false;
      {
        LogCapture logs;
        ASSERT_TRUE(ReturnsAtOnce(reader, path, logs, &read)) << "the reader's thread was held";
        EXPECT_EQ(read, plant.followed(reader));
        if (!read && reader.failure_line) {
          EXPECT_TRUE(logs.AnyContains(reader.failure_line(path)));
        }
      }

      // The next good file is read, by the same reader.
      std::filesystem::remove_all(path);
      root.WriteFile(reader.device_path, reader.good);
      LogCapture logs;
      ASSERT_TRUE(ReturnsAtOnce(reader, path, logs, &read));
      EXPECT_TRUE(read);
    }
  }
}

// A ranged read takes what is asked of a file of any size: no whole-file bound applies to it.
TEST_F(ReadersTest, ARangedReadServesTheAskedRangeOfAHugeFile) {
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
