#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using binder_wire::Message;
using binder_wire::Type;

constexpr char kEndpoint[] = "1234.0123456789abcdef";

Message FullTransaction() {
  Message m;
  m.type = Type::kTransaction;
  m.transaction_id = 9;
  m.object = 4;
  m.code = 3;
  m.flags = 1;
  m.route_thread = 12;
  m.chain = {{kEndpoint, 7}};
  m.parcel.data.assign(40, 0x11);
  m.parcel.objects = {{0, binder_wire::ObjectKind::kSenderObject, 5, "", 0},
                      {16, binder_wire::ObjectKind::kThirdParty, 6, kEndpoint, 63}};
  return m;
}

std::optional<Message> Decode(const std::vector<uint8_t>& frame) {
  Type type;
  std::optional<uint32_t> size = binder_wire::DecodeHeader(frame.data(), &type);
  if (!size || *size != frame.size() - binder_wire::kHeaderBytes) return std::nullopt;
  return binder_wire::DecodeBody(type, frame.data() + binder_wire::kHeaderBytes, *size);
}

TEST(WireTest, EveryMessageRoundTrips) {
  std::vector<Message> messages(7);
  messages[0].type = Type::kHello;
  messages[0].endpoint = kEndpoint;
  messages[1] = FullTransaction();
  messages[2].type = Type::kReply;
  messages[2].status = 0;
  messages[2].parcel.data = {1, 2, 3, 4};
  messages[3].type = Type::kReply;
  messages[3].status = -32;
  messages[4].type = Type::kRelease;
  messages[4].object = 3;
  messages[4].count = 2;
  messages[5].type = Type::kBye;
  messages[6].type = Type::kChannel;
  messages[6].endpoint = kEndpoint;
  for (const Message& m : messages) {
    std::vector<uint8_t> frame = binder_wire::Encode(m);
    std::optional<Message> back = Decode(frame);
    ASSERT_TRUE(back.has_value()) << static_cast<int>(m.type);
    EXPECT_EQ(binder_wire::Encode(*back), frame);
  }
}

TEST(WireTest, BrokenMessagesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Message&)> spoil;
  };
  std::vector<Case> cases = {
      {"objects overlap", [](Message& m) { m.parcel.objects[1].offset = 8; }},
      {"object past the data", [](Message& m) { m.parcel.objects[1].offset = 32; }},
      {"objects out of order",
       [](Message& m) { std::swap(m.parcel.objects[0], m.parcel.objects[1]); }},
      {"unknown object kind",
       [](Message& m) { m.parcel.objects[0].kind = static_cast<binder_wire::ObjectKind>(9); }},
      {"third party without a valid endpoint",
       // A fill, not `= "x"`: GCC 12 at -O3 takes that copy for an overlapping one.
       [](Message& m) { m.parcel.objects[1].endpoint.assign(1, 'x'); }},
      {"endpoint with pid 0", [](Message& m) { m.chain[0].endpoint = "0.0123456789abcdef"; }},
      {"endpoint in upper case", [](Message& m) { m.chain[0].endpoint = "12.0123456789ABCDEF"; }},
      {"chain too long",
       [](Message& m) {
         m.chain.resize(binder_wire::kMaxChain + 1, {kEndpoint, 1});
       }},
  };
  for (const Case& c : cases) {
    Message m = FullTransaction();
    c.spoil(m);
    EXPECT_FALSE(Decode(binder_wire::Encode(m)).has_value()) << c.what;
  }
  std::vector<uint8_t> frame = binder_wire::Encode(FullTransaction());
  for (size_t cut = 1; cut < frame.size() - binder_wire::kHeaderBytes; ++cut) {
    std::vector<uint8_t> shorter(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(cut));
    uint32_t size = static_cast<uint32_t>(shorter.size() - binder_wire::kHeaderBytes);
    std::memcpy(shorter.data() + 8, &size, 4);
    EXPECT_FALSE(Decode(shorter).has_value()) << "cut " << cut;
  }
  std::vector<uint8_t> longer = frame;
  longer.push_back(0);
  uint32_t size = static_cast<uint32_t>(longer.size() - binder_wire::kHeaderBytes);
  std::memcpy(longer.data() + 8, &size, 4);
  EXPECT_FALSE(Decode(longer).has_value());
  Type type;
  std::vector<uint8_t> header = frame;
  uint32_t huge = static_cast<uint32_t>(binder_wire::kMaxBodyBytes + 1);
  std::memcpy(header.data() + 8, &huge, 4);
  EXPECT_FALSE(binder_wire::DecodeHeader(header.data(), &type).has_value());
  header = frame;
  header[0] ^= 1;
  EXPECT_FALSE(binder_wire::DecodeHeader(header.data(), &type).has_value());
  Message release;
  release.type = Type::kRelease;
  release.count = 0;
  EXPECT_FALSE(Decode(binder_wire::Encode(release)).has_value());
}

}  // namespace
