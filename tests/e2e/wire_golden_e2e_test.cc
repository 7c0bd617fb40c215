// The modem-facing pw_rpc services pinned by bytes written by hand: every packet below spells its
// field keys, ids and payloads out as literals, so a wrong method id or field number in the daemon
// cannot hide behind a codec that is wrong the same way on both sides. The test itself plays the
// modem on the real device node; the daemon is the real program.
#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "corvane/modem_sim.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using modem_sim::kRpcNode;

// --- Hand encoding: keys are written as the literal key byte (field number << 3 | wire type). ---

std::string Varint(uint64_t value) { return EncodeVarint(value); }

// A varint field: its key byte, then the value.
std::string V(uint8_t key, uint64_t value) {
  return std::string(1, static_cast<char>(key)) + Varint(value);
}

// A length-delimited field: its key byte, the length, the bytes.
std::string L(uint8_t key, std::string_view bytes) {
  return std::string(1, static_cast<char>(key)) + Varint(bytes.size()) + std::string(bytes);
}

std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

constexpr uint32_t kChannel = 132;
constexpr std::chrono::milliseconds kClientBound{60000};

// pw_rpc packet types.
constexpr uint32_t kRequest = 0;
constexpr uint32_t kResponse = 1;
constexpr uint32_t kClientStream = 2;
constexpr uint32_t kServerError = 5;
constexpr uint32_t kServerStream = 7;
constexpr uint32_t kClientRequestCompletion = 8;

// An RpcPacket: 08 type, 10 channel, 1D service (fixed32), 25 method (fixed32), 2A payload,
// 38 call id; field-number order, as a Python peer writes it.
std::string Packet(uint32_t type, uint32_t service, uint32_t method, uint32_t call_id,
                   std::string_view payload = {}) {
  std::string out =
      V(0x08, type) + V(0x10, kChannel) + "\x1D" + Le32(service) + "\x25" + Le32(method);
  if (!payload.empty()) out += L(0x2A, payload);
  return out + V(0x38, call_id);
}

// --- Hand decoding of what the daemon writes. ---

struct Field {
  uint32_t number = 0;
  uint32_t wire_type = 0;
  uint64_t value = 0;  // varint and fixed32
  std::string bytes;   // length-delimited
};

std::optional<uint64_t> ReadVarint(std::string_view data, size_t& pos) {
  uint64_t value = 0;
  for (int shift = 0; pos < data.size() && shift < 64; shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(data[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<Field>> Fields(std::string_view data) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < data.size()) {
    std::optional<uint64_t> key = ReadVarint(data, pos);
    if (!key) return std::nullopt;
    Field field;
    field.number = static_cast<uint32_t>(*key >> 3);
    field.wire_type = static_cast<uint32_t>(*key & 7);
    if (field.wire_type == 0) {
      std::optional<uint64_t> value = ReadVarint(data, pos);
      if (!value) return std::nullopt;
      field.value = *value;
    } else if (field.wire_type == 5) {
      if (data.size() - pos < 4) return std::nullopt;
      for (int i = 0; i < 4; ++i) {
        field.value |= static_cast<uint64_t>(static_cast<uint8_t>(data[pos + i])) << (8 * i);
      }
      pos += 4;
    } else if (field.wire_type == 2) {
      std::optional<uint64_t> size = ReadVarint(data, pos);
      if (!size || *size > data.size() - pos) return std::nullopt;
      field.bytes = std::string(data.substr(pos, *size));
      pos += *size;
    } else {
      return std::nullopt;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// One packet from the daemon, by the RpcPacket field numbers.
struct Answer {
  uint32_t type = 0;
  uint32_t channel = 0;
  uint32_t service = 0;
  uint32_t method = 0;
  std::string payload;
  uint32_t status = 0;
  uint32_t call_id = 0;
};

std::optional<Answer> Decode(std::string_view frame) {
  std::optional<std::vector<Field>> fields = Fields(frame);
  if (!fields) return std::nullopt;
  Answer answer;
  for (const Field& field : *fields) {
    switch (field.number) {
      case 1:
        answer.type = field.value;
        break;
      case 2:
        answer.channel = field.value;
        break;
      case 3:
        answer.service = field.value;
        break;
      case 4:
        answer.method = field.value;
        break;
      case 5:
        answer.payload = field.bytes;
        break;
      case 6:
        answer.status = field.value;
        break;
      case 7:
        answer.call_id = field.value;
        break;
      default:
        break;
    }
  }
  return answer;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// What one answer must be: the packet type, the status code and the payload bytes.
struct Expect {
  uint32_t type;
  uint32_t status;
  std::string payload;
};

bool operator==(const Expect& a, const Expect& b) {
  return a.type == b.type && a.status == b.status && a.payload == b.payload;
}
void PrintTo(const Expect& e, std::ostream* os) {
  *os << "{type " << e.type << ", status " << e.status << ", payload [" << Hex(e.payload) << "]}";
}

// Service and method ids as the modem's firmware spells them.
constexpr uint32_t kCapabilityService = 0x52ad37c9;
constexpr uint32_t kFileOperation = 0x7f077c92;
constexpr uint32_t kRemoteFileSystem = 0xe8c7c576;
constexpr uint32_t kProperty = 0x07300417;
constexpr uint32_t kTemperature = 0x4b10e343;
constexpr uint32_t kUecapFile = 0xe62d33e2;
constexpr uint32_t kThroughputTest = 0xe3892b7f;
constexpr uint32_t kModemStat = 0x51ddd8d6;
constexpr uint32_t kExtendedLog = 0x1d2da839;
constexpr uint32_t kUserspaceLog = 0x4e39c4ae;
constexpr uint32_t kEventInsight = 0xd6717151;
constexpr uint32_t kEventInsightControl = 0x9acce8ab;
constexpr uint32_t kDebugPolicy = 0xc2f00e9e;
constexpr uint32_t kConfigurationVersions = 0xe648cf2e;

constexpr uint32_t kCheck = 0x179f1afd;
constexpr uint32_t kRead = 0x5b7866da;
constexpr uint32_t kWrite = 0xd4630586;
constexpr uint32_t kAppend = 0x8e7b9ae0;
constexpr uint32_t kWriteIndication = 0x56e28134;
constexpr uint32_t kDelete = 0x2a2de411;
constexpr uint32_t kGet = 0x4719c5ed;
constexpr uint32_t kSet = 0x4725c8e1;
constexpr uint32_t kSendTemperatures = 0x594d0257;
constexpr uint32_t kStart = 0x25e59243;
constexpr uint32_t kEnableModule = 0xa935501b;
constexpr uint32_t kDisableModule = 0xeece0659;
constexpr uint32_t kReport = 0xebbe179a;
constexpr uint32_t kSendReport = 0xa7400466;
constexpr uint32_t kLogFlushReq = 0xd2d3e5ed;
constexpr uint32_t kLogInd = 0x7d70d341;
constexpr uint32_t kEnable = 0xb1aa50a9;
constexpr uint32_t kSentLog = 0x0500bd5b;
constexpr uint32_t kSetType = 0x147264cb;
constexpr uint32_t kFileConfig = 0x7d4345c8;
constexpr uint32_t kSetLogLevel = 0xac275e09;
constexpr uint32_t kPushEvents = 0xe742c79d;
constexpr uint32_t kTriggerPushEvents = 0x3b1bbde6;
constexpr uint32_t kQueryState = 0x75a4bfb3;
constexpr uint32_t kQueryCustomRawOtaVerInfo = 0xa7e5c75c;

// Status codes.
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidArgument = 3;
constexpr uint32_t kNotFound = 5;
constexpr uint32_t kFailedPrecondition = 9;
constexpr uint32_t kInternal = 13;

// --- The UE-capability fixture: a CarrierCapa of three groups and the filters the modem sends. ---

// PerBandPerComboInfo {1: band}.
std::string Band(uint32_t band) { return L(0x0A, V(0x08, band)); }
// FullBandComboInfo {1: band_info...}.
std::string Combo(std::vector<uint32_t> bands) {
  std::string out;
  for (uint32_t band : bands) out += Band(band);
  return out;
}
// BandMask {1: band1to64, 2: band65to128, 3: mmwband}, all three present (proto2 required).
std::string Mask(uint64_t low, uint64_t high, uint64_t mmw) {
  return V(0x08, low) + V(0x10, high) + V(0x18, mmw);
}

// Group A: EN-DC (LTE 3 with NR 10257), a second combination the filter never looks at.
const std::string kGroupA =
    L(0x1A, L(0x0A, V(0x08, 1)) + L(0x12, Combo({3, 10257})) + L(0x12, Combo({66})));
// Group B: SA (NR 10065 only).
const std::string kGroupB = L(0x1A, L(0x12, Combo({10065})));
// Group C: EN-DC on LTE band 1.
const std::string kGroupC = L(0x1A, L(0x12, Combo({1})));
// version 5, carrier_category_id 7, the groups, one fs_dl_list entry, carrier_extra_feat_req,
// integrity_protection_field.
const std::string kCapaHead = V(0x08, 5) + V(0x10, 7);
const std::string kCapaTail = L(0x22, V(0x08, 2)) + L(0x42, V(0x08, 4)) + V(0x48, 1);
const std::string kCapaFile = kCapaHead + kGroupA + kGroupB + kGroupC + kCapaTail;

// Network bands: filter_lte_bands bit 2 (band 3); filter_nr_bands band65to128 bit 0 (10065) and
// mmwband bit 1 (10257). carrier_id 0.
const std::string kNetworkFilter =
    V(0x08, 0) + L(0x22, Mask(1u << 2, 0, 0)) + L(0x2A, Mask(0, 1, 1u << 1));
// Country bands only: mcc_lte_bands bit 0 (band 1), mcc_nr_bands band65to128 bit 0 (10065);
// max_num_combos 1.
const std::string kCountryFilter =
    V(0x08, 0) + L(0x12, Mask(1, 0, 0)) + L(0x1A, Mask(0, 1, 0)) + V(0x48, 1);

// UecapFileRequest: 1 buffer size, 2 block size, 3 ignored, 4 file name, 5 payload.
std::string UecapRequest(uint32_t buffer, uint32_t block, std::string_view name,
                         std::string_view payload = {}) {
  std::string out = V(0x08, buffer) + V(0x10, block) + V(0x18, 99) + L(0x22, name);
  if (!payload.empty()) out += L(0x2A, payload);
  return out;
}

// One row: what the modem sends (packets of one call), what the daemon must answer, and what must
// be true afterwards.
struct Case {
  const char* name;
  std::vector<std::string> packets;
  uint32_t call_id;
  std::vector<Expect> answers;
  std::function<void(corvane::testing::TempRoot&)> setup = {};
  std::function<std::string(corvane::testing::TempRoot&)> after = {};  // empty string: fine
};

class WireGoldenE2eTest : public E2eTest {
 protected:
  WireGoldenE2eTest() {
    for (const char* dir :
         {"/data/vendor/radio/mds", "/data/vendor/radio/sim", "/data/vendor/rfs",
          "/vendor/firmware/uecapconfig", "/sys/devices/platform/cp-tm1", "/data/vendor/modem_stat",
          "/data/vendor/radio/extended_logs", "/data/vendor/radio/modem_temp_file"}) {
      root_.MakeDirs(dir);
    }
    // At RPC_READY the daemon enables one statistics module and one userspace log.
    root_.WriteFile("/data/vendor/radio/modem_stat.conf", "A:v=2,t=30");
    root_.WriteFile("/data/vendor/radio/modem_userspace_logging.conf", "ul1");
  }

  ~WireGoldenE2eTest() override {
    daemon_.reset();
    if (sim_started_) modem_.Stop();
  }

  // The modem side of the RPC node: the capability check is answered "supported" and every other
  // call the daemon makes is answered OK with no payload, all by hand.
  void StartOnline() {
    modem_.SetFrameHandler(kRpcNode, [this](std::string_view frame, const modem_sim::Reply& reply) {
      std::optional<Answer> packet = Decode(frame);
      if (!packet || packet->type != kRequest) return;
      std::string payload = packet->service == kCapabilityService ? V(0x08, 1) : "";
      {
        std::lock_guard lock(answers_mutex_);
        auto scripted = answers_.find({packet->service, packet->method});
        if (scripted != answers_.end()) payload = scripted->second;
      }
      std::string answer = V(0x08, kResponse) + V(0x10, packet->channel) + "\x1D" +
                           Le32(packet->service) + "\x25" + Le32(packet->method);
      if (!payload.empty()) answer += L(0x2A, payload);
      reply(answer + V(0x38, packet->call_id));
    });
    std::string error;
    ASSERT_TRUE(modem_.Start(&error)) << error;
    sim_started_ = true;
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
        << daemon_->Output();
    modem_.SetBootState(modem_sim::kBooting);
    ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from OFFLINE to BOOTING"))
        << daemon_->Output();
    modem_.SetBootState(modem_sim::kOnline);
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  }

  // Sends the packets and collects the daemon's packets of that call up to its final one
  // (RESPONSE or SERVER_ERROR).
  std::vector<Expect> Exchange(const std::vector<std::string>& packets, uint32_t call_id) {
    for (const std::string& packet : packets) {
      EXPECT_TRUE(modem_.SendFrame(kRpcNode, packet));
    }
    std::vector<Expect> answers;
    for (;;) {
      if (!modem_.WaitForFrames(kRpcNode, seen_ + 1, kDefaultWait)) {
        ADD_FAILURE() << "no final answer for call " << call_id << "\n" << daemon_->Output();
        return answers;
      }
      const std::string frame = modem_.Frames(kRpcNode)[seen_++];
      std::optional<Answer> answer = Decode(frame);
      if (!answer) {
        ADD_FAILURE() << "undecodable packet " << Hex(frame);
        continue;
      }
      if (answer->call_id != call_id) continue;
      answers.push_back({answer->type, answer->status, answer->payload});
      if (answer->type == kResponse || answer->type == kServerError) return answers;
    }
  }

  // The calls the daemon itself made so far: (service, method, request payload).
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> DaemonRequests() const {
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> out;
    for (const std::string& frame : modem_.Frames(kRpcNode)) {
      std::optional<Answer> packet = Decode(frame);
      if (packet && packet->type == kRequest) {
        out.emplace_back(packet->service, packet->method, packet->payload);
      }
    }
    return out;
  }

  // The file exists and begins with `start` (the extended log adds a time line).
  bool WaitForFileStart(std::string_view path, std::string_view start) {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (FileExists(path) && ReadFile(path).starts_with(start)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The payload the modem answers a call of the daemon with (OK status).
  void SetAnswer(uint32_t service, uint32_t method, std::string payload) {
    std::lock_guard lock(answers_mutex_);
    answers_[{service, method}] = std::move(payload);
  }

  // Waits for the daemon's first request of a method; its payload.
  std::optional<std::string> WaitForRequest(uint32_t service, uint32_t method) {
    for (;;) {
      const size_t frames = modem_.Frames(kRpcNode).size();
      for (const auto& [s, m, payload] : DaemonRequests()) {
        if (s == service && m == method) return payload;
      }
      if (!modem_.WaitForFrames(kRpcNode, frames + 1, kDefaultWait)) return std::nullopt;
    }
  }

  std::mutex answers_mutex_;
  std::map<std::pair<uint32_t, uint32_t>, std::string> answers_;
  modem_sim::ModemSim modem_;
  bool sim_started_ = false;
  size_t seen_ = 0;
};

std::string FileIs(corvane::testing::TempRoot& root, std::string_view path, std::string_view want) {
  const std::string got = root.ReadFile(path);
  return got == want ? "" : std::string(path) + " holds [" + Hex(got) + "]";
}

TEST_F(WireGoldenE2eTest, ServedMethodsAnswerHandWrittenPacketsAsTheModemExpects) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());

  // The daemon's own calls at RPC_READY: Check with an empty request, then EnableModule
  // {1 name "A", 2 verbose_level 2, 3 timer 30} and Enable {1 name "ul1"}.
  EXPECT_EQ(WaitForRequest(kCapabilityService, kCheck), "");
  EXPECT_EQ(WaitForRequest(kModemStat, kEnableModule), L(0x0A, "A") + V(0x10, 2) + V(0x18, 30));
  EXPECT_EQ(WaitForRequest(kUserspaceLog, kEnable), L(0x0A, "ul1"));

  const std::string rfs_file = "/data/vendor/rfs/golden.bin";
  const std::string ok_empty = "";
  const Case cases[] = {
      // File operations. WriteRequest: 1 string (unused), 2 uint32 (unused), 3 offset, 4 data,
      // 5 directory, 6 file name. Directory 1 is "/data/vendor/radio/mds/".
      {"file Write at 0",
       {Packet(kRequest, kFileOperation, kWrite, 11,
               L(0x0A, "x") + V(0x10, 7) + V(0x18, 0) + L(0x22, "hello") + V(0x28, 1) +
                   L(0x32, "golden.txt"))},
       11,
       {{kResponse, kOk, ok_empty}},
       {},
       [](auto& root) { return FileIs(root, "/data/vendor/radio/mds/golden.txt", "hello"); }},
      {"file Write at offset 2",
       {Packet(kRequest, kFileOperation, kWrite, 12,
               V(0x18, 2) + L(0x22, "XY") + V(0x28, 1) + L(0x32, "golden.txt"))},
       12,
       {{kResponse, kOk, ok_empty}},
       {},
       [](auto& root) { return FileIs(root, "/data/vendor/radio/mds/golden.txt", "heXYo"); }},
      // AppendRequest: 1 data, 2 directory, 3 file name.
      {"file Append",
       {Packet(kRequest, kFileOperation, kAppend, 13,
               L(0x0A, "!!") + V(0x10, 1) + L(0x1A, "golden.txt"))},
       13,
       {{kResponse, kOk, ok_empty}},
       {},
       [](auto& root) { return FileIs(root, "/data/vendor/radio/mds/golden.txt", "heXYo!!"); }},
      // WriteIndication takes the WriteRequest layout; directory 4 is "/data/vendor/radio/sim/".
      {"file WriteIndication",
       {Packet(kRequest, kFileOperation, kWriteIndication, 14,
               V(0x18, 0) + L(0x22, "ind") + V(0x28, 4) + L(0x32, "ind.txt"))},
       14,
       {{kResponse, kOk, ok_empty}},
       {},
       [](auto& root) { return FileIs(root, "/data/vendor/radio/sim/ind.txt", "ind"); }},
      // ReadRequest: 1 size, 2 offset, 3 directory, 4 file name. ReadResponse: 1 result 0, 2 data.
      {"file Read",
       {Packet(kRequest, kFileOperation, kRead, 15,
               V(0x08, 4) + V(0x10, 2) + V(0x18, 1) + L(0x22, "golden.txt"))},
       15,
       {{kResponse, kOk, V(0x08, 0) + L(0x12, "XYo!")}}},
      {"file Read past the end",
       {Packet(kRequest, kFileOperation, kRead, 16,
               V(0x08, 4) + V(0x10, 7) + V(0x18, 1) + L(0x22, "golden.txt"))},
       16,
       {{kResponse, kFailedPrecondition, ok_empty}}},
      {"file Write to directory 7",
       {Packet(kRequest, kFileOperation, kWrite, 17,
               L(0x22, "no") + V(0x28, 7) + L(0x32, "golden.txt"))},
       17,
       {{kResponse, kInvalidArgument, ok_empty}}},

      // Remote file system. RemoteFileSystemRequest: 1 max_read_file_buffer_size,
      // 2 max_read_response_data_block_size, 3 file_path, 4 payload, 5 append.
      // RemoteFileSystemReadResponse: 1 data. RemoteFileSystemWriteResponse: 1 written_size.
      {"rfs Read in blocks, cut to the buffer",
       {Packet(kRequest, kRemoteFileSystem, kRead, 21,
               V(0x08, 10) + V(0x10, 4) + L(0x1A, rfs_file))},
       21,
       {{kServerStream, kOk, L(0x0A, "0123")},
        {kServerStream, kOk, L(0x0A, "4567")},
        {kServerStream, kOk, L(0x0A, "89")},
        {kResponse, kOk, ok_empty}},
       [rfs_file](auto& root) { root.WriteFile(rfs_file, "0123456789AB"); }},
      {"rfs Write stream",
       {Packet(kRequest, kRemoteFileSystem, kWrite, 22),
        Packet(kClientStream, kRemoteFileSystem, kWrite, 22, L(0x1A, rfs_file) + L(0x22, "abc")),
        Packet(kClientStream, kRemoteFileSystem, kWrite, 22,
               L(0x1A, rfs_file) + L(0x22, "de") + V(0x28, 1)),
        Packet(kClientRequestCompletion, kRemoteFileSystem, kWrite, 22)},
       22,
       {{kResponse, kOk, V(0x08, 5)}},
       {},
       [rfs_file](auto& root) { return FileIs(root, rfs_file, "abcde"); }},
      {"rfs Delete",
       {Packet(kRequest, kRemoteFileSystem, kDelete, 23, L(0x1A, rfs_file))},
       23,
       {{kResponse, kOk, ok_empty}},
       {},
       [rfs_file](auto& root) {
         return access(root.Path(rfs_file).c_str(), F_OK) == 0 ? "not deleted" : "";
       }},
      {"rfs Delete of a missing file",
       {Packet(kRequest, kRemoteFileSystem, kDelete, 24, L(0x1A, rfs_file))},
       24,
       {{kResponse, kNotFound, ok_empty}}},

      // Properties. GetRequest / SetRequest: 1 property, 2 value. GetResponse: 1 value.
      {"property Set",
       {Packet(kRequest, kProperty, kSet, 31, L(0x0A, "vendor.golden.key") + L(0x12, "v42"))},
       31,
       {{kResponse, kOk, ok_empty}}},
      {"property Get",
       {Packet(kRequest, kProperty, kGet, 32, L(0x0A, "vendor.golden.key"))},
       32,
       {{kResponse, kOk, L(0x0A, "v42")}}},
      {"property Get of an unset property",
       {Packet(kRequest, kProperty, kGet, 33, L(0x0A, "vendor.golden.none"))},
       33,
       {{kResponse, kNotFound, ok_empty}}},

      // Temperatures. ModemTemperatureSetRequest: 1 sensors; ModemTemperatureSensor: 1 index,
      // 2 temperature (int64), 3 window_changed.
      {"temperature SendTemperatures",
       {Packet(kRequest, kTemperature, kSendTemperatures, 41,
               L(0x0A, V(0x08, 0) + V(0x10, 45000) + V(0x18, 1)) +
                   L(0x0A, V(0x08, 3) + V(0x10, static_cast<uint64_t>(int64_t{-5}))))},
       41,
       {{kResponse, kOk, ok_empty}},
       // The driver's node exists; the daemon never creates it.
       [](auto& root) { root.WriteFile("/sys/devices/platform/cp-tm1/cp_temp", "old\n"); },
       [](auto& root) {
         return FileIs(root, "/sys/devices/platform/cp-tm1/cp_temp", "0 1 45000\n3 0 -5\n");
       }},

      // UE capability. UecapFileResponse: 1 data.
      {"uecap Read in blocks, cut to the buffer",
       {Packet(kRequest, kUecapFile, kRead, 51, UecapRequest(20, 8, "golden.capa"))},
       51,
       {{kServerStream, kOk, L(0x0A, kCapaFile.substr(0, 8))},
        {kServerStream, kOk, L(0x0A, kCapaFile.substr(8, 8))},
        {kServerStream, kOk, L(0x0A, kCapaFile.substr(16, 4))},
        {kResponse, kOk, ok_empty}},
       [](auto& root) { root.WriteFile("/vendor/firmware/uecapconfig/golden.capa", kCapaFile); }},
      {"uecap Read filtered by network bands",
       {Packet(kRequest, kUecapFile, kRead, 52,
               UecapRequest(4000, 4000, "golden.capa", kNetworkFilter))},
       52,
       {{kServerStream, kOk, L(0x0A, kCapaHead + kGroupA + kGroupB + kCapaTail)},
        {kResponse, kOk, ok_empty}}},
      {"uecap Read filtered by country bands, one group",
       {Packet(kRequest, kUecapFile, kRead, 53,
               UecapRequest(4000, 4000, "golden.capa", kCountryFilter))},
       53,
       {{kServerStream, kOk, L(0x0A, kCapaHead + kGroupB + kCapaTail)},
        {kResponse, kOk, ok_empty}}},

      // Throughput test. StartTestRequest: 1 client_name, 2 test_name; names match exactly.
      {"throughput Start of an unknown test",
       {Packet(kRequest, kThroughputTest, kStart, 61,
               L(0x0A, "ipc") + L(0x12, "Downlink") + V(0x18, 5000))},
       61,
       {{kResponse, kInternal, ok_empty}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup(root_);
    EXPECT_EQ(Exchange(c.packets, c.call_id), c.answers);
    if (c.after) {
      EXPECT_EQ(c.after(root_), "");
    }
  }
  // The unknown test was looked up under the names from fields 1 and 2.
  EXPECT_TRUE(
      daemon_->WaitForOutput("Throughput_test: Invalid client name or test name: ipc, Downlink"));
}

TEST_F(WireGoldenE2eTest, MethodsTheDaemonOnlyCallsAreServedSilently) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  // The daemon serves these ids but answers nothing; an unknown id would get SERVER_ERROR
  // NOT_FOUND. The reader handles packets in order, so once the property answer is back every
  // earlier request has been handled.
  const std::pair<uint32_t, uint32_t> silent[] = {
      {kModemStat, kEnableModule},  {kModemStat, kDisableModule},  {kModemStat, kReport},
      {kExtendedLog, kLogFlushReq}, {kUserspaceLog, kEnable},      {kUserspaceLog, kSetType},
      {kUserspaceLog, kFileConfig}, {kUserspaceLog, kSetLogLevel},
  };
  uint32_t call_id = 100;
  for (auto [service, method] : silent) {
    ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, service, method, ++call_id)));
  }
  // A control: an id the daemon does not serve is refused.
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, kModemStat, 0x12345678, 200)));
  EXPECT_EQ(Exchange({}, 200), (std::vector<Expect>{{kServerError, kNotFound, ""}}));
  EXPECT_EQ(Exchange({Packet(kRequest, kProperty, kGet, 201, L(0x0A, "vendor.golden.none"))}, 201),
            (std::vector<Expect>{{kResponse, kNotFound, ""}}));
  for (const std::string& frame : modem_.Frames(kRpcNode)) {
    std::optional<Answer> packet = Decode(frame);
    ASSERT_TRUE(packet.has_value());
    EXPECT_FALSE(packet->call_id > 100 && packet->call_id <= call_id)
        << "answered call " << packet->call_id << ": " << Hex(frame);
  }
}

TEST_F(WireGoldenE2eTest, ClientStreamsTheDaemonServesTakeHandWrittenMessages) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  // SendReport: ReportIndication 1 offset, 2 report. A message without offset starts the file.
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, kModemStat, kSendReport, 71)));
  ASSERT_TRUE(modem_.SendFrame(
      kRpcNode, Packet(kClientStream, kModemStat, kSendReport, 71, L(0x12, "hello"))));
  ASSERT_TRUE(modem_.SendFrame(
      kRpcNode, Packet(kClientStream, kModemStat, kSendReport, 71, V(0x08, 3) + L(0x12, "LO"))));
  EXPECT_TRUE(WaitForFile("/data/vendor/modem_stat/debug.txt", "helLO"));

  // LogInd: LogIndication 1 subsys, 2 msg, 3 file_access (1 INTERNAL).
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, kExtendedLog, kLogInd, 72)));
  ASSERT_TRUE(
      modem_.SendFrame(kRpcNode, Packet(kClientStream, kExtendedLog, kLogInd, 72,
                                        L(0x0A, "gsm") + L(0x12, "golden-line ") + V(0x18, 1))));
  const std::string log_file = "/data/vendor/radio/extended_logs/internal_extended_log_gsm.txt";
  EXPECT_TRUE(WaitForFileStart(log_file, "golden-line "));

  // SentLog: UserspaceLogIndication 1 level (1 INFORMATION), 2 log.
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, kUserspaceLog, kSentLog, 73)));
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kClientStream, kUserspaceLog, kSentLog, 73,
                                                V(0x08, 1) + L(0x12, "golden-ul"))));
  EXPECT_TRUE(daemon_->WaitForOutput("Modem: golden-ul"));

  // PushEvents: PushEventsRequest 1 events, 2 first_event_sequence_no, 3 request_timestamp_in_ms;
  // EventEntry 1 encoded_message, 2 timestamp_in_ms. The event is a day old when the batch leaves
  // the modem, so its log time is the phone's wall clock less one day. Its text comes from a token
  // database of one entry: "TOKENS\0\0", count 1, reserved, token 0x942a736e (the 65599 hash of
  // the string), never removed, then the string (key marker U+25A0, separator U+2666) and a NUL.
  // The encoded message: the token (little-endian), -3 (ZigZag 05), "rpc" (length 03, bytes).
  root_.WriteFile(
      "/mnt/vendor/modem_img/images/default/pw_token_db",
      std::string("TOKENS\0\0", 8) + Le32(1) + Le32(0) + Le32(0x942a736e) + Le32(0xFFFFFFFF) +
          "\u25A0domain\u2666GOLD\u25A0fmt\u2666golden push %d from %s" + std::string(1, '\0'));
  constexpr uint64_t kModemMs = 1'000'000'000;
  constexpr uint64_t kAgeMs = 86'400'000;
  const std::string event = L(0x0A, Le32(0x942a736e) + "\x05\x03rpc") + V(0x10, kModemMs);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t sent_ms = now_ms();
  ASSERT_TRUE(modem_.SendFrame(kRpcNode, Packet(kRequest, kEventInsight, kPushEvents, 74)));
  ASSERT_TRUE(
      modem_.SendFrame(kRpcNode, Packet(kClientStream, kEventInsight, kPushEvents, 74,
                                        L(0x0A, event) + V(0x10, 9) + V(0x18, kModemMs + kAgeMs))));
  const std::string line_start = "[MINT] [Domain: GOLD] [Token: 942a736e] [Timestamp: ";
  ASSERT_TRUE(daemon_->WaitForOutput(line_start)) << daemon_->Output();
  const int64_t seen_ms = now_ms();
  const std::string log = daemon_->Output();
  const size_t at = log.find(line_start) + line_start.size();
  size_t digits = 0;
  const int64_t logged_ms = std::stoll(log.substr(at), &digits);
  EXPECT_EQ(log.substr(at + digits, log.find('\n', at) - at - digits),
            "]: golden push -3 from rpc");
  EXPECT_GE(logged_ms, sent_ms - static_cast<int64_t>(kAgeMs));
  EXPECT_LE(logged_ms, seen_ms - static_cast<int64_t>(kAgeMs));

  // None of these streams is answered by the daemon (it never finishes them).
  for (const std::string& frame : modem_.Frames(kRpcNode)) {
    std::optional<Answer> packet = Decode(frame);
    ASSERT_TRUE(packet.has_value());
    EXPECT_FALSE(packet->call_id >= 71 && packet->call_id <= 74) << Hex(frame);
  }
}

TEST_F(WireGoldenE2eTest, CallsOfTheDaemonSendHandWrittenRequestsAndReadHandWrittenAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartOnline());
  struct Call {
    std::vector<std::string> args;  // of the one-shot client
    uint32_t service;
    uint32_t method;
    std::string request;
    std::string answer;
    std::vector<std::string> lines;  // the client prints them
  };
  const Call calls[] = {
      // UserspaceLogSetTypeRequest: 1 type (1 ADB).
      {{"test", "-c", "log", "-a", "set", "-p", "adb"},
       kUserspaceLog,
       kSetType,
       V(0x08, 1),
       "",
       {"UserspaceLog set type successful!"}},
      // UserspaceLogFileConfigRequest: 1 file_name, 2 action (1 REMOVE).
      {{"test", "-c", "file", "-a", "remove", "-p", "/data/x.log"},
       kUserspaceLog,
       kFileConfig,
       L(0x0A, "/data/x.log") + V(0x10, 1),
       "",
       {"UserspaceLog file config remove successful!"}},
      // UserspaceLogSetLogLevelRequest: 1 new_log_level.
      {{"test", "-c", "level", "-a", "change", "-p", "debug"},
       kUserspaceLog,
       kSetLogLevel,
       L(0x0A, "debug"),
       "",
       {"UserspaceLog change logging level successful!"}},
      {{"test", "-c", "extendedlog", "-a", "flush"},
       kExtendedLog,
       kLogFlushReq,
       "",
       "",
       {"Extended Log Flushed successfully!"}},
      {{"test", "-c", "tea", "-a", "flush"},
       kEventInsightControl,
       kTriggerPushEvents,
       "",
       "",
       {"TEA events flushed successfully!"}},
      // QueryStateResponse: 1 modem_soc_id, 2 fuse_state, 3 modemdp_state, 4 a configuration
      // that is not shown, 5 booted_config {1 at_command ... 7 gnss}.
      {{"test", "-c", "modemdp", "-a", "query"},
       kDebugPolicy,
       kQueryState,
       "",
       L(0x0A, "SOC-G") + V(0x10, 3) + V(0x18, 2) + L(0x22, V(0x08, 2)) +
           L(0x2A, V(0x10, 1) + V(0x30, 2) + V(0x38, 1)),
       {"modem_soc_id: SOC-G", "fuse_state: FUSE_STATE_PROD_RELEASE",
        "modemdp_state: POLICY_STATE_ACTIVE",
        "[booted_config] at_command_access_level: AT_CMD_ACCESS_UNSPECIFIED",
        "[booted_config] mipc_access_level: MIPC_ACCESS_BLOCKED",
        "[booted_config] hkmcu_crash_dump_level: HKMCU_CRASH_DUMP_MINI",
        "[booted_config] gnss_crash_dump_level: GNSS_CRASH_DUMP_NONE"}},
      // QueryCustomRawOtaVerInfoResponse: 1 result, 2 entries {1 category, 2 version, 3 date}.
      {{"--versions"},
       kConfigurationVersions,
       kQueryCustomRawOtaVerInfo,
       "",
       V(0x08, 0) + L(0x12, L(0x0A, "CATG") + L(0x12, "V9") + L(0x1A, "2025-01-02")),
       {"Category: CATG, Version: V9, Date: 2025-01-02"}},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.args[call.args.size() > 2 ? 2 : 0]);
    SetAnswer(call.service, call.method, call.answer);
    // A generous bound: the suite runs beside many others.
    const RunResult run = RunClient(call.args, kClientBound);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    for (const std::string& line : call.lines) {
      EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(WaitForRequest(call.service, call.method), call.request);
  }
  // The statistics signal: Report with an empty request.
  const RunResult report = RunClient({"-m"}, kClientBound);
  EXPECT_EQ(report.exit_status, 0) << report.output;
  EXPECT_EQ(WaitForRequest(kModemStat, kReport), "");
}

}  // namespace
}  // namespace corvane::e2e
