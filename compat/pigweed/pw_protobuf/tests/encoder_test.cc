#include "pw_protobuf/encoder.h"

#include <array>
#include <vector>

#include "gtest/gtest.h"
#include "pw_stream/memory_stream.h"

namespace pw::protobuf {
namespace {

std::vector<uint8_t> Bytes(ConstByteSpan span) {
  std::vector<uint8_t> out;
  for (std::byte b : span) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(MemoryEncoder, EveryWireTypeAsOnTheWire) {
  std::array<std::byte, 128> buffer{};
  MemoryEncoder encoder(buffer);
  ASSERT_EQ(encoder.WriteUint32(1, 300), OkStatus());
  ASSERT_EQ(encoder.WriteInt32(2, -1), OkStatus());
  ASSERT_EQ(encoder.WriteSint32(3, -2), OkStatus());
  ASSERT_EQ(encoder.WriteBool(4, true), OkStatus());
  ASSERT_EQ(encoder.WriteFixed32(5, 0x01020304), OkStatus());
  ASSERT_EQ(encoder.WriteFixed64(6, 1), OkStatus());
  ASSERT_EQ(encoder.WriteFloat(7, 1.0f), OkStatus());
  ASSERT_EQ(encoder.WriteString(8, "hi"), OkStatus());
  ASSERT_EQ(encoder.WriteBytes(9, {}), OkStatus());
  const uint32_t packed[] = {1, 300};
  ASSERT_EQ(encoder.WritePackedUint32(10, packed), OkStatus());
  EXPECT_EQ(Bytes(encoder),
            (std::vector<uint8_t>{0x08, 0xac, 0x02,                                      // 1
                                  0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // 2
                                  0xff, 0x01,                                            //
                                  0x18, 0x03,                                            // 3
                                  0x20, 0x01,                                            // 4
                                  0x2d, 0x04, 0x03, 0x02, 0x01,                          // 5
                                  0x31, 0x01, 0,    0,    0,    0,    0,    0,    0,     // 6
                                  0x3d, 0x00, 0x00, 0x80, 0x3f,                          // 7
                                  0x42, 0x02, 'h',  'i',                                 // 8
                                  0x4a, 0x00,                                            // 9
                                  0x52, 0x03, 0x01, 0xac, 0x02}));                       // 10
}

TEST(MemoryEncoder, NestedMessagesCloseIntoTheParent) {
  std::array<std::byte, 64> buffer{};
  MemoryEncoder encoder(buffer);
  ASSERT_EQ(encoder.WriteUint32(1, 1), OkStatus());
  {
    StreamEncoder nested = encoder.GetNestedEncoder(2);
    EXPECT_EQ(encoder.WriteUint32(1, 5), Status::FailedPrecondition());
    ASSERT_EQ(nested.WriteString(1, "ab"), OkStatus());
    StreamEncoder inner = nested.GetNestedEncoder(3);
    ASSERT_EQ(inner.WriteUint32(1, 7), OkStatus());
  }
  EXPECT_EQ(encoder.status(), Status::FailedPrecondition());
}

TEST(MemoryEncoder, NestedWithoutMisuse) {
  std::array<std::byte, 64> buffer{};
  MemoryEncoder encoder(buffer);
  {
    StreamEncoder nested = encoder.GetNestedEncoder(2);
    ASSERT_EQ(nested.WriteString(1, "ab"), OkStatus());
    {
      StreamEncoder inner = nested.GetNestedEncoder(3);
      ASSERT_EQ(inner.WriteUint32(1, 7), OkStatus());
    }
  }
  ASSERT_EQ(encoder.WriteUint32(4, 1), OkStatus());
  EXPECT_EQ(Bytes(encoder), (std::vector<uint8_t>{0x12, 0x08, 0x0a, 0x02, 'a', 'b', 0x1a, 0x02,
                                                  0x08, 0x07, 0x20, 0x01}));
}

TEST(StreamEncoder, NestedThroughScratchBuffer) {
  std::array<std::byte, 32> out{};
  std::array<std::byte, 16> scratch{};
  stream::MemoryWriter writer(out);
  StreamEncoder encoder(writer, scratch);
  {
    StreamEncoder nested = encoder.GetNestedEncoder(1);
    ASSERT_EQ(nested.WriteUint32(2, 3), OkStatus());
  }
  ASSERT_EQ(encoder.status(), OkStatus());
  EXPECT_EQ(Bytes(writer.WrittenData()), (std::vector<uint8_t>{0x0a, 0x02, 0x10, 0x03}));
}

TEST(MemoryEncoder, FullBufferIsResourceExhaustedAndSticks) {
  std::array<std::byte, 4> buffer{};
  MemoryEncoder encoder(buffer);
  EXPECT_EQ(encoder.WriteString(1, "abcdef"), Status::ResourceExhausted());
  EXPECT_EQ(encoder.WriteUint32(1, 1), Status::ResourceExhausted());
  {
    StreamEncoder nested = encoder.GetNestedEncoder(2);
    EXPECT_FALSE(nested.WriteUint32(1, 1).ok());
  }
  EXPECT_EQ(encoder.status(), Status::ResourceExhausted());
  std::array<std::byte, 8> small{};
  MemoryEncoder nested_too_big(small);
  {
    StreamEncoder nested = nested_too_big.GetNestedEncoder(1);
    EXPECT_EQ(nested.WriteString(1, "abc"), Status::ResourceExhausted());
  }
  EXPECT_EQ(nested_too_big.status(), Status::ResourceExhausted());
  EXPECT_EQ(MemoryEncoder(small).WriteUint32(0, 1), Status::InvalidArgument());
}

}  // namespace
}  // namespace pw::protobuf
