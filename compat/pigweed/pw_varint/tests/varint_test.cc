#include "pw_varint/varint.h"

#include <array>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace pw::varint {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

struct UnsignedCase {
  uint64_t value;
  std::vector<std::byte> encoded;
};

TEST(Varint, UnsignedRoundTrip) {
  const UnsignedCase cases[] = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {127, Bytes({0x7f})},
      {128, Bytes({0x80, 0x01})},
      {300, Bytes({0xac, 0x02})},
      {UINT32_MAX, Bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
      {UINT64_MAX, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const UnsignedCase& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<std::byte, 10> buffer{};
    ASSERT_EQ(Encode(c.value, buffer), c.encoded.size());
    EXPECT_TRUE(std::equal(c.encoded.begin(), c.encoded.end(), buffer.begin()));
    EXPECT_EQ(EncodedSize(c.value), c.encoded.size());
    uint64_t decoded = 0;
    EXPECT_EQ(Decode(c.encoded, &decoded), c.encoded.size());
    EXPECT_EQ(decoded, c.value);
  }
}

TEST(Varint, ZigZag) {
  const std::pair<int64_t, uint64_t> cases[] = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
  for (auto [value, zigzag] : cases) {
    EXPECT_EQ(ZigZagEncode(value), zigzag);
    EXPECT_EQ(ZigZagDecode(zigzag), value);
    std::array<std::byte, 10> buffer{};
    const size_t size = Encode(value, buffer);
    int64_t decoded = 0;
    EXPECT_EQ(Decode(span(buffer).first(size), &decoded), size);
    EXPECT_EQ(decoded, value);
  }
  EXPECT_EQ(ZigZagEncode(int32_t{-3}), 5u);
}

TEST(Varint, RejectsTruncatedOverlongAndOverflowing) {
  uint64_t value = 0;
  EXPECT_EQ(Decode(Bytes({}), &value), 0u);
  EXPECT_EQ(Decode(Bytes({0x80}), &value), 0u);
  EXPECT_EQ(Decode(Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), &value),
            0u);
  EXPECT_EQ(
      Decode(Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), &value),
      0u);
  std::array<std::byte, 1> small{};
  EXPECT_EQ(Encode(uint64_t{300}, small), 0u);
}

}  // namespace
}  // namespace pw::varint
