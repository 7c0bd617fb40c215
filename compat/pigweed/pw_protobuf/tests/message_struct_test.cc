#include "pw_protobuf/message_struct.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pw_stream/memory_stream.h"

namespace pw::protobuf {
namespace {

enum class Color : int32_t { kRed = 0, kBlue = 2, kNegative = -1 };

struct Inner {
  uint32_t id = 0;
  std::string label;

  static constexpr auto ProtobufFields() {
    return Fields(Field<&Inner::id>(1), Field<&Inner::label>(2));
  }
};

struct Outer {
  uint32_t count = 0;
  int64_t delta = 0;
  int32_t zigzag = 0;
  uint32_t fixed = 0;
  float ratio = 0;
  bool flag = false;
  Color color = Color::kRed;
  std::optional<uint32_t> maybe;
  InlineString<8> name;
  Vector<std::byte, 4> blob;
  Vector<uint32_t, 4> numbers;
  std::optional<Inner> inner;
  Vector<Inner, 2> inners;
  std::vector<std::string> tags;
  Callback<StreamEncoder, StreamDecoder> opaque;

  static constexpr auto ProtobufFields() {
    return Fields(Field<&Outer::count>(1), Field<&Outer::delta>(2),
                  Field<&Outer::zigzag>(3, FieldType::kSint32),
                  Field<&Outer::fixed>(4, FieldType::kFixed32), Field<&Outer::ratio>(5),
                  Field<&Outer::flag>(6), Field<&Outer::color>(7), Field<&Outer::maybe>(8),
                  Field<&Outer::name>(9), Field<&Outer::blob>(10), Field<&Outer::numbers>(11),
                  Field<&Outer::inner>(12), Field<&Outer::inners>(13), Field<&Outer::tags>(14),
                  Field<&Outer::opaque>(15));
  }
};

std::vector<std::byte> Encode(const Outer& message) {
  std::array<std::byte, 256> buffer{};
  MemoryEncoder encoder(buffer);
  EXPECT_EQ(encoder.Write(message), OkStatus());
  return std::vector<std::byte>(encoder.begin(), encoder.end());
}

Status Decode(const std::vector<std::byte>& bytes, Outer& message) {
  stream::MemoryReader reader(bytes);
  StreamDecoder decoder(reader);
  return decoder.Read(message);
}

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(MessageStruct, RoundTripsEveryKindOfMember) {
  Outer message;
  message.count = 300;
  message.delta = -5;
  message.zigzag = -2;
  message.fixed = 7;
  message.ratio = 0.5f;
  message.flag = true;
  message.color = Color::kNegative;
  message.maybe = 0;
  message.name = "name";
  message.blob = {std::byte{1}, std::byte{2}};
  message.numbers = {1, 2, 300};
  message.inner = Inner{4, "in"};
  message.inners.push_back(Inner{5, "a"});
  message.inners.push_back(Inner{6, ""});
  message.tags = {"x", ""};

  Outer decoded;
  ASSERT_EQ(Decode(Encode(message), decoded), OkStatus());
  EXPECT_EQ(decoded.count, 300u);
  EXPECT_EQ(decoded.delta, -5);
  EXPECT_EQ(decoded.zigzag, -2);
  EXPECT_EQ(decoded.fixed, 7u);
  EXPECT_EQ(decoded.ratio, 0.5f);
  EXPECT_TRUE(decoded.flag);
  EXPECT_EQ(decoded.color, Color::kNegative);
  EXPECT_EQ(decoded.maybe, std::optional<uint32_t>(0));
  EXPECT_EQ(decoded.name, "name");
  EXPECT_EQ(decoded.blob, message.blob);
  EXPECT_EQ(decoded.numbers, message.numbers);
  ASSERT_TRUE(decoded.inner.has_value());
  EXPECT_EQ(decoded.inner->label, "in");
  ASSERT_EQ(decoded.inners.size(), 2u);
  EXPECT_EQ(decoded.inners[1].id, 6u);
  EXPECT_EQ(decoded.tags, message.tags);
}

TEST(MessageStruct, Proto3DefaultsAreNotWrittenButOptionalZeroIs) {
  Outer empty;
  EXPECT_TRUE(Encode(empty).empty());
  Outer with_zero;
  with_zero.maybe = 0;
  EXPECT_EQ(Encode(with_zero), Bytes({0x40, 0x00}));
}

TEST(MessageStruct, FieldsInAnyOrderUnknownSkippedRepeatedUnpacked) {
  Outer decoded;
  ASSERT_EQ(Decode(Bytes({0x4a, 0x01, 'z',         // name
                          0xf8, 0x01, 0x05,        // unknown field 31
                          0x58, 0x01, 0x58, 0x02,  // numbers, unpacked
                          0x08, 0x03,              // count
                          0x4a, 0x02, 'o', 'k'}),  // name again: the last wins
                   decoded),
            OkStatus());
  EXPECT_EQ(decoded.count, 3u);
  EXPECT_EQ(decoded.name, "ok");
  EXPECT_EQ(decoded.numbers, (Vector<uint32_t, 4>{1, 2}));
}

TEST(MessageStruct, BoundsAndMalformedInput) {
  struct Case {
    std::vector<std::byte> bytes;
    Status status;
  };
  const Case cases[] = {
      {Bytes({0x4a, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}),
       Status::ResourceExhausted()},                                               // name > 8
      {Bytes({0x52, 0x05, 1, 2, 3, 4, 5}), Status::ResourceExhausted()},           // blob > 4
      {Bytes({0x5a, 0x05, 1, 2, 3, 4, 5}), Status::ResourceExhausted()},           // 5 numbers
      {Bytes({0x6a, 0x00, 0x6a, 0x00, 0x6a, 0x00}), Status::ResourceExhausted()},  // 3 inners
      {Bytes({0x4a, 0x05, 'a'}), Status::DataLoss()},                              // truncated
      {Bytes({0x08}), Status::DataLoss()},                                         // value missing
      {Bytes({0x0a, 0x01, 0x00}), Status::DataLoss()},                    // wrong wire type
      {Bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x10}), Status::DataLoss()},  // uint32 overflow
      {Bytes({0x62, 0x02, 0x08}), Status::DataLoss()},                    // broken nested
  };
  for (const Case& c : cases) {
    Outer decoded;
    EXPECT_EQ(Decode(c.bytes, decoded), c.status) << c.bytes.size();
  }
}

TEST(MessageStruct, CallbackFieldsRunTheirCallbacksOrAreSkipped) {
  Outer skipped;
  ASSERT_EQ(Decode(Bytes({0x7a, 0x02, 'h', 'i', 0x08, 0x01}), skipped), OkStatus());
  EXPECT_EQ(skipped.count, 1u);

  Outer with_decoder;
  std::string seen;
  with_decoder.opaque.SetDecoder([&seen](StreamDecoder& decoder) {
    std::array<char, 8> text{};
    StatusWithSize read = decoder.ReadString(text);
    seen.assign(text.data(), read.size());
    return read.status();
  });
  ASSERT_EQ(Decode(Bytes({0x7a, 0x02, 'h', 'i'}), with_decoder), OkStatus());
  EXPECT_EQ(seen, "hi");

  Outer with_encoder;
  with_encoder.opaque.SetEncoder(
      [](StreamEncoder& encoder) { return encoder.WriteString(15, "yo"); });
  EXPECT_EQ(Encode(with_encoder), Bytes({0x7a, 0x02, 'y', 'o'}));
}

}  // namespace
}  // namespace pw::protobuf
