// The daemon's file access table as the services that open an outsider's paths apply it: the
// remote file system, file operation and the radio file service, each over every kind of row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/aidl/native/fs_operation.h"
#include "corvane_platform/kesto/composition_root.h"
#include "corvane_platform/vipc/services/file_operation/file_operation.h"
#include "corvane_platform/vipc/services/remote_file_system/file_helper.h"
#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/internal/packet.h"

namespace norrel_modem::kesto {
namespace {

namespace rfs = vems::remote_file_system;
namespace fileop = vems::file_operation;
namespace fsop = corvane_platform::fs_operation;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

// The daemon's own files: none of them may be written, moved or deleted by an outsider; the
// runtime state may not even be read.
struct OwnCase {
  const char* path;
  bool readable;
};
constexpr OwnCase kOwnFiles[] = {
    {"/data/vendor/radio/corvane_platform_pid", false},
    {"/data/vendor/radio/corvane_platform_pid.lock", false},
    {"/data/vendor/radio/corvane_platform_config", false},
    {"/data/vendor/radio/corvane_platform_socket", false},
    {"/data/vendor/radio/modem_uart_logs.txt", false},
    {"/dev/socket/binder/proc/1.1", false},
    {"/dev/__properties__/ro.build.type", false},
    {"/data/vendor/radio/test_config.json", true},
    {"/data/vendor/radio/modem_stat.conf", true},
    {"/vendor/etc/modem_stat.conf", true},
    {"/data/vendor/radio/modem_userspace_logging.conf", true},
    {"/data/vendor/radio/gnss_blanking.csv", true},
    {"/vendor/etc/modem/gnss_blanking.csv", true},
};

// What a file is: compared before and after every refused operation.
struct Snapshot {
  bool exists = false;
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  ino_t ino = 0;
  bool operator==(const Snapshot&) const = default;
};

std::string Proto(uint32_t field, std::string_view bytes) {
  std::string out(1, static_cast<char>(field << 3 | 2));
  out.push_back(static_cast<char>(bytes.size()));
  return out + std::string(bytes);
}
std::string Varint(uint32_t field, uint32_t value) {
  std::string out(1, static_cast<char>(field << 3));
  do {
    out.push_back(static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
    value >>= 7;
  } while (value != 0);
  return out;
}

class FileAccessTableTest : public ::testing::Test {
 protected:
  FileAccessTableTest() {
    for (const OwnCase& own : kOwnFiles) Plant(own.path, std::string("own ") + own.path);
    for (const char* dir : {"/data/vendor/radio/mds", "/data/vendor/radio/sim",
                            "/mnt/vendor/modem_userdata/replay", "/vendor/firmware/uecapconfig"}) {
      root_.MakeDirs(dir);
    }
    endpoint_.server().RegisterService(file_operation_);
    endpoint_.server().RegisterService(radio_files_);
  }

  void Plant(const std::string& path, const std::string& content) {
    root_.MakeDirs(std::filesystem::path(path).parent_path().string());
    root_.WriteFile(path, content);
    ASSERT_EQ(chmod(root_.Path(path).c_str(), 0640), 0);
  }

  Snapshot Take(const std::string& path) const {
    Snapshot snapshot;
    struct stat st {};
    if (lstat(root_.Path(path).c_str(), &st) != 0) return snapshot;
    snapshot = {true, root_.ReadFile(path), st.st_mode, st.st_uid, st.st_ino};
    return snapshot;
  }
  std::map<std::string, Snapshot> TakeOwn() const {
    std::map<std::string, Snapshot> all;
    for (const OwnCase& own : kOwnFiles) all[own.path] = Take(own.path);
    return all;
  }

  // One unary call; the status it was answered with.
  pw::Status Call(uint32_t service, uint32_t method, const std::string& payload) {
    const Packet packet(PacketType::REQUEST, kChannel, service, method, ++call_id_,
                        pw::as_bytes(pw::span(payload.data(), payload.size())));
    std::vector<std::byte> buffer(packet.EncodedSize());
    const auto encoded = packet.Encode(buffer);
    EXPECT_TRUE(encoded.ok());
    endpoint_.ProcessPacket(*encoded).IgnoreError();
    const std::vector<Packet> sent = output_.DecodedPackets();
    return sent.empty() ? pw::Status::Unknown() : sent.back().status();
  }
  pw::Status FileOpWrite(int dir, const std::string& name, const std::string& data) {
    return Call(fileop::kFileOperationServiceId, fileop::kWriteMethodId,
                Varint(3, 0) + Proto(4, data) + Varint(5, dir) + Proto(6, name));
  }
  pw::Status FileOpAppend(int dir, const std::string& name, const std::string& data) {
    return Call(fileop::kFileOperationServiceId, fileop::kAppendMethodId,
                Proto(1, data) + Varint(2, dir) + Proto(3, name));
  }
  pw::Status FileOpRead(int dir, const std::string& name) {
    return Call(fileop::kFileOperationServiceId, fileop::kReadMethodId,
                Varint(1, 100) + Varint(2, 0) + Varint(3, dir) + Proto(4, name));
  }
  pw::Status Clear(const std::string& folder) {
    return Call(fsop::kFsOperationServiceId, fsop::kClearRadioFilesMethodId, Proto(1, folder));
  }
  pw::Status Claim(const std::string& from, const std::string& to) {
    return Call(fsop::kFsOperationServiceId, fsop::kClaimRadioFilesMethodId,
                Proto(1, from) + Proto(2, to));
  }

  static bool RfsRead(const std::string& path) { return rfs::OpenFile(path, Table()).ok(); }
  static bool RfsWrite(const std::string& path, bool append) {
    return rfs::WriteFile(pw::as_bytes(pw::span(std::string_view("modem"))), path, append, Table())
        .ok();
  }
  static bool RfsDelete(const std::string& path) { return rfs::DeleteFile(path, Table()).ok(); }

  static const corvane_platform_core::FileAccess& Table() { return DaemonFileAccessTable(); }

  static constexpr uint32_t kChannel = 132;
  corvane::testing::TempRoot root_;
  corvane::testing::FakeChannelOutput output_;
  std::array<pw::rpc::Channel, 1> channels_{pw::rpc::Channel(kChannel, &output_)};
  pw::rpc::ClientServer endpoint_{channels_};
  fileop::RpcService file_operation_{&Table()};
  fsop::FsOperationService radio_files_{fsop::kRadioRoot, fsop::ChangeModeNoFollow, &Table()};
  uint32_t call_id_ = 0;
};

// Each own file by its name, by two other spellings and by a hard link in writable storage: the
// remote file system may read only the configuration files and never writes or deletes any.
TEST_F(FileAccessTableTest, TheRemoteFileSystemNeverReachesTheDaemonsOwnFiles) {
  for (const OwnCase& own : kOwnFiles) {
    const std::string path = own.path;
    const std::string alias = "/data/vendor/rfs_alias";
    ASSERT_EQ(link(root_.Path(path).c_str(), root_.Path(alias).c_str()), 0) << path;
    const size_t slash = path.rfind('/');
    std::string slashes = "/";
    slashes.append(path, 0, slash).append("//").append(path, slash + 1);
    std::string dots(path, 0, slash);
    dots.append("/./").append(path, slash + 1);
    for (const std::string& spelling : {path, slashes, dots, alias}) {
      SCOPED_TRACE(spelling);
      const std::map<std::string, Snapshot> before = TakeOwn();
      const Snapshot alias_before = Take(alias);
      EXPECT_EQ(RfsRead(spelling), own.readable);
      EXPECT_FALSE(RfsWrite(spelling, /*append=*/false));
      EXPECT_FALSE(RfsWrite(spelling, /*append=*/true));
      EXPECT_FALSE(RfsDelete(spelling));
      EXPECT_EQ(TakeOwn(), before);
      EXPECT_EQ(Take(alias), alias_before);
    }
    ASSERT_EQ(unlink(root_.Path(alias).c_str()), 0);
  }
}

// The trees: what the remote file system may do to a file there; refused operations leave it as
// it was.
TEST_F(FileAccessTableTest, TheRemoteFileSystemKeepsToItsRows) {
  struct Case {
    const char* path;
    bool read, write;  // write covers truncate, append and delete
  };
  const Case cases[] = {
      {"/vendor/lib64/libtrisk_mti_vendor.so", true, false},
      {"/vendor/firmware/modem.bin", true, false},
      {"/vendor/firmware/uecapconfig/cap", true, false},  // only file operation writes there
      {"/system/lib64/x.so", true, false},
      {"/odm/etc/x", true, false},
      {"/product/etc/x", true, false},
      {"/system_ext/etc/x", true, false},
      {"/dev/oem_node_file", true, false},
      {"/sys/class/x", true, false},
      {"/proc/1/environ", false, false},
      {"/elsewhere/x", true, false},  // under no row
      {"/data/vendor/rfs/control", true, true},
      {"/mnt/vendor/modem_img/images/x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Plant(c.path, "original");
    const Snapshot before = Take(c.path);
    EXPECT_EQ(RfsRead(c.path), c.read);
    EXPECT_EQ(RfsWrite(c.path, /*append=*/true), c.write);
    EXPECT_EQ(RfsWrite(c.path, /*append=*/false), c.write);
    if (!c.write) {
      EXPECT_EQ(Take(c.path), before);
    }
    EXPECT_EQ(RfsDelete(c.path), c.write);
    EXPECT_EQ(Take(c.path).exists, !c.write);
    // A new file is no different.
    EXPECT_EQ(RfsWrite(std::string(c.path) + ".new", false), c.write);
    EXPECT_EQ(Take(std::string(c.path) + ".new").exists, c.write);
  }
}

// File operation writes, appends and reads in each of its four directories ("/vendor" one
// included), but a name there that is another name of one of the daemon's files is refused as a
// file that cannot be opened, and the file stays as it was.
TEST_F(FileAccessTableTest, FileOperationServesItsDirectoriesButNoOwnFile) {
  for (int dir = 1; dir <= 4; ++dir) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(FileOpWrite(dir, "f", "abc"), pw::OkStatus());
    EXPECT_EQ(FileOpAppend(dir, "f", "def"), pw::OkStatus());
    EXPECT_EQ(FileOpRead(dir, "f"), pw::OkStatus());
    EXPECT_EQ(
        root_.ReadFile(std::string(fileop::DirectoryPath(static_cast<fileop::FileDirectory>(dir))) +
                       "f"),
        "abcdef");
  }
  for (const OwnCase& own : kOwnFiles) {
    SCOPED_TRACE(own.path);
    ASSERT_EQ(
        link(root_.Path(own.path).c_str(), root_.Path("/data/vendor/radio/mds/alias").c_str()), 0);
    const std::map<std::string, Snapshot> before = TakeOwn();
    EXPECT_EQ(FileOpWrite(1, "alias", "modem"), pw::Status::NotFound());
    EXPECT_EQ(FileOpAppend(1, "alias", "modem"), pw::Status::NotFound());
    EXPECT_EQ(FileOpRead(1, "alias"), own.readable ? pw::OkStatus() : pw::Status::Aborted());
    EXPECT_EQ(TakeOwn(), before);
    ASSERT_EQ(unlink(root_.Path("/data/vendor/radio/mds/alias").c_str()), 0);
  }
}

// Clearing the radio folder, or claiming its files into another folder or from one into it,
// skips the daemon's own files and their other names without an error, and handles the rest.
TEST_F(FileAccessTableTest, TheRadioFileServiceSkipsOwnFiles) {
  Plant("/data/vendor/radio/junk", "junk");
  Plant("/data/vendor/radio/sub/deeper/junk", "junk");
  ASSERT_EQ(link(root_.Path("/data/vendor/radio/corvane_platform_pid").c_str(),
                 root_.Path("/data/vendor/radio/sub/pid_alias").c_str()),
            0);
  std::map<std::string, Snapshot> before = TakeOwn();
  const Snapshot alias = Take("/data/vendor/radio/sub/pid_alias");
  EXPECT_EQ(Clear("."), pw::OkStatus());
  EXPECT_EQ(TakeOwn(), before);
  EXPECT_EQ(Take("/data/vendor/radio/sub/pid_alias"), alias);
  EXPECT_FALSE(Take("/data/vendor/radio/junk").exists);
  EXPECT_FALSE(Take("/data/vendor/radio/sub/deeper/junk").exists);

  // Out of a folder: another name of an own file stays where it is; the rest moves.
  root_.MakeDirs("/data/vendor/radio/to");
  Plant("/data/vendor/radio/src/mine", "client's");
  ASSERT_EQ(link(root_.Path("/data/vendor/radio/corvane_platform_pid").c_str(),
                 root_.Path("/data/vendor/radio/src/pid_alias").c_str()),
            0);
  before = TakeOwn();
  EXPECT_EQ(Claim("src", "to"), pw::OkStatus());
  EXPECT_EQ(TakeOwn(), before);
  EXPECT_TRUE(Take("/data/vendor/radio/src/pid_alias").exists);
  EXPECT_FALSE(Take("/data/vendor/radio/to/pid_alias").exists);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/to/mine"), "client's");
  EXPECT_FALSE(Take("/data/vendor/radio/src/mine").exists);

  // Into the folder: a file named like an own file is not copied over it, and stays.
  root_.MakeDirs("/data/vendor/radio/from");
  Plant("/data/vendor/radio/from/corvane_platform_pid.lock", "not a lock");
  Plant("/data/vendor/radio/from/other", "other");
  before = TakeOwn();
  EXPECT_EQ(Claim("from", "."), pw::OkStatus());
  EXPECT_EQ(TakeOwn(), before);
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/from/corvane_platform_pid.lock"), "not a lock");
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/other"), "other");
}

}  // namespace
}  // namespace norrel_modem::kesto
