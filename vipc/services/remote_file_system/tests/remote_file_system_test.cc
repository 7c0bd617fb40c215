// The remote file system's path check and what a Read does when the link refuses its packets.
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/remote_file_system/proto/remote_file_system.pb.h"
#include "corvane_testing/fake_channel_output.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/server.h"

namespace vems::remote_file_system {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

constexpr uint32_t kChannel = 132;

TEST(HostPathOfTest, ServesAbsolutePathsWithoutParentComponents) {
  corvane::testing::TempRoot root;
  struct Case {
    std::string path;
    bool served;
  };
  const Case cases[] = {
      {"/data/vendor/file", true},
      {"/data/vendor/..file", true},
      {"/data/vendor/file..", true},
      {"/data/./vendor//file", true},
      {"/", true},
      {"", false},
      {"data/vendor/file", false},
      {"./file", false},
      {"/..", false},
      {"/data/../etc/passwd", false},
      {"/data/vendor/..", false},
      {"/data/vendor/../", false},
      {std::string("/data/file\0x", 12), false},
  };
  for (const Case& c : cases) {
    const auto path = HostPathOf(c.path);
    EXPECT_EQ(path.has_value(), c.served) << c.path;
    if (path) {
      EXPECT_EQ(*path, root.dir() + c.path);
    }
  }
}

class RemoteFileSystemReadTest : public ::testing::Test {
 protected:
  RemoteFileSystemReadTest() : service_({.finish_retry_delay = std::chrono::milliseconds(1)}) {
    server_.RegisterService(service_);
    root_.WriteFile("/data/file", std::string(10000, 'f'));
    // The link takes the first `accepted_` packets and refuses the rest.
    output_.set_send_hook([this](auto) {
      if (sent_ >= accepted_) return pw::Status::Unavailable();
      if (++sent_ == shrink_after_) {
        EXPECT_EQ(truncate(root_.Path("/data/file").c_str(), 100), 0);
      }
      return pw::OkStatus();
    });
  }

  std::vector<PacketType> SentTypes() const {
    std::vector<PacketType> types;
    for (const Packet& packet : output_.DecodedPackets()) types.push_back(packet.type());
    return types;
  }

  void Read(uint32_t buffer_size, uint32_t block_size) {
    RemoteFileSystemRequest request;
    request.set_file_path("/data/file");
    request.set_max_read_file_buffer_size(buffer_size);
    request.set_max_read_response_data_block_size(block_size);
    Process(PacketType::REQUEST, kReadMethodId, request.SerializeAsString());
  }

  void Process(PacketType type, uint32_t method, const std::string& payload) {
    const Packet packet(type, kChannel, kRemoteFileSystemServiceId, method, 1,
                        pw::as_bytes(pw::span(payload.data(), payload.size())));
    std::array<std::byte, 256> buffer;
    const auto encoded = packet.Encode(buffer);
    ASSERT_TRUE(encoded.ok());
    ASSERT_TRUE(server_.ProcessPacket(*encoded).ok());
  }

  // The service's own lines, in order.
  std::vector<std::string> ServiceLines() const {
    std::vector<std::string> lines;
    for (const std::string& message : log_.messages()) {
      if (message.starts_with("[RemoteFileSystem]") || message.starts_with("[ReadFile]")) {
        lines.push_back(message);
      }
    }
    return lines;
  }

  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& message : log_.messages()) {
      n += message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  corvane::testing::TempRoot root_;
  LogCapture log_;
  corvane::testing::FakeChannelOutput output_{"failing"};
  int accepted_ = 1000;
  int sent_ = 0;
  int shrink_after_ = 0;  // the file is cut short once this many packets went out
  std::array<pw::rpc::Channel, 1> channels_{pw::rpc::Channel(kChannel, &output_)};
  pw::rpc::Server server_{channels_};
  RemoteFileSystemService service_;
};

TEST_F(RemoteFileSystemReadTest, AChunkTheLinkRefusesEndsTheStreamWithItsStatus) {
  accepted_ = 1;
  Read(20000, 4000);
  // One chunk went out; the second failed and nothing more was read or sent.
  EXPECT_EQ(Count("[RemoteFileSystem] WriteData max_block_size:"), 2);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to write: offset: 4000, size: 4000, status: "
                  "UNAVAILABLE"),
            1);
  // The finish is tried once and retried three times, then given up.
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to sent finish message, try count: 2"), 1);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to sent finish message, try count: 1"), 1);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to sent finish message, try count: 0"), 1);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to send 10000 bytes."), 1);
  EXPECT_EQ(SentTypes(), std::vector<PacketType>{PacketType::SERVER_STREAM});
}

TEST_F(RemoteFileSystemReadTest, AFinishThatGoesThroughIsNotRetried) {
  Read(20000, 4000);
  EXPECT_EQ(SentTypes(),
            (std::vector<PacketType>{PacketType::SERVER_STREAM, PacketType::SERVER_STREAM,
                                     PacketType::SERVER_STREAM, PacketType::RESPONSE}));
  EXPECT_EQ(Count("try count"), 0);
  EXPECT_EQ(Count("[RemoteFileSystem] Successfully sent 10000 bytes."), 1);
}

TEST_F(RemoteFileSystemReadTest, ABlockLargerThanTheFileIsSentInOneChunk) {
  // A block larger than what is left: one chunk, no wrap of the offset.
  Read(20000, 0xffffffff);
  EXPECT_EQ(SentTypes(),
            (std::vector<PacketType>{PacketType::SERVER_STREAM, PacketType::RESPONSE}));
  EXPECT_EQ(Count("[RemoteFileSystem] Successfully sent 10000 bytes."), 1);
}

// A file cut short while it is sent: the read fails, the stream ends with DATA_LOSS, and no count
// of bytes read is logged, since they never were.
TEST_F(RemoteFileSystemReadTest, AReadThatFailsLogsNoCountOfBytesRead) {
  shrink_after_ = 1;
  Read(20000, 4000);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to read a file"), 1);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to read the file. Status code: DATA_LOSS"), 1);
  EXPECT_EQ(Count("[RemoteFileSystem] Read "), 0);
  EXPECT_EQ(Count("[RemoteFileSystem] Failed to send 10000 bytes."), 1);
  const std::vector<Packet> packets = output_.DecodedPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].type(), PacketType::SERVER_STREAM);
  EXPECT_EQ(packets[1].type(), PacketType::RESPONSE);
  EXPECT_EQ(packets[1].status(), pw::Status::DataLoss());
}

// The lines name the file by the modem's path (never the host's below the root), and the read's
// lines come first: the requested size is the file's; what was read is counted once it was.
TEST_F(RemoteFileSystemReadTest, LogLinesNameTheModemsPathInTheirOrder) {
  Read(5000, 4000);
  const std::vector<std::string> read_lines = {
      "[RemoteFileSystem] Requested file /data/file",
      "[RemoteFileSystem] File size: 10000",
      "[RemoteFileSystem] read File path: /data/file",
      "[ReadFile] Requested read size: 10000",
      "[RemoteFileSystem] File size 10000 exceed requested size5000message will be truncated",
      "[RemoteFileSystem] WriteData max_block_size:4000, response_size:5000, offset:0, "
      "data_size:4000.",
      "[RemoteFileSystem] WriteData max_block_size:4000, response_size:5000, offset:4000, "
      "data_size:1000.",
      "[RemoteFileSystem] Read 5000 bytes.",
      "[RemoteFileSystem] Successfully sent 5000 bytes.",
  };
  EXPECT_EQ(ServiceLines(), read_lines);

  log_.Clear();
  RemoteFileSystemRequest write;
  write.set_file_path("/data/missing_dir/file");
  write.set_payload("x");
  Process(PacketType::REQUEST, kWriteMethodId, "");
  Process(PacketType::CLIENT_STREAM, kWriteMethodId, write.SerializeAsString());
  const std::vector<std::string> write_lines = ServiceLines();
  ASSERT_GE(write_lines.size(), 6u);
  EXPECT_EQ(write_lines[3], "[RemoteFileSystem] write File path: /data/missing_dir/file");
  EXPECT_EQ(write_lines[5].rfind("[RemoteFileSystem] is append: 0", 0), 0u);
  EXPECT_EQ(write_lines.back().rfind("[RemoteFileSystem] Failed to open /data/missing_dir/file", 0),
            0u)
      << write_lines.back();
  for (const std::string& line : log_.messages()) {
    EXPECT_EQ(line.find(root_.dir()), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vems::remote_file_system
