/*
 * Checks the RPC packet codec against hand-worked protobuf bytes. Each golden case is encoded with
 * Packet::Encode and compared byte for byte, then decoded with Packet::FromBuffer and compared
 * field by field. Hand-built buffers then pin which unusual forms the decoder accepts and which it
 * rejects with DataLoss. Further tests cover PacketMeta::FromBuffer on the addressing fields
 * alone, and Hash outputs for the names whose ids the byte tables use.
 */
#include "pw_rpc/internal/packet.h"

#include <array>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/packet_meta.h"

namespace pw::rpc::internal {
namespace {

// Takes ints so byte tables can be written as literals; each value is narrowed to uint8_t.
std::vector<uint8_t> Hex(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

ConstByteSpan AsBytes(const std::vector<uint8_t>& bytes) {
  return as_bytes(span(bytes.data(), bytes.size()));
}

// Encodes into a 128-byte buffer, larger than the longest golden case (23 bytes). It also checks
// that the returned span is exactly EncodedSize() long, so a size mismatch fails on its own.
std::vector<uint8_t> Encode(const Packet& packet) {
  std::array<std::byte, 128> buffer{};
  Result<ConstByteSpan> encoded = packet.Encode(buffer);
  EXPECT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->size(), packet.EncodedSize());
  std::vector<uint8_t> out;
  for (std::byte b : *encoded) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// EchoService.Echo on channel 1; EchoMessage {msg: "hi"}.
constexpr uint32_t kEchoService = 0x14FBD052;
constexpr uint32_t kEcho = 0x8B470EE9;
// Key 0A is field 1 length-delimited, 02 is its length, and then the two text bytes follow.
const std::vector<uint8_t> kHi = Hex({0x0A, 0x02, 0x68, 0x69});

struct GoldenCase {
  const char* name;
  Packet packet;
  std::vector<uint8_t> bytes;
};

// Worked out by hand from the wire format: key 08 type, 10 channel, 1D service (fixed32 LE),
// 25 method (fixed32 LE), 2A payload, 30 status, 38 call id.
TEST(Packet, GoldenBytesForEveryType) {
  const ConstByteSpan hi = AsBytes(kHi);
  // Varints carry 7 bits per byte, low bits first. Call id 300 becomes AC 02 (0x2C plus the
  // continue bit 0x80, then 300 >> 7 = 2), and channel 132 becomes 84 01. Type is written even
  // when zero (REQUEST starts 08 00), while an OK status, an empty payload and a zero call id are
  // left out. Status codes go out as numbers: Cancelled 1, NotFound 5, Unauthenticated 0x10.
  const GoldenCase cases[] = {
      {"REQUEST", Packet(PacketType::REQUEST, 1, kEchoService, kEcho, 1, hi),
       Hex({0x08, 0x00, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9,
            0x0E, 0x47, 0x8B, 0x2A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x38, 0x01})},
      {"CLIENT_ERROR (cancel)",
       Packet(PacketType::CLIENT_ERROR, 1, kEchoService, kEcho, 1, {}, Status::Cancelled()),
       Hex({0x08, 0x04, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9, 0x0E, 0x47, 0x8B,
            0x30, 0x01, 0x38, 0x01})},
      {"RESPONSE", Packet(PacketType::RESPONSE, 1, kEchoService, kEcho, 1, hi),
       Hex({0x08, 0x01, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9,
            0x0E, 0x47, 0x8B, 0x2A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x38, 0x01})},
      {"RESPONSE with error status, no call id",
       Packet(PacketType::RESPONSE, 132, 1, 2, 0, {}, Status::Unauthenticated()),
       Hex({0x08, 0x01, 0x10, 0x84, 0x01, 0x1D, 0x01, 0, 0, 0, 0x25, 0x02, 0, 0, 0, 0x30, 0x10})},
      {"CLIENT_STREAM", Packet(PacketType::CLIENT_STREAM, 1, kEchoService, kEcho, 300, hi),
       Hex({0x08, 0x02, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9, 0x0E,
            0x47, 0x8B, 0x2A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x38, 0xAC, 0x02})},
      {"SERVER_ERROR",
       Packet(PacketType::SERVER_ERROR, 1, kEchoService, kEcho, 1, {}, Status::NotFound()),
       Hex({0x08, 0x05, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9, 0x0E, 0x47, 0x8B,
            0x30, 0x05, 0x38, 0x01})},
      {"SERVER_STREAM", Packet(PacketType::SERVER_STREAM, 1, kEchoService, kEcho, 1, hi),
       Hex({0x08, 0x07, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9,
            0x0E, 0x47, 0x8B, 0x2A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x38, 0x01})},
      {"CLIENT_REQUEST_COMPLETION",
       Packet(PacketType::CLIENT_REQUEST_COMPLETION, 1, kEchoService, kEcho, 1),
       Hex({0x08, 0x08, 0x10, 0x01, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x25, 0xE9, 0x0E, 0x47, 0x8B,
            0x38, 0x01})},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.packet), c.bytes);
    Result<Packet> decoded = Packet::FromBuffer(AsBytes(c.bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->type(), c.packet.type());
    EXPECT_EQ(decoded->channel_id(), c.packet.channel_id());
    EXPECT_EQ(decoded->service_id(), c.packet.service_id());
    EXPECT_EQ(decoded->method_id(), c.packet.method_id());
    EXPECT_EQ(decoded->call_id(), c.packet.call_id());
    EXPECT_EQ(decoded->status(), c.packet.status());
    EXPECT_EQ(decoded->payload().size(), c.packet.payload().size());
  }
}

// Key 48 is field 9 as a varint and is skipped with its value 05. The later 10 01 replaces 10 07,
// so channel_id is 1, and the absent type reads as 0, which is REQUEST.
TEST(Packet, DecodesAnyFieldOrderOmittedZerosRepeatsAndUnknownFields) {
  // Payload first, as C++ peers write it; type, status and call id omitted (all zero), as the
  // Python client writes a REQUEST; an unknown field 9; channel given twice (the last wins).
  const std::vector<uint8_t> bytes =
      Hex({0x2A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x25, 0xE9, 0x0E, 0x47, 0x8B,
           0x10, 0x07, 0x48, 0x05, 0x1D, 0x52, 0xD0, 0xFB, 0x14, 0x10, 0x01});
  Result<Packet> packet = Packet::FromBuffer(AsBytes(bytes));
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(packet->type(), PacketType::REQUEST);
  EXPECT_EQ(packet->channel_id(), 1u);
  EXPECT_EQ(packet->service_id(), kEchoService);
  EXPECT_EQ(packet->method_id(), kEcho);
  EXPECT_EQ(packet->call_id(), 0u);
  EXPECT_EQ(packet->status(), OkStatus());
  ASSERT_EQ(packet->payload().size(), 4u);
  EXPECT_EQ(packet->payload()[3], std::byte{0x69});
}

// Forms no peer writes but the format allows: each must read as its plain equivalent.
TEST(Packet, UnusualButValidFormsReadLikeTheirPlainForm) {
  const std::vector<uint8_t> plain = Hex({0x08, 0x01, 0x10, 0x07, 0x38, 0x03});
  // In an overlong varint the continue bit is set on a zero byte, so 81 00 is 1 and the key 88 00
  // is 8. Key 41 is field 8 fixed64 and 4D is field 9 fixed32, so the decoder must skip 8 and 4
  // bytes without misreading the next key.
  const std::vector<uint8_t> cases[] = {
      Hex({0x08, 0x81, 0x00, 0x10, 0x07, 0x38, 0x03}),                          // overlong varint
      Hex({0x88, 0x00, 0x01, 0x10, 0x07, 0x38, 0x03}),                          // overlong key
      Hex({0x08, 0x01, 0x10, 0x07, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0x03}),  // unknown fixed64
      Hex({0x08, 0x01, 0x10, 0x07, 0x38, 0x03, 0x4D, 1, 2, 3, 4}),  // unknown fixed32 at the end
      Hex({0x08, 0x01, 0x10, 0x07, 0x38, 0x03, 0x38, 0x03}),        // repeated call id
  };
  const Result<Packet> expected = Packet::FromBuffer(AsBytes(plain));
  ASSERT_TRUE(expected.ok());
  for (const auto& bytes : cases) {
    const Result<Packet> packet = Packet::FromBuffer(AsBytes(bytes));
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->type(), expected->type());
    EXPECT_EQ(packet->channel_id(), expected->channel_id());
    EXPECT_EQ(packet->call_id(), expected->call_id());
    EXPECT_EQ(packet->status(), expected->status());
    EXPECT_TRUE(packet->payload().empty());
  }
}

// Key 18 is field 3 with varint wire type where fixed32 is expected, and 0B carries wire type 3.
// Channel bytes 80 80 80 80 10 decode to 0x10 << 28 = 2^32, and FF FF FF FF 1F to 2^33 - 1, both
// over 32 bits. In 2A 80 the length keeps its continue bit set with nothing after it.
TEST(Packet, MalformedIsDataLoss) {
  const std::vector<uint8_t> cases[] = {
      Hex({0x08}),                                // no value
      Hex({0x1D, 0x52, 0xD0}),                    // short fixed32
      Hex({0x2A, 0x05, 0x01}),                    // payload past the end
      Hex({0x10, 0x01, 0x18, 0x01}),              // service id as a varint
      Hex({0x0B, 0x00}),                          // group
      Hex({0x10, 0x80, 0x80, 0x80, 0x80, 0x10}),  // channel id beyond 32 bits
      Hex({0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}),  // call id beyond 32 bits
      Hex({0x2A, 0x80}),                          // payload length cut short
      Hex({0x10, 0x01, 0x2A, 0x02, 0x01}),        // payload one byte short
      Hex({0x25, 0x01, 0x02, 0x03}),              // method id cut short
  };
  for (const auto& bytes : cases) {
    EXPECT_EQ(Packet::FromBuffer(AsBytes(bytes)).status(), Status::DataLoss());
  }
}

// Byte 7D is code 125; the test expects it mapped to Unknown, not rejected.
TEST(Packet, UnknownStatusCodeReadsAsUnknown) {
  const std::vector<uint8_t> bytes = Hex({0x08, 0x01, 0x30, 0x7D});
  Result<Packet> packet = Packet::FromBuffer(AsBytes(bytes));
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(packet->status(), Status::Unknown());
}

// This packet has 20 bytes of overhead: 2 for type, 3 for channel 132, 5 each for service and
// method, 3 for the payload key and two-byte length 4100, and 2 for call id 9. That makes 4120,
// which fits the 4132-byte buffer. One byte under EncodedSize() must yield ResourceExhausted.
TEST(Packet, LargePayloadsAndTightBuffers) {
  std::vector<std::byte> payload(4100, std::byte{0x5A});
  const Packet packet(PacketType::RESPONSE, 132, 0x07f66ace, 0x2a2de411, 9, payload);
  // The buffers the route handlers use: payload plus 32 bytes.
  std::vector<std::byte> buffer(payload.size() + 32);
  Result<ConstByteSpan> encoded = packet.Encode(buffer);
  ASSERT_TRUE(encoded.ok());
  Result<Packet> decoded = Packet::FromBuffer(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->payload().size(), 4100u);
  std::vector<std::byte> small(packet.EncodedSize() - 1);
  EXPECT_EQ(packet.Encode(small).status(), Status::ResourceExhausted());
}

// Type 07 is SERVER_STREAM, which is expected to route to the client. The buffer ends on a bare
// payload key 2A with no length, yet PacketMeta is expected to accept it.
TEST(PacketMeta, ReadsAddressingAndRefusesZeroIds) {
  const std::vector<uint8_t> response = Hex(
      {0x08, 0x07, 0x10, 0x84, 0x01, 0x1D, 0xCE, 0x6A, 0xF6, 0x07, 0x25, 0x11, 0xE4, 0x2D, 0x2A});
  Result<PacketMeta> meta = PacketMeta::FromBuffer(AsBytes(response));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->channel_id(), 132u);
  EXPECT_EQ(meta->service_id(), 0x07f66aceu);
  EXPECT_EQ(meta->method_id(), 0x2a2de411u);
  EXPECT_TRUE(meta->destination_is_client());
  EXPECT_FALSE(meta->type_is_server_error());

  // Here the service id is 1 but there is no method key, so the method id stays 0 and is refused.
  // A lone FF is a key whose continue bit promises a byte that never comes.
  const std::vector<uint8_t> no_method = Hex({0x10, 0x01, 0x1D, 0x01, 0, 0, 0});
  EXPECT_EQ(PacketMeta::FromBuffer(AsBytes(no_method)).status(), Status::DataLoss());
  EXPECT_EQ(PacketMeta::FromBuffer(AsBytes(Hex({0xFF}))).status(), Status::DataLoss());
}

// kEchoService and kEcho are the first two rows; 0x2a2de411 ("Delete") is the method id in the
// PacketMeta and large-payload tests.
TEST(Ids, MethodIdsAreThe65599HashOfTheirNames) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"pw.rpc.EchoService", 0x14FBD052},
      {"Echo", 0x8B470EE9},
      {"Read", 0x5b7866da},
      {"Write", 0xd4630586},
      {"Check", 0x179f1afd},
      {"Delete", 0x2a2de411},
      {"EnableModule", 0xa935501b},
      {"SendReport", 0xa7400466},
      {"Start", 0x25e59243},
      {"QueryState", 0x75a4bfb3},
      {"PushEvents", 0xe742c79d},
      {"TriggerPushEvents", 0x3b1bbde6},
      {"ApplyDisruptiveOperation", 0x5aabe5ee},
      {"GetModemState", 0x01327450},
  };
  for (auto [name, id] : cases) {
    EXPECT_EQ(Hash(name), id) << name;
  }
}

}  // namespace
}  // namespace pw::rpc::internal
