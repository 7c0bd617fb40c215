#include "pw_base64/base64.h"

#include <array>
#include <string_view>

#include "gtest/gtest.h"

namespace pw::base64 {
namespace {

ConstByteSpan AsBytes(std::string_view s) { return as_bytes(span(s.data(), s.size())); }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (auto [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    InlineString<16> out;
    Encode(AsBytes(plain), out);
    EXPECT_EQ(out, encoded);
    EXPECT_EQ(EncodedSize(plain.size()), encoded.size());
    EXPECT_TRUE(IsValid(encoded));
    std::array<std::byte, 16> decoded{};
    ASSERT_EQ(Decode(encoded, decoded), plain.size());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(decoded.data()), plain.size()), plain);
  }
}

TEST(Base64, RefusesInvalidInputAndSmallBuffers) {
  std::array<std::byte, 16> out{};
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValid(bad));
    EXPECT_EQ(Decode(bad, out), 0u);
  }
  std::array<std::byte, 2> small{};
  EXPECT_EQ(Decode("Zm9v", small), 0u);
  std::array<char, 3> small_chars{};
  EXPECT_EQ(Encode(AsBytes("foo"), small_chars), 0u);
}

}  // namespace
}  // namespace pw::base64
