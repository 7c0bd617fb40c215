// Parcels: values, wire layout, positions, and malformed data refused without a crash.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_service.h"

namespace binder_test {
namespace {

class ParcelTest : public ::testing::Test {
 protected:
  AParcel* p() { return parcel_.get(); }

  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(p())));
    EXPECT_EQ(AParcel_marshal(p(), bytes.data(), 0, bytes.size()), STATUS_OK);
    return bytes;
  }

  void Load(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(AParcel_unmarshal(p(), bytes.data(), bytes.size()), STATUS_OK);
  }

  // Loads little-endian int32 words.
  void LoadWords(const std::vector<int32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    Load(bytes);
  }

  ndk::ScopedAParcel parcel_{AParcel_create()};
};

TEST_F(ParcelTest, ScalarsRoundTripInFourByteSlots) {
  ASSERT_EQ(AParcel_writeBool(p(), true), STATUS_OK);
  ASSERT_EQ(AParcel_writeByte(p(), -2), STATUS_OK);
  ASSERT_EQ(AParcel_writeChar(p(), u'\u00e9'), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(p(), INT32_MIN), STATUS_OK);
  ASSERT_EQ(AParcel_writeUint32(p(), UINT32_MAX), STATUS_OK);
  ASSERT_EQ(AParcel_writeFloat(p(), 1.5f), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt64(p(), INT64_MIN), STATUS_OK);
  ASSERT_EQ(AParcel_writeUint64(p(), UINT64_MAX), STATUS_OK);
  ASSERT_EQ(AParcel_writeDouble(p(), -0.25), STATUS_OK);
  EXPECT_EQ(AParcel_getDataSize(p()), 6 * 4 + 3 * 8);
  std::vector<uint8_t> bytes = Bytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}));

  AParcel_setDataPosition(p(), 0);
  bool b = false;
  int8_t byte = 0;
  char16_t c = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  float f = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  EXPECT_EQ(AParcel_readBool(p(), &b), STATUS_OK);
  EXPECT_EQ(AParcel_readByte(p(), &byte), STATUS_OK);
  EXPECT_EQ(AParcel_readChar(p(), &c), STATUS_OK);
  EXPECT_EQ(AParcel_readInt32(p(), &i32), STATUS_OK);
  EXPECT_EQ(AParcel_readUint32(p(), &u32), STATUS_OK);
  EXPECT_EQ(AParcel_readFloat(p(), &f), STATUS_OK);
  EXPECT_EQ(AParcel_readInt64(p(), &i64), STATUS_OK);
  EXPECT_EQ(AParcel_readUint64(p(), &u64), STATUS_OK);
  EXPECT_EQ(AParcel_readDouble(p(), &d), STATUS_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(byte, -2);
  EXPECT_EQ(c, u'\u00e9');
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(u32, UINT32_MAX);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(d, -0.25);
  EXPECT_EQ(AParcel_readInt32(p(), &i32), STATUS_NOT_ENOUGH_DATA);
}

TEST_F(ParcelTest, StringsAreUtf16WithLengthAndTerminator) {
  ASSERT_EQ(ndk::AParcel_writeString(p(), std::string("ab")), STATUS_OK);
  EXPECT_EQ(Bytes(), (std::vector<uint8_t>{2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}));

  const std::string texts[] = {"", "h\xc3\xa9llo", "\xf0\x9f\x98\x80 pair", std::string("a\0b", 3),
                               "\xed\xa0\x80"};  // a lone surrogate passes unchanged
  for (const std::string& text : texts) {
    AParcel_reset(p());
    ASSERT_EQ(ndk::AParcel_writeString(p(), text), STATUS_OK);
    AParcel_setDataPosition(p(), 0);
    std::string back = "junk";
    ASSERT_EQ(ndk::AParcel_readString(p(), &back), STATUS_OK);
    EXPECT_EQ(back, text);
    EXPECT_EQ(AParcel_getDataPosition(p()), AParcel_getDataSize(p()));
  }
}

TEST_F(ParcelTest, NullStringsAreRefusedUnlessNullable) {
  ASSERT_EQ(AParcel_writeString(p(), nullptr, -1), STATUS_OK);
  EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
  AParcel_setDataPosition(p(), 0);
  std::string text = "kept";
  EXPECT_EQ(ndk::AParcel_readString(p(), &text), STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(AParcel_getDataPosition(p()), 0);
  std::optional<std::string> nullable = "x";
  EXPECT_EQ(ndk::AParcel_readString(p(), &nullable), STATUS_OK);
  EXPECT_FALSE(nullable.has_value());
  // A null pointer needs length -1, and bad UTF-8 cannot be written.
  EXPECT_EQ(AParcel_writeString(p(), nullptr, 0), STATUS_BAD_VALUE);
  EXPECT_EQ(AParcel_writeString(p(), "x", -2), STATUS_BAD_VALUE);
  for (const char* bad : {"\xc3", "\xff", "\xc0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_EQ(AParcel_writeString(p(), bad, static_cast<int32_t>(std::strlen(bad))),
              STATUS_BAD_VALUE);
  }
}

TEST_F(ParcelTest, ArraysRoundTripAndNullArraysAreRefused) {
  std::vector<int8_t> bytes = {1, -1, 7};
  std::vector<int32_t> ints = {1, -2, 3};
  std::vector<int64_t> longs = {INT64_MAX};
  std::vector<float> floats = {0.5f, -1.0f};
  std::vector<bool> bools = {true, false, true};
  std::vector<char16_t> chars = {u'a', u'\u00e9', u'z'};
  std::vector<std::string> strings = {"one", "", "thr\xc3\xa9\x65"};
  ASSERT_EQ(ndk::AParcel_writeVector(p(), bytes), STATUS_OK);
  // A byte array is its count and the bytes padded to 4.
  EXPECT_EQ(Bytes(), (std::vector<uint8_t>{3, 0, 0, 0, 1, 0xff, 7, 0}));
  ASSERT_EQ(ndk::AParcel_writeVector(p(), ints), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), longs), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), floats), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), bools), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), chars), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), strings), STATUS_OK);
  ASSERT_EQ(ndk::AParcel_writeVector(p(), std::vector<int8_t>{}), STATUS_OK);
  ASSERT_EQ(AParcel_writeByteArray(p(), nullptr, -1), STATUS_OK);
  ASSERT_EQ(AParcel_writeStringArray(p(), nullptr, -1, nullptr), STATUS_OK);

  AParcel_setDataPosition(p(), 0);
  std::vector<int8_t> bytes2;
  std::vector<int32_t> ints2;
  std::vector<int64_t> longs2;
  std::vector<float> floats2;
  std::vector<bool> bools2;
  std::vector<char16_t> chars2;
  std::vector<std::string> strings2;
  std::vector<int8_t> empty = {9};
  EXPECT_EQ(ndk::AParcel_readVector(p(), &bytes2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &ints2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &longs2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &floats2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &bools2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &chars2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &strings2), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readVector(p(), &empty), STATUS_OK);
  EXPECT_EQ(bytes2, bytes);
  EXPECT_EQ(ints2, ints);
  EXPECT_EQ(longs2, longs);
  EXPECT_EQ(floats2, floats);
  EXPECT_EQ(bools2, bools);
  EXPECT_EQ(chars2, chars);
  EXPECT_EQ(strings2, strings);
  EXPECT_TRUE(empty.empty());
  int32_t position = AParcel_getDataPosition(p());
  EXPECT_EQ(ndk::AParcel_readVector(p(), &bytes2), STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(AParcel_getDataPosition(p()), position);
  std::optional<std::vector<int8_t>> nullable = std::vector<int8_t>{1};
  EXPECT_EQ(ndk::AParcel_readVector(p(), &nullable), STATUS_OK);
  EXPECT_FALSE(nullable.has_value());
  EXPECT_EQ(ndk::AParcel_readVector(p(), &strings2), STATUS_UNEXPECTED_NULL);

  // Counts that do not match their buffer are refused on writing.
  int8_t one = 1;
  EXPECT_EQ(AParcel_writeByteArray(p(), &one, -1), STATUS_BAD_VALUE);
  EXPECT_EQ(AParcel_writeByteArray(p(), nullptr, 2), STATUS_BAD_VALUE);
  EXPECT_EQ(AParcel_writeByteArray(p(), &one, -5), STATUS_BAD_VALUE);
}

// The body framing of the marshalling code: a size field that counts itself, then the fields.
struct Tuning {
  int32_t value1 = 0;
  std::vector<int8_t> value2;

  binder_status_t writeToParcel(AParcel* parcel) const {
    int32_t start = AParcel_getDataPosition(parcel);
    AParcel_writeInt32(parcel, 0);
    AParcel_writeInt32(parcel, value1);
    ndk::AParcel_writeVector(parcel, value2);
    int32_t end = AParcel_getDataPosition(parcel);
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, end - start);
    AParcel_setDataPosition(parcel, end);
    return STATUS_OK;
  }
  binder_status_t readFromParcel(const AParcel* parcel) {
    int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < 4 || start > INT32_MAX - size) return STATUS_BAD_VALUE;
    if (AParcel_getDataPosition(parcel) - start < size) {
      status = AParcel_readInt32(parcel, &value1);
      if (status != STATUS_OK) return status;
    }
    if (AParcel_getDataPosition(parcel) - start < size) {
      status = ndk::AParcel_readVector(parcel, &value2);
      if (status != STATUS_OK) return status;
    }
    AParcel_setDataPosition(parcel, start + size);
    return STATUS_OK;
  }
};

TEST_F(ParcelTest, ParcelablesAndParcelableArraysFrameAsTheMarshallingCodeExpects) {
  std::vector<Tuning> tunings(2);
  tunings[0].value1 = 7;
  tunings[0].value2 = {1, 2, 3, 4, 5};
  ASSERT_EQ(ndk::AParcel_writeVector(p(), tunings), STATUS_OK);
  // Count, then marker 1 and a body of 8 plus the encoded array (4 + 8) for the first element.
  std::vector<uint8_t> bytes = Bytes();
  int32_t words[4];
  std::memcpy(words, bytes.data(), sizeof(words));
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], 8 + 12);
  EXPECT_EQ(words[3], 7);
  AParcel_setDataPosition(p(), 0);
  std::vector<Tuning> back;
  ASSERT_EQ(ndk::AParcel_readVector(p(), &back), STATUS_OK);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].value1, 7);
  EXPECT_EQ(back[0].value2, tunings[0].value2);
  EXPECT_TRUE(back[1].value2.empty());
  // A presence marker 0 is a null element.
  LoadWords({1, 0});
  EXPECT_EQ(ndk::AParcel_readVector(p(), &back), STATUS_UNEXPECTED_NULL);
  LoadWords({-1});
  EXPECT_EQ(ndk::AParcel_readVector(p(), &back), STATUS_UNEXPECTED_NULL);
}

// Allocators that must not be reached for the malformed inputs below.
bool NeverByteAllocator(void*, int32_t, int8_t**) {
  ADD_FAILURE() << "allocator called";
  return false;
}
bool NeverArrayAllocator(void*, int32_t) {
  ADD_FAILURE() << "allocator called";
  return false;
}
bool NeverStringAllocator(void*, int32_t, char**) {
  ADD_FAILURE() << "allocator called";
  return false;
}
bool NeverElementAllocator(void*, size_t, int32_t, char**) {
  ADD_FAILURE() << "allocator called";
  return false;
}
binder_status_t NeverElementReader(const AParcel*, void*, size_t) {
  ADD_FAILURE() << "element reader called";
  return STATUS_OK;
}
void NeverSetter(void*, size_t, bool) { ADD_FAILURE() << "setter called"; }

TEST_F(ParcelTest, MalformedDataIsRefusedBeforeAllocatingAndKeepsThePosition) {
  struct Case {
    const char* name;
    std::vector<int32_t> words;
    std::function<binder_status_t(const AParcel*)> read;
    binder_status_t expected;
  };
  auto byte_array = [](const AParcel* parcel) {
    return AParcel_readByteArray(parcel, nullptr, NeverByteAllocator);
  };
  auto string = [](const AParcel* parcel) {
    return AParcel_readString(parcel, nullptr, NeverStringAllocator);
  };
  auto string_array = [](const AParcel* parcel) {
    return AParcel_readStringArray(parcel, nullptr, NeverArrayAllocator, NeverElementAllocator);
  };
  auto parcelable_array = [](const AParcel* parcel) {
    return AParcel_readParcelableArray(parcel, nullptr, NeverArrayAllocator, NeverElementReader);
  };
  auto bool_array = [](const AParcel* parcel) {
    return AParcel_readBoolArray(parcel, nullptr, NeverArrayAllocator, NeverSetter);
  };
  auto status_header = [](const AParcel* parcel) {
    ndk::ScopedAStatus status;
    return AParcel_readStatusHeader(parcel, status.getR());
  };
  const Case cases[] = {
      {"empty byte array read", {}, byte_array, STATUS_NOT_ENOUGH_DATA},
      {"huge byte array", {INT32_MAX, 0}, byte_array, STATUS_BAD_VALUE},
      {"byte array longer than data", {5, 0}, byte_array, STATUS_BAD_VALUE},
      {"byte array count below -1", {-2}, byte_array, STATUS_BAD_VALUE},
      {"huge string", {INT32_MAX, 0}, string, STATUS_BAD_VALUE},
      {"string longer than data", {3, 0x00620061}, string, STATUS_BAD_VALUE},
      {"string without terminator", {1, 0x00620061}, string, STATUS_BAD_VALUE},
      {"string length below -1", {-7}, string, STATUS_BAD_VALUE},
      {"huge string array", {INT32_MAX, 0, 0}, string_array, STATUS_BAD_VALUE},
      {"huge parcelable array", {INT32_MAX, 1}, parcelable_array, STATUS_BAD_VALUE},
      {"parcelable array longer than data", {3, 1, 1}, parcelable_array, STATUS_BAD_VALUE},
      {"huge bool array", {INT32_MAX, 1}, bool_array, STATUS_BAD_VALUE},
      {"short status header", {}, status_header, STATUS_NOT_ENOUGH_DATA},
      {"status message missing", {EX_ILLEGAL_STATE}, status_header, STATUS_NOT_ENOUGH_DATA},
      {"status stack trace too long",
       {EX_ILLEGAL_STATE, 0, 0, 100},
       status_header,
       STATUS_BAD_VALUE},
      {"status service error missing",
       {EX_SERVICE_SPECIFIC, 0, 0, 0},
       status_header,
       STATUS_NOT_ENOUGH_DATA},
      {"status null message", {EX_ILLEGAL_STATE, -1, 0}, status_header, STATUS_UNEXPECTED_NULL},
      {"reply header too long", {-128, 1000}, status_header, STATUS_BAD_VALUE},
      {"reply header too short", {-128, 0}, status_header, STATUS_BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadWords(c.words);
    EXPECT_EQ(c.read(p()), c.expected);
    EXPECT_EQ(AParcel_getDataPosition(p()), 0);
  }
}

TEST_F(ParcelTest, ShortDataFailsEveryScalarRead) {
  Load({1, 2, 3});
  int32_t i32;
  int64_t i64;
  bool b;
  AIBinder* binder = nullptr;
  EXPECT_EQ(AParcel_readInt32(p(), &i32), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(AParcel_readInt64(p(), &i64), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(AParcel_readBool(p(), &b), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(AParcel_readStrongBinder(p(), &binder), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(AParcel_readInt32(p(), nullptr), STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(AParcel_getDataPosition(p()), 0);
}

TEST_F(ParcelTest, BadPositionsAreHandled) {
  AParcel_writeInt32(p(), 5);
  EXPECT_EQ(AParcel_setDataPosition(p(), -1), STATUS_BAD_VALUE);
  EXPECT_EQ(AParcel_getDataPosition(p()), 4);
  // Past the end: reads fail, the position stays.
  ASSERT_EQ(AParcel_setDataPosition(p(), 1000), STATUS_OK);
  int32_t value = 0;
  EXPECT_EQ(AParcel_readInt32(p(), &value), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(AParcel_getDataPosition(p()), 1000);
  // Far past the end: a write is refused instead of allocating gigabytes.
  ASSERT_EQ(AParcel_setDataPosition(p(), INT32_MAX - 2), STATUS_OK);
  EXPECT_EQ(AParcel_writeInt32(p(), 1), STATUS_NO_MEMORY);
  EXPECT_EQ(AParcel_getDataSize(p()), 4);
  // A little past the end: the gap is zero-filled.
  ASSERT_EQ(AParcel_setDataPosition(p(), 8), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(p(), 9), STATUS_OK);
  EXPECT_EQ(Bytes(), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}));
  // An unaligned position still reads what is there.
  ASSERT_EQ(AParcel_setDataPosition(p(), 1), STATUS_OK);
  EXPECT_EQ(AParcel_readInt32(p(), &value), STATUS_OK);
  EXPECT_EQ(value, 0);
}

TEST_F(ParcelTest, BinderObjectsCannotBeForgedOrMarshalled) {
  ndk::SpAIBinder binder = MakeObject(nullptr);
  ASSERT_EQ(AParcel_writeStrongBinder(p(), binder.get()), STATUS_OK);
  ASSERT_EQ(AParcel_writeStrongBinder(p(), nullptr), STATUS_OK);
  EXPECT_EQ(AParcel_getDataSize(p()), 32);
  uint8_t buffer[32];
  EXPECT_EQ(AParcel_marshal(p(), buffer, 0, sizeof(buffer)), STATUS_INVALID_OPERATION);
  AParcel_setDataPosition(p(), 0);
  ndk::SpAIBinder read;
  ASSERT_EQ(ndk::AParcel_readRequiredStrongBinder(p(), &read), STATUS_OK);
  EXPECT_EQ(read.get(), binder.get());
  ndk::SpAIBinder null_read;
  EXPECT_EQ(ndk::AParcel_readRequiredStrongBinder(p(), &null_read), STATUS_UNEXPECTED_NULL);

  // Overwriting part of an object drops it; its remaining bytes cannot pass for one.
  ASSERT_EQ(AParcel_setDataPosition(p(), 0), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(p(), 0x73622a85), STATUS_OK);
  AParcel_setDataPosition(p(), 0);
  AIBinder* raw = nullptr;
  EXPECT_EQ(AParcel_readStrongBinder(p(), &raw), STATUS_BAD_TYPE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(AParcel_getDataPosition(p()), 0);
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);  // ours and read's
}

TEST_F(ParcelTest, AppendMarshalUnmarshalAndReset) {
  ndk::SpAIBinder binder = MakeObject(nullptr);
  AParcel_writeInt32(p(), 1);
  AParcel_writeStrongBinder(p(), binder.get());
  AParcel_writeInt32(p(), 2);
  ndk::ScopedAParcel to(AParcel_create());
  AParcel_writeInt32(to.get(), 9);
  EXPECT_EQ(AParcel_appendFrom(p(), to.get(), 2, 4), STATUS_BAD_VALUE);    // cuts into an object
  EXPECT_EQ(AParcel_appendFrom(p(), to.get(), 8, 8), STATUS_BAD_VALUE);    // half an object
  EXPECT_EQ(AParcel_appendFrom(p(), to.get(), 0, 100), STATUS_BAD_VALUE);  // past the end
  EXPECT_EQ(AParcel_appendFrom(p(), to.get(), -1, 4), STATUS_BAD_VALUE);
  ASSERT_EQ(AParcel_appendFrom(p(), to.get(), 4, 20), STATUS_OK);
  AParcel_setDataPosition(to.get(), 0);
  int32_t value = 0;
  AIBinder* raw = nullptr;
  EXPECT_EQ(AParcel_readInt32(to.get(), &value), STATUS_OK);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(AParcel_readStrongBinder(to.get(), &raw), STATUS_OK);
  EXPECT_EQ(raw, binder.get());
  AIBinder_decStrong(raw);
  EXPECT_EQ(AParcel_readInt32(to.get(), &value), STATUS_OK);
  EXPECT_EQ(value, 2);

  AParcel_reset(p());
  EXPECT_EQ(AParcel_getDataSize(p()), 0);
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);  // ours and the copy's
  AParcel_writeInt64(p(), 0x0102030405060708);
  uint8_t buffer[8] = {};
  EXPECT_EQ(AParcel_marshal(p(), buffer, 4, 4), STATUS_OK);
  EXPECT_EQ(buffer[0], 0x04);
  EXPECT_EQ(AParcel_marshal(p(), buffer, 6, 4), STATUS_BAD_VALUE);
  EXPECT_EQ(AParcel_marshal(p(), buffer, SIZE_MAX, 4), STATUS_BAD_VALUE);
  const uint8_t raw_bytes[] = {7, 0, 0, 0};
  ASSERT_EQ(AParcel_unmarshal(p(), raw_bytes, sizeof(raw_bytes)), STATUS_OK);
  EXPECT_EQ(AParcel_getDataPosition(p()), 0);
  EXPECT_EQ(AParcel_readInt32(p(), &value), STATUS_OK);
  EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace binder_test
