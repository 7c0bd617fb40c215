// The Read method as the modem sees it: request packets in, streamed blocks and a final status out.
#include "corvane_platform/vipc/services/uecap_file/uecap_file.h"

#include <android-base/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/uecap_file/proto/carrier_capa.pb.h"
#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"
#include "corvane_testing/fake_channel_output.h"
#include "corvane_testing/log_capture.h"
#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/server.h"
#include "pw_sync/mutex.h"

namespace vems::uecap_file {
namespace {

using namespace std::chrono_literals;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The one channel that the server, the fake output and every request packet share.
constexpr uint32_t kChannel = 132;
// The name installed in the default directory and requested unless a case overrides it.
constexpr char kName[] = "uecap.binarypb";

// The data of each streamed message among `packets`.
std::vector<std::string> Blocks(const std::vector<Packet>& packets) {
  // Only SERVER_STREAM packets count. The closing RESPONSE is skipped. The last field 1 of a
  // message is its block. A message without field 1 still adds an empty block, so block counts
  // match message counts.
  std::vector<std::string> out;
  for (const Packet& packet : packets) {
    if (packet.type() != PacketType::SERVER_STREAM) continue;
    pw::protobuf::Decoder decoder(packet.payload());
    std::string data;
    while (decoder.Next().ok()) {
      pw::ConstByteSpan field;
      if (decoder.FieldNumber() == 1 && decoder.ReadBytes(&field).ok()) {
        data.assign(reinterpret_cast<const char*>(field.data()), field.size());
      }
    }
    out.push_back(data);
  }
  return out;
}

// The defaults are a 1 MiB total and 4000-byte blocks. A nullopt leaves the field out of the
// encoding, so the server sees it as absent and it decodes as 0.
struct Request {
  std::optional<uint32_t> max_total = 1u << 20;
  std::optional<uint32_t> block = 4000;
  std::string name = kName;
  std::string payload;

  // The comma operator assigns, then returns *this, so calls chain.
  Request& Total(std::optional<uint32_t> value) { return max_total = value, *this; }
  Request& Block(std::optional<uint32_t> value) { return block = value, *this; }
  Request& Name(std::string value) { return name = std::move(value), *this; }
  Request& Payload(std::string value) { return payload = std::move(value), *this; }
};

// Field 3 is written on every call, so each request carries a field the request struct does not
// hold. The payload field is written only when non-empty. 1024 bytes hold the largest case (a
// 201-byte payload), and the status check fails the test on overflow.
std::vector<std::byte> Encode(const Request& r) {
  std::vector<std::byte> buffer(1024);
  pw::protobuf::MemoryEncoder encoder(buffer);
  if (r.max_total) encoder.WriteUint32(1, *r.max_total).IgnoreError();
  if (r.block) encoder.WriteUint32(2, *r.block).IgnoreError();
  encoder.WriteUint32(3, 77).IgnoreError();
  encoder.WriteString(4, r.name).IgnoreError();
  if (!r.payload.empty()) {
    encoder.WriteBytes(5, pw::as_bytes(pw::span(r.payload.data(), r.payload.size()))).IgnoreError();
  }
  EXPECT_TRUE(encoder.status().ok());
  return std::vector<std::byte>(encoder.begin(), encoder.end());
}

corvane::uecap_gen::PayloadPlan NwBands(std::vector<uint32_t> bands) {
  corvane::uecap_gen::PayloadPlan plan;
  plan.nw_bands = std::move(bands);
  return plan;
}

corvane::uecap_gen::PayloadPlan CarrierId(uint32_t id) {
  corvane::uecap_gen::PayloadPlan plan;
  plan.carrier_id = id;
  return plan;
}

class UecapFileTest : public ::testing::Test {
 protected:
  // channels_ binds to output_, and server_ to channels_, so the member order output_, channels_,
  // server_ must stay as declared.
  UecapFileTest() : channels_{pw::rpc::Channel(kChannel, &output_)}, server_(channels_) {
    // Fails the sends the test asks to fail; the modem sees only the packets that went.
    output_.set_send_hook([this](pw::span<const std::byte> buffer) {
      // The counters are shared with the test's accessors, so the hook and the accessors touch
      // them only under mutex_.
      std::lock_guard lock(mutex_);
      const Packet packet = Packet::FromBuffer(buffer).value();
      if (packet.type() == PacketType::RESPONSE && failed_finishes_ > 0) {
        --failed_finishes_;
        ++finish_attempts_;
        return pw::Status::Unavailable();
      }
      if (packet.type() == PacketType::SERVER_STREAM && --writes_before_failure_ < 0) {
        return pw::Status::Internal();
      }
      if (packet.type() == PacketType::RESPONSE) ++finish_attempts_;
      return pw::OkStatus();
    });
    server_.RegisterService(service_);
    // The service reads files from the default directory and leaves each filtered answer under
    // modem_temp_file, so both must exist.
    root_.MakeDirs(kDefaultUecapDirectory);
    root_.MakeDirs("/data/vendor/radio/modem_temp_file");
  }

  // Each call gets a fresh call id. Read answers the whole stream before it returns, so every
  // packet is recorded once Call returns. An ASSERT failure leaves only this helper, not the test.
  void Call(const Request& request) {
    const std::vector<std::byte> payload = Encode(request);
    const Packet packet(PacketType::REQUEST, kChannel, kUecapFileServiceId, kUecapFileReadMethodId,
                        ++call_id_, payload);
    std::vector<std::byte> bytes(packet.EncodedSize());
    ASSERT_TRUE(packet.Encode(bytes).ok());
    ASSERT_EQ(server_.ProcessPacket(bytes), pw::OkStatus());
  }

  // Only the default copy is written, so it is the copy chosen, whatever its version.
  void InstallFile(const std::string& content) {
    root_.WriteFile(std::string(kDefaultUecapDirectory) + kName, content);
  }
  // A file of `size` bytes whose header is a version field.
  static std::string SizedFile(size_t size) {
    std::string file(size, '\0');
    for (size_t i = 0; i < size; ++i) file[i] = static_cast<char>('a' + i % 26);
    // The key of field 1 followed by the varint 1, so the version read from the header is 1.
    file.replace(0, 2, "\x08\x01");
    return file;
  }

  std::vector<std::string> blocks() const { return Blocks(output_.DecodedPackets()); }
  std::vector<size_t> block_sizes() const {
    std::vector<size_t> sizes;
    for (const std::string& block : blocks()) sizes.push_back(block.size());
    return sizes;
  }
  std::string all_data() const {
    std::string all;
    for (const std::string& block : blocks()) all += block;
    return all;
  }
  // The statuses of every closing packet, in order.
  std::vector<pw::Status> final_statuses() const {
    std::vector<pw::Status> statuses;
    for (const Packet& packet : output_.DecodedPackets()) {
      if (packet.type() == PacketType::RESPONSE) statuses.push_back(packet.status());
    }
    return statuses;
  }
  // The status of the closing packet; nothing when the stream was not closed.
  std::optional<pw::Status> final_status() const {
    const std::vector<pw::Status> statuses = final_statuses();
    if (statuses.empty()) return std::nullopt;
    return statuses.front();
  }
  // Takes effect for the next call's closes.
  void FailFinishes(int count) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    failed_finishes_ = count;
  }
  void FailWritesAfter(int count) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    writes_before_failure_ = count;
  }
  int finish_attempts() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return finish_attempts_;
  }

  corvane::testing::TempRoot root_;
  LogCapture log_;
  pw::sync::Mutex mutex_;
  int failed_finishes_ PW_GUARDED_BY(mutex_) = 0;
  int finish_attempts_ PW_GUARDED_BY(mutex_) = 0;
  // 1 << 30 stream packets before a failure, which in practice means writes never fail.
  int writes_before_failure_ PW_GUARDED_BY(mutex_) = 1 << 30;
  corvane::testing::FakeChannelOutput output_{"modem"};
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::Server server_;
  UecapProcessor processor_;
  // A 1 ms retry delay keeps each retried close to 1 ms, instead of the default 100 ms.
  RpcService service_{processor_, 1ms};
  // Pre-incremented in Call, so the first call id is 1.
  uint32_t call_id_ = 0;
};

struct BlockCase {
  const char* name;
  size_t file_size;
  uint32_t block;
  // The expected block sizes, in order. Empty when the first write fails.
  std::vector<size_t> sizes;
  pw::Status status;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Worked cases: 10000 bytes in 4000-byte blocks is 4000, 4000, 2000. 4097 is the largest block
// that fits the 4100-byte chunk, and 10000 = 2 × 4097 + 1806. The block is first cut to the file
// size, so 5000 fits a 3000-byte file but not a 6000-byte one.
const BlockCase kBlockCases[] = {
    {"TenThousandInFourThousands", 10000, 4000, {4000, 4000, 2000}, pw::OkStatus()},
    {"ExactMultiple", 8000, 4000, {4000, 4000}, pw::OkStatus()},
    {"LargestBlockThatFits", 10000, 4097, {4097, 4097, 1806}, pw::OkStatus()},
    {"FirstBlockThatDoesNotFit", 10000, 4098, {}, pw::Status::ResourceExhausted()},
    {"OversizedBlockFitsASmallFile", 3000, 5000, {3000}, pw::OkStatus()},
    {"OversizedBlockOverABigFile", 6000, 5000, {}, pw::Status::ResourceExhausted()},
    {"OneByteBlocks", 7, 1, {1, 1, 1, 1, 1, 1, 1}, pw::OkStatus()},
};

class BlockTest : public UecapFileTest, public ::testing::WithParamInterface<BlockCase> {};

// On success the joined blocks must equal the file. On failure the logged size is the block cut to
// the file size, the same min the cases use.
TEST_P(BlockTest, StreamsTheFileInBlocks) {
  const BlockCase& c = GetParam();
  const std::string file = SizedFile(c.file_size);
  InstallFile(file);
  Call(Request().Block(c.block));
  EXPECT_THAT(block_sizes(), ElementsAreArray(c.sizes));
  EXPECT_EQ(final_status(), c.status);
  if (c.status.ok()) {
    EXPECT_EQ(all_data(), file);
    EXPECT_TRUE(log_.Has(android::base::INFO,
                         "[UECAP] Successfully sent" + std::to_string(c.file_size) + " bytes."));
  } else {
    EXPECT_TRUE(
        log_.Has(android::base::ERROR, "[UECAP] Failed to write: offset: 0, size: " +
                                           std::to_string(std::min<size_t>(c.block, c.file_size)) +
                                           ", status: RESOURCE_EXHAUSTED"));
    EXPECT_TRUE(log_.Has(android::base::ERROR,
                         "[UECAP] Sent " + std::to_string(c.file_size) + " bytes failed."));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockTest, ::testing::ValuesIn(kBlockCases),
                         corvane::testing::RowName());

// An absent field decodes as 0, so both requests log the same invalid size.
TEST_F(UecapFileTest, BlockSizeZeroIsRefused) {
  InstallFile(SizedFile(100));
  // A block size of 0, given or absent, is refused before any block is read or sent.
  Call(Request().Block(0));
  Call(Request().Block(std::nullopt));
  EXPECT_EQ(final_statuses(), (std::vector<pw::Status>{pw::Status::InvalidArgument(),
                                                       pw::Status::InvalidArgument()}));
  EXPECT_TRUE(blocks().empty());
  EXPECT_EQ(log_.Count("[UECAP] Invalid block size: 0"), 2);
}

// The file has version 4, and the filter asks only for band n78 (10078). 64-byte blocks split the
// answer into small pieces that must rejoin into one parseable message.
TEST_F(UecapFileTest, ThePayloadFiltersTheAnswer) {
  InstallFile(corvane::uecap_gen::SerializeCarrierCapa(corvane::uecap_gen::RealisticPlan(4)));
  const std::string payload =
      corvane::uecap_gen::BuildPayload(NwBands({10078}), nullptr)->SerializeAsString();
  Call(Request().Block(64).Payload(payload));
  EXPECT_EQ(final_status(), pw::OkStatus());
  CarrierCapa answer;
  ASSERT_TRUE(answer.ParseFromString(all_data()));
  std::vector<std::string> groups;
  for (const auto& group : answer.combo_list()) {
    groups.push_back(corvane::uecap_gen::FirstComboName(group));
  }
  EXPECT_THAT(groups, ElementsAre("n78"));
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Respond with filtered content, size: " +
                                                std::to_string(all_data().size())));
}

// carrier id 3 makes the processor return UNAVAILABLE, so the file is sent byte for byte.
TEST_F(UecapFileTest, AFilterThatDoesNotApplySendsTheFile) {
  const std::string file =
      corvane::uecap_gen::SerializeCarrierCapa(corvane::uecap_gen::RealisticPlan(4));
  InstallFile(file);
  const std::string payload =
      corvane::uecap_gen::BuildPayload(CarrierId(3), nullptr)->SerializeAsString();
  Call(Request().Block(4000).Payload(payload));
  EXPECT_EQ(all_data(), file);
  EXPECT_FALSE(log_.AnyContains("Respond with filtered content"));
}

// The 5000-byte total cuts the answer to 4000 + 1000 bytes. This is logged as an error, yet the
// stream still closes OK.
TEST_F(UecapFileTest, TheModemsBufferSizeCutsTheAnswer) {
  const std::string file = SizedFile(10000);
  InstallFile(file);
  Call(Request().Total(5000).Block(4000));
  EXPECT_THAT(block_sizes(), ElementsAre(4000, 1000));
  EXPECT_EQ(all_data(), file.substr(0, 5000));
  EXPECT_EQ(final_status(), pw::OkStatus());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "[UECAP] File size [10000] exceed requested size [5000], message will be "
                       "truncated."));
}

// A total of 0 sends no block, and the stream still closes OK.
TEST_F(UecapFileTest, ABufferSizeOfZeroSendsNothingAndSucceeds) {
  InstallFile(SizedFile(300));
  Call(Request().Total(0));
  EXPECT_TRUE(blocks().empty());
  EXPECT_EQ(final_status(), pw::OkStatus());
  EXPECT_TRUE(log_.AnyContains("exceed requested size [0]"));
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Successfully sent0 bytes."));
}

struct RefusedCase {
  const char* name;
  Request request;
  pw::Status status;
  const char* logged;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The limits are 80 bytes for the name and 200 for the payload, so 90 and 201 fail in decoding.
// The slash name reaches the installed file and is still refused. A missing name finds neither
// copy.
const RefusedCase kRefusedCases[] = {
    {"NameOfNinetyBytes", Request().Name(std::string(90, 'x')), pw::Status::ResourceExhausted(),
     "[UECAP] Message cannot be decoded. StatusRESOURCE_EXHAUSTED"},
    {"PayloadOfTwoHundredAndOneBytes", Request().Payload(std::string(201, '\x01')),
     pw::Status::ResourceExhausted(),
     "[UECAP] Message cannot be decoded. StatusRESOURCE_EXHAUSTED"},
    {"NameWithASlash", Request().Name("../uecapconfig/uecap.binarypb"), pw::Status::Aborted(),
     "[UECAP] Failed to read the file. Status: ABORTED"},
    {"NoSuchFile", Request().Name("missing.binarypb"), pw::Status::Aborted(),
     "[UECAP] Failed to get both files."},
};

class RefusedTest : public UecapFileTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every case installs a valid file, so only the request itself can cause the refusal.
TEST_P(RefusedTest, ClosesTheStreamWithoutData) {
  InstallFile(SizedFile(100));
  Call(GetParam().request);
  EXPECT_TRUE(blocks().empty());
  EXPECT_EQ(final_status(), GetParam().status);
  EXPECT_TRUE(log_.Has(android::base::ERROR, GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTest, ::testing::ValuesIn(kRefusedCases),
                         corvane::testing::RowName());

// The second block fails. Its offset of 4000 is logged, the stream closes with INTERNAL, and no
// third block is tried.
TEST_F(UecapFileTest, AFailedWriteEndsTheStreamWithItsStatus) {
  InstallFile(SizedFile(10000));
  FailWritesAfter(1);
  Call(Request().Block(4000));
  EXPECT_THAT(block_sizes(), ElementsAre(4000));
  EXPECT_EQ(final_status(), pw::Status::Internal());
  EXPECT_TRUE(log_.Has(android::base::ERROR,
                       "[UECAP] Failed to write: offset: 4000, size: 4000, status: INTERNAL"));
}

// Two refused closes and then one that goes through make three attempts. The try count counts down
// the retries left: 2, then 1.
TEST_F(UecapFileTest, AFailedCloseIsRetriedUntilItGoesThrough) {
  InstallFile(SizedFile(10));
  FailFinishes(2);
  Call(Request());
  EXPECT_EQ(finish_attempts(), 3);
  EXPECT_EQ(final_status(), pw::OkStatus());
  EXPECT_TRUE(
      log_.Has(android::base::WARNING, "[UECAP] Failed to sent finish message, try count: 2"));
  EXPECT_TRUE(
      log_.Has(android::base::WARNING, "[UECAP] Failed to sent finish message, try count: 1"));
  EXPECT_FALSE(log_.AnyContains("try count: 0"));
}

// The close is tried at most four times, the first try and three retries, ending at try count 0.
// The success log is written even though no close went through.
TEST_F(UecapFileTest, ACloseIsTriedFourTimesAtMost) {
  InstallFile(SizedFile(10));
  FailFinishes(10);
  Call(Request());
  EXPECT_EQ(finish_attempts(), 4);
  EXPECT_TRUE(
      log_.Has(android::base::WARNING, "[UECAP] Failed to sent finish message, try count: 0"));
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Successfully sent10 bytes."));
}

}  // namespace
}  // namespace vems::uecap_file
