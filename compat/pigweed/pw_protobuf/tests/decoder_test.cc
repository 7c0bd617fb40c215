#include "pw_protobuf/decoder.h"

#include <array>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "pw_protobuf/find.h"
#include "pw_protobuf/stream_decoder.h"
#include "pw_stream/memory_stream.h"

namespace pw::protobuf {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

const std::vector<std::byte> kMessage = Bytes({
    0x08, 0xac, 0x02,                                                  // 1: uint 300
    0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // 2: int -1
    0x18, 0x03,                                                        // 3: sint -2
    0x2d, 0x04, 0x03, 0x02, 0x01,                                      // 5: fixed32
    0x31, 0x01, 0,    0,    0,    0,    0,    0,    0,                 // 6: fixed64 1
    0x42, 0x02, 'h',  'i',                                             // 8: "hi"
    0x52, 0x03, 0x01, 0xac, 0x02,                                      // 10: packed 1, 300
    0x5a, 0x02, 0x08, 0x07,                                            // 11: {1: 7}
});

TEST(StreamDecoder, ReadsEveryWireType) {
  stream::MemoryReader reader(kMessage);
  StreamDecoder decoder(reader);
  ASSERT_EQ(decoder.Next(), OkStatus());
  EXPECT_EQ(decoder.FieldNumber().value(), 1u);
  EXPECT_EQ(decoder.ReadUint32().value(), 300u);
  ASSERT_EQ(decoder.Next(), OkStatus());
  EXPECT_EQ(decoder.ReadInt32().value(), -1);
  ASSERT_EQ(decoder.Next(), OkStatus());
  EXPECT_EQ(decoder.ReadSint32().value(), -2);
  ASSERT_EQ(decoder.Next(), OkStatus());
  EXPECT_EQ(decoder.ReadUint32().status(), Status::FailedPrecondition());  // It is fixed32.
  EXPECT_EQ(decoder.ReadFixed32().value(), 0x01020304u);
  ASSERT_EQ(decoder.Next(), OkStatus());  // Field 6 is skipped unread.
  ASSERT_EQ(decoder.Next(), OkStatus());
  std::array<char, 1> too_small;
  EXPECT_EQ(decoder.ReadString(too_small).status(), Status::ResourceExhausted());
  ASSERT_EQ(decoder.Next(), OkStatus());
  std::array<uint32_t, 4> packed{};
  StatusWithSize count = decoder.ReadPackedUint32(packed);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.size(), 2u);
  EXPECT_EQ(packed[1], 300u);
  ASSERT_EQ(decoder.Next(), OkStatus());
  {
    StreamDecoder nested = decoder.GetNestedDecoder();
    EXPECT_EQ(decoder.Next(), Status::FailedPrecondition());
    ASSERT_EQ(nested.Next(), OkStatus());
    EXPECT_EQ(nested.ReadUint32().value(), 7u);
    EXPECT_EQ(nested.Next(), Status::OutOfRange());
  }
  EXPECT_EQ(decoder.Next(), Status::OutOfRange());
}

TEST(StreamDecoder, MalformedInputIsDataLoss) {
  const std::vector<std::byte> cases[] = {
      Bytes({0x08}),              // value missing
      Bytes({0x08, 0x80}),        // truncated varint
      Bytes({0x0a, 0x05, 0x01}),  // length past the end
      Bytes({0x0b}),              // group wire type
      Bytes({0x00, 0x01}),        // field number 0
      Bytes({0x2d, 0x01, 0x02}),  // short fixed32
      Bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}),  // > 64 bits
  };
  for (const auto& bytes : cases) {
    stream::MemoryReader reader(bytes);
    StreamDecoder decoder(reader);
    Status status;
    while ((status = decoder.Next()).ok()) {
      if (decoder.CurrentWireType().value() == WireType::kVarint) {
        status = decoder.ReadUint64().status();
        if (!status.ok()) break;
      }
    }
    EXPECT_EQ(status, Status::DataLoss()) << bytes.size();
  }
}

TEST(StreamDecoder, Uint32OverflowIsDataLoss) {
  const auto bytes = Bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x10});
  stream::MemoryReader reader(bytes);
  StreamDecoder decoder(reader);
  ASSERT_EQ(decoder.Next(), OkStatus());
  EXPECT_EQ(decoder.ReadUint32().status(), Status::DataLoss());
}

TEST(Decoder, WalksFieldsInMemory) {
  Decoder decoder(kMessage);
  std::vector<uint32_t> numbers;
  std::string_view text;
  while (decoder.Next().ok()) {
    numbers.push_back(decoder.FieldNumber());
    if (decoder.FieldNumber() == 8) {
      ASSERT_EQ(decoder.ReadString(&text), OkStatus());
    }
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 5, 6, 8, 10, 11}));
  EXPECT_EQ(text, "hi");
  const auto truncated = Bytes({0x0a, 0x09, 0x00});
  Decoder bad(truncated);
  EXPECT_EQ(bad.Next(), Status::DataLoss());
  EXPECT_EQ(bad.Next(), Status::OutOfRange());
}

TEST(Find, FirstAndNextOccurrence) {
  const auto repeated = Bytes({0x0a, 0x01, 'a', 0x10, 0x05, 0x0a, 0x01, 'b'});
  EXPECT_EQ(FindString(repeated, 1).value(), "a");
  EXPECT_EQ(FindUint32(repeated, 2).value(), 5u);
  EXPECT_EQ(FindUint32(repeated, 3).status(), Status::NotFound());
  EXPECT_EQ(FindUint32(repeated, 1).status(), Status::FailedPrecondition());
  EXPECT_EQ(FindUint32(Bytes({0x0a, 0x05}), 2).status(), Status::DataLoss());
  EXPECT_EQ(FindSubmessage(kMessage, 11).value().size(), 2u);

  stream::MemoryReader reader(repeated);
  std::array<char, 4> out{};
  StatusWithSize first = FindString(reader, 1, out);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(out[0], 'a');
  StatusWithSize second = FindString(reader, 1, out);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(out[0], 'b');
  EXPECT_EQ(FindString(reader, 1, out).status(), Status::NotFound());
}

}  // namespace
}  // namespace pw::protobuf
