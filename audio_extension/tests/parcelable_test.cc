// Parcelable bodies on plain parcels: the layouts this package writes, and how bodies from older
// and newer peers, or broken ones, are read.

#include <cstring>

#include "corvane/test_names.h"
#include "test_support.h"

namespace audio_ext_test {
namespace {

// Copies the words' raw bytes into a new parcel, so a reader can be handed any body, including
// sizes and counts that no writer would produce.
ndk::ScopedAParcel ParcelOf(const Words& words) {
  ndk::ScopedAParcel parcel(AParcel_create());
  AParcel_unmarshal(parcel.get(), reinterpret_cast<const uint8_t*>(words.data()),
                    words.size() * sizeof(int32_t));
  return parcel;
}

// Rewinds before reading, so the result also holds any words placed ahead of the body.
Words WordsOf(const AParcel* parcel) {
  AParcel_setDataPosition(parcel, 0);
  return RemainingWords(parcel);
}

// Writes `before` first and then the value, and returns every word of the parcel; a failed write
// is reported, but the words written so far are still returned.
template <typename P>
Words Written(const P& value, const Words& before = {}) {
  ndk::ScopedAParcel parcel(AParcel_create());
  WriteWords(parcel.get(), before);
  EXPECT_EQ(value.writeToParcel(parcel.get()), STATUS_OK);
  return WordsOf(parcel.get());
}

TEST(AudioExtParcelableWriteTest, BodiesStartWithTheirSizeThenTheFieldsInOrder) {
  EXPECT_EQ(Written(CallSession{1, -2, 3}), (Words{16, 1, -2, 3}));
  EXPECT_EQ(Written(NetworkInfo{4, 5}), (Words{12, 4, 5}));
  EXPECT_EQ(Written(RuntimeTuning{6, {}}), (Words{12, 6, 0}));
  // Five bytes take 20 bytes with the size word: 4 for the size, 4 for value1, 4 for the count and
  // 8 for the bytes. Bytes 1 to 4 pack into one word, lowest first, and byte 5 sits alone in the
  // next word.
  EXPECT_EQ(Written(RuntimeTuning{6, {1, 2, 3, 4, 5}}), (Words{20, 6, 5, 0x04030201, 5}));
  // The size counts from the body's own start, wherever it stands in the parcel.
  EXPECT_EQ(Written(NetworkInfo{4, 5}, {99, 98}), (Words{99, 98, 12, 4, 5}));
}

TEST(AudioExtParcelableWriteTest, EveryParcelableReadsBackWhatWasWritten) {
  const CallSession session{7, -8, 2147483647};
  const NetworkInfo network{-1, 0};
  const RuntimeTuning tuning{9, {-128, 0, 127, 1}};
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(session.writeToParcel(parcel.get()), STATUS_OK);
  ASSERT_EQ(network.writeToParcel(parcel.get()), STATUS_OK);
  ASSERT_EQ(tuning.writeToParcel(parcel.get()), STATUS_OK);
  AParcel_setDataPosition(parcel.get(), 0);
  CallSession session_read;
  NetworkInfo network_read;
  RuntimeTuning tuning_read;
  EXPECT_EQ(session_read.readFromParcel(parcel.get()), STATUS_OK);
  EXPECT_EQ(network_read.readFromParcel(parcel.get()), STATUS_OK);
  EXPECT_EQ(tuning_read.readFromParcel(parcel.get()), STATUS_OK);
  EXPECT_EQ(session_read, session);
  EXPECT_EQ(network_read, network);
  EXPECT_EQ(tuning_read, tuning);
  // Each read stops exactly where its body ends, so three bodies back to back leave the reader at
  // the end of the data.
  EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
}

// The rows show several rules. A field starting before start + size is read whole, and later
// fields keep their old values. A size under 4 fails after only the size word, leaving the reader
// at 4. A truncated body keeps the fields read before the data ran out.
struct ReadRow {
  const char* name;
  Words body;
  binder_status_t status;
  std::string after;  // the object after the read, which started as {7, 8, 9}
  int32_t position;   // where the reader stands afterwards
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

const ReadRow kCallSessionReads[] = {
    {"complete", {16, 1, 2, 3}, STATUS_OK, "{1, 2, 3}", 16},
    {"size_4_sets_nothing", {4, 1, 2, 3}, STATUS_OK, "{7, 8, 9}", 4},
    {"older_peer_value1_only", {8, 1, 2, 3}, STATUS_OK, "{1, 8, 9}", 8},
    {"newer_peer_extra_fields", {24, 1, 2, 3, 98, 99, 55}, STATUS_OK, "{1, 2, 3}", 24},
    {"field_starting_inside_is_read_whole", {6, 1, 2, 3}, STATUS_OK, "{1, 8, 9}", 6},
    {"size_3", {3, 1, 2, 3}, STATUS_BAD_VALUE, "{7, 8, 9}", 4},
    {"size_0", {0, 1, 2, 3}, STATUS_BAD_VALUE, "{7, 8, 9}", 4},
    {"size_negative", {-16, 1, 2, 3}, STATUS_BAD_VALUE, "{7, 8, 9}", 4},
    {"truncated_keeps_what_was_read", {16, 1, 2}, STATUS_NOT_ENOUGH_DATA, "{1, 2, 9}", 12},
    {"no_size", {}, STATUS_NOT_ENOUGH_DATA, "{7, 8, 9}", 0},
};

class AudioExtCallSessionReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(AudioExtCallSessionReadTest, BodyIsReadWithinItsDeclaredSize) {
  const ReadRow& row = GetParam();
  ndk::ScopedAParcel parcel = ParcelOf(row.body);
  CallSession session{7, 8, 9};
  EXPECT_EQ(session.readFromParcel(parcel.get()), row.status);
  EXPECT_EQ(Describe(session), row.after);
  EXPECT_EQ(AParcel_getDataPosition(parcel.get()), row.position);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AudioExtCallSessionReadTest,
                         ::testing::ValuesIn(kCallSessionReads), corvane::testing::RowName());

TEST(AudioExtParcelableReadTest, SizeThatRunsPastTheLargestPositionIsRefused) {
  // The body starts at 4, so a size of 2^31 - 4 would end past 2^31 - 1.
  ndk::ScopedAParcel parcel = ParcelOf({0, 2147483644, 1, 2});
  AParcel_setDataPosition(parcel.get(), 4);
  NetworkInfo network{7, 8};
  EXPECT_EQ(network.readFromParcel(parcel.get()), STATUS_BAD_VALUE);
  EXPECT_EQ(Describe(network), "{7, 8}");
  // A refused size leaves the reader just after the size word: 4 + 4 = 8.
  EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
  // From the start of a parcel the same end still fits.
  ndk::ScopedAParcel fits = ParcelOf({2147483643, 1, 2});
  // Size 2147483643 from position 0 ends at 2147483643, which fits, so both fields are read
  // although the parcel holds only 12 bytes.
  EXPECT_EQ(network.readFromParcel(fits.get()), STATUS_OK);
  EXPECT_EQ(Describe(network), "{1, 2}");
}

// Size 20 covers four words after itself, so the reader skips the two it doesn't know and leaves
// 77 for whoever reads next.
TEST(AudioExtParcelableReadTest, NetworkInfoSkipsWhatANewerPeerAdded) {
  ndk::ScopedAParcel parcel = ParcelOf({20, 1, 2, 3, 4, 77});
  NetworkInfo network;
  EXPECT_EQ(network.readFromParcel(parcel.get()), STATUS_OK);
  EXPECT_EQ(Describe(network), "{1, 2}");
  int32_t next = 0;
  EXPECT_EQ(AParcel_readInt32(parcel.get(), &next), STATUS_OK);
  EXPECT_EQ(next, 77);
}

TEST(AudioExtParcelableReadTest, RuntimeTuningArrays) {
  // For "bytes", 0x00FF7F80 read lowest byte first gives 0x80, 0x7F and 0xFF, which are -128, 127
  // and -1 as signed bytes; the top byte is padding. A null or oversized count fails and keeps the
  // old array. A size of 8 ends before the count, so the array isn't read and the read still
  // succeeds.
  struct Case {
    const char* name;
    Words body;
    binder_status_t status;
    std::string after;  // starting from {1, [9, 9]}
  } cases[] = {
      {"empty_array", {12, 5, 0}, STATUS_OK, "{5, []}"},
      {"bytes", {16, 5, 3, 0x00FF7F80}, STATUS_OK, "{5, [-128, 127, -1]}"},
      {"null_array", {12, 5, -1}, STATUS_UNEXPECTED_NULL, "{5, [9, 9]}"},
      {"count_past_the_data", {12, 5, 2147483647}, STATUS_BAD_VALUE, "{5, [9, 9]}"},
      {"no_room_for_the_array", {8, 5, 0}, STATUS_OK, "{5, [9, 9]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel = ParcelOf(c.body);
    RuntimeTuning tuning{1, {9, 9}};
    EXPECT_EQ(tuning.readFromParcel(parcel.get()), c.status);
    EXPECT_EQ(Describe(tuning), c.after);
  }
}

}  // namespace
}  // namespace audio_ext_test
