#include "pw_tokenizer/detokenize.h"

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "pw_tokenizer/hash.h"
#include "pw_tokenizer/token_database.h"

namespace pw::tokenizer {
namespace {

using namespace std::string_literals;

struct DbEntry {
  uint32_t token;
  uint32_t date_removed;
  std::string string;
};

void AppendLittleEndian(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>(value >> (8 * i)));
  }
}

std::string MakeDatabase(const std::vector<DbEntry>& entries) {
  std::string bytes("TOKENS\0\0"s);
  AppendLittleEndian(bytes, static_cast<uint32_t>(entries.size()));
  AppendLittleEndian(bytes, 0);
  for (const DbEntry& entry : entries) {
    AppendLittleEndian(bytes, entry.token);
    AppendLittleEndian(bytes, entry.date_removed);
  }
  for (const DbEntry& entry : entries) {
    bytes.append(entry.string).push_back('\0');
  }
  return bytes;
}

std::string Message(uint32_t token, std::string_view arguments) {
  std::string bytes;
  AppendLittleEndian(bytes, token);
  bytes.append(arguments);
  return bytes;
}

std::string Header(uint32_t count) {
  std::string bytes("TOKENS\0\0"s);
  AppendLittleEndian(bytes, count);
  AppendLittleEndian(bytes, 0);
  return bytes;
}

constexpr uint32_t kNever = TokenDatabase::kDateRemovedNever;

// --- Database acceptance ---------------------------------------------------------------------

struct AcceptanceCase {
  const char* name;
  std::string bytes;
  bool accepted;
  size_t size;
};

TEST(TokenDatabaseTest, AcceptsOnlyCompleteDatabases) {
  const std::string two_entries =
      Header(2) + "\x01\0\0\0\xff\xff\xff\xff"s + "\x02\0\0\0\xff\xff\xff\xff"s;
  const AcceptanceCase cases[] = {
      {"header only, no entries", Header(0), true, 0},
      {"one byte short of a header", Header(0).substr(0, 15), false, 0},
      {"empty", "", false, 0},
      {"wrong magic", "TOKENX\0\0\0\0\0\0\0\0\0\0"s, false, 0},
      {"wrong version", "TOKENS\x01\0\0\0\0\0\0\0\0\0"s, false, 0},
      {"count larger than the file", Header(2) + "\x01\0\0\0\xff\xff\xff\xff"s, false, 0},
      {"entries without strings", two_entries, false, 0},
      {"one string for two entries", two_entries + "a\0"s, false, 0},
      {"last string unterminated", two_entries + "a\0b"s, false, 0},
      {"two strings", two_entries + "a\0b\0"s, true, 2},
      {"empty strings count", two_entries + "\0\0"s, true, 2},
      {"bytes after the strings", two_entries + "a\0b\0junk"s, true, 2},
      // 8 * 0x20000000 is 0 in 32 bits: the table must not be taken for empty.
      {"count whose table size wraps in 32 bits", Header(0x20000000u) + "\0\0\0\0"s, false, 0},
      {"count 0xFFFFFFFF", Header(0xFFFFFFFFu) + std::string(64, '\0'), false, 0},
  };
  for (const AcceptanceCase& c : cases) {
    const TokenDatabase database = TokenDatabase::Create(c.bytes);
    EXPECT_EQ(database.ok(), c.accepted) << c.name;
    EXPECT_EQ(TokenDatabase::IsValid(c.bytes), c.accepted) << c.name;
    EXPECT_EQ(database.size(), c.size) << c.name;
  }
}

TEST(TokenDatabaseTest, EntryTableSizeDoesNotWrap) {
  // 16 + 8 * 0x20000001 is 24 in 32 bits. Behind that header lie more than 0x20000001 zero bytes,
  // so a reader that wraps would find a string for every entry and accept a table of 4 GiB that
  // the buffer does not hold. The zero pages are mapped but never touched by a correct reader.
  constexpr uint32_t kCount = 0x20000001u;
  const size_t size = size_t{kCount} + 64;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::string header = Header(kCount);
  std::memcpy(mapping, header.data(), header.size());

  const span<const std::byte> bytes(static_cast<const std::byte*>(mapping), size);
  EXPECT_FALSE(TokenDatabase::IsValid(bytes));
  EXPECT_FALSE(TokenDatabase::Create(bytes).ok());
  munmap(mapping, size);
}

TEST(TokenDatabaseTest, ReadsEntriesFromUnalignedBytes) {
  const std::string database_bytes = MakeDatabase({{0x11223344u, kNever, "first %d"},
                                                   {0xAABBCCDDu, 0x07E80C19u, ""},
                                                   {0xAABBCCDDu, 0x07E30101u, "third"}});
  // Start one byte into the buffer so that no field is aligned.
  const std::string buffer = "x" + database_bytes;
  const TokenDatabase database =
      TokenDatabase::Create(as_bytes(span(buffer.data() + 1, buffer.size() - 1)));
  ASSERT_TRUE(database.ok());

  std::vector<DbEntry> read;
  for (const TokenDatabase::Entry& entry : database) {
    read.push_back({entry.token, entry.date_removed, entry.string});
  }
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].token, 0x11223344u);
  EXPECT_EQ(read[0].date_removed, kNever);
  EXPECT_EQ(read[0].string, "first %d");
  EXPECT_EQ(read[1].token, 0xAABBCCDDu);
  EXPECT_EQ(read[1].date_removed, 0x07E80C19u);  // 2024-12-25
  EXPECT_EQ(read[1].string, "");
  EXPECT_EQ(read[2].string, "third");
}

TEST(TokenDatabaseTest, RejectedDatabaseIsEmpty) {
  const TokenDatabase database = TokenDatabase::Create("TOKENS"s);
  EXPECT_FALSE(database.ok());
  EXPECT_EQ(database.begin(), database.end());

  const Detokenizer detokenizer(database);
  EXPECT_TRUE(detokenizer.database().empty());
  EXPECT_FALSE(detokenizer.Detokenize(Message(0, "")).ok());
}

// --- Argument decoding -----------------------------------------------------------------------

struct FormatCase {
  const char* format;
  std::string arguments;  // bytes after the token, worked out by hand
  const char* expected;   // BestString()
  bool ok;
};

class DetokenizeFormatTest : public ::testing::Test {
 protected:
  void Check(const std::vector<FormatCase>& cases) {
    std::vector<DbEntry> entries;
    for (const FormatCase& c : cases) {
      entries.push_back({Hash(std::string_view(c.format)), kNever, c.format});
    }
    const std::string database_bytes = MakeDatabase(entries);
    const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));
    for (const FormatCase& c : cases) {
      const DetokenizedString result =
          detokenizer.Detokenize(Message(Hash(std::string_view(c.format)), c.arguments));
      EXPECT_EQ(result.ok(), c.ok) << c.format;
      EXPECT_EQ(result.BestString(), c.expected) << c.format;
    }
  }
};

TEST_F(DetokenizeFormatTest, Integers) {
  Check({
      {"d=%d", "\x00"s, "d=0", true},
      {"d=%d.", "\x01", "d=-1.", true},
      {"i=%i", "\x02", "i=1", true},
      {"min=%d", "\xff\xff\xff\xff\x0f", "min=-2147483648", true},
      {"max=%d", "\xfe\xff\xff\xff\x0f", "max=2147483647", true},
      {"u=%u", "\x02", "u=1", true},
      // Unsigned values travel as their signed reinterpretation: 0xFFFFFFFF is sent as -1.
      {"u=%u!", "\x01", "u=4294967295!", true},
      {"lu=%lu", "\x01", "lu=4294967295", true},
      {"llu=%llu", "\x01", "llu=18446744073709551615", true},
      {"x=%x", "\x01", "x=ffffffff", true},
      {"X=%X", "\xd4\x03", "X=EA", true},
      {"alt=%#x", "\x3e", "alt=0x1f", true},
      {"o=%o", "\x10", "o=10", true},
      {"pad=%05d|%-4d|%+d", "\x54\x54\x54", "pad=00042|42  |+42", true},
      {"wide=%70d|", "\x54",
       "wide=                                                                    42|", true},
      {"lld=%lld", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", "lld=-9223372036854775808", true},
      {"big=%lld", "\x80\x80\x80\x80\x80\x40", "big=1099511627776", true},
      {"jd=%jd", "\x03", "jd=-2", true},
      {"hhu=%hhu", "\x82\x05", "hhu=65", true},   // 321 printed as unsigned char
      {"hd=%hd", "\xfe\xff\x07", "hd=-1", true},  // 65535 printed as short
      {"p=%p", "\xe8\x48", "p=0x00001234", true},
      {"star=%*d|%-*d", "\x0a\x54\x0a\x54", "star=   42|42   ", true},
      {"negative star=%*d|", "\x09\x54", "negative star=42   |", true},
      {"prec=%.*d", "\x08\x0e", "prec=0007", true},
  });
}

TEST_F(DetokenizeFormatTest, CharactersStringsAndFloats) {
  Check({
      {"c=%c", "\x82\x01", "c=A", true},
      {"c=[%3c]", "\x82\x01", "c=[  A]", true},
      {"s=%s",
       "\x02"
       "ab",
       "s=ab", true},
      {"empty=[%s]", "\x00"s, "empty=[]", true},
      {"wide=[%5s|%-5s]",
       "\x02"
       "ab\x02"
       "cd",
       "wide=[   ab|cd   ]", true},
      {"prec=[%.1s]",
       "\x03"
       "xyz",
       "prec=[x]", true},
      {"truncated=%s",
       "\x83"
       "abc",
       "truncated=abc[...]", true},
      // A string argument is text, never a format.
      {"arg=%s", "\x04%n%s", "arg=%n%s", true},
      {"f=%f", "\x00\x00\xc0\x3f"s, "f=1.500000", true},
      {"f=%.2f", "\x00\x00\x80\xbe"s, "f=-0.25", true},
      {"e=%e", "\x00\x00\xc8\x42"s, "e=1.000000e+02", true},
      {"g=%g", "\x00\x00\x80\x7f"s, "g=inf", true},
      {"lf=%lf", "\x00\x00\x20\x40"s, "lf=2.500000", true},
      {"percent 100%%", "", "percent 100%", true},
  });
}

TEST_F(DetokenizeFormatTest, WorkedExamples) {
  Check({
      {"Value %d, name %s",
       "\x01\x02"
       "ab",
       "Value -1, name ab", true},
      {"This is an example: %d!", "\x01", "This is an example: -1!", true},
      {"%d %u %x %s %c %f %lld", "\x01\x01\x01\x02hi\x84\x01\x00\x00\x00\x40\x03"s,
       "-1 4294967295 ffffffff hi B 2.000000 -2", true},
  });
}

TEST(DetokenizeTest, WorkedExampleBytesAndToken) {
  const std::string database_bytes = MakeDatabase({{0x388A8390u, kNever, "Value %d, name %s"}});
  const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));
  const DetokenizedString result = detokenizer.Detokenize("\x90\x83\x8A\x38\x01\x02\x61\x62"s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.token(), 0x388A8390u);
  EXPECT_EQ(result.BestString(), "Value -1, name ab");
}

// --- Malformed messages and conversions ------------------------------------------------------

struct ErrorCase {
  const char* format;
  std::string arguments;
  const char* with_errors;  // BestStringWithErrors()
};

TEST(DetokenizeTest, ShortTrailingAndMalformedArguments) {
  const ErrorCase cases[] = {
      {"missing %d", "", "missing <[%d MISSING]>"},
      {"trailing %d", "\x02\x02", "trailing 1"},
      {"unterminated varint %d", "\x80\x80", "unterminated varint <[%d ERROR]>"},
      {"varint over 64 bits %lld", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02",
       "varint over 64 bits <[%lld ERROR]>"},
      {"string shorter than its length %s",
       "\x05"
       "ab",
       "string shorter than its length <[%s ERROR]>"},
      {"short float %f", "\x00\x00"s, "short float <[%f ERROR]>"},
      {"later ones skipped %s %d %f",
       "\x09"
       "x",
       "later ones skipped <[%s ERROR]> <[%d SKIPPED]> <[%f SKIPPED]>"},
      {"missing star %*d", "", "missing star <[%*d MISSING]>"},
      // Conversions that are never formatted.
      {"no %n here", "\x02", "no <[%n ERROR]> here"},
      {"huge %999999999d", "\x02", "huge <[%999999999d ERROR]>"},
      {"huge precision %.600f", "\x00\x00\x00\x00"s, "huge precision <[%.600f ERROR]>"},
      {"huge star %*d", "\xa0\x9c\x01\x02", "huge star <[%*d ERROR]>"},
      {"wide char %lc", "\x82\x01", "wide char <[%lc ERROR]>"},
      {"unknown %y", "\x02", "unknown <[%y ERROR]>"},
      {"ends in %", "", "ends in <[% ERROR]>"},
      {"ends in %-0", "", "ends in <[%-0 ERROR]>"},
  };
  std::vector<DbEntry> entries;
  for (const ErrorCase& c : cases) {
    entries.push_back({Hash(std::string_view(c.format)), kNever, c.format});
  }
  const std::string database_bytes = MakeDatabase(entries);
  const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));
  for (const ErrorCase& c : cases) {
    const DetokenizedString result =
        detokenizer.Detokenize(Message(Hash(std::string_view(c.format)), c.arguments));
    EXPECT_FALSE(result.ok()) << c.format;
    EXPECT_EQ(result.BestStringWithErrors(), c.with_errors) << c.format;
  }
}

TEST(DetokenizeTest, ShortTokensAreZeroPadded) {
  // Tokens of messages without arguments may arrive in fewer than four bytes.
  const std::string database_bytes =
      MakeDatabase({{0x00006E66u, kNever, "two bytes"}, {0x00000042u, kNever, "one byte"}});
  const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));

  const DetokenizedString two = detokenizer.Detokenize("\x66\x6E"s);
  EXPECT_TRUE(two.ok());
  EXPECT_EQ(two.token(), 0x00006E66u);
  EXPECT_EQ(two.BestString(), "two bytes");
  EXPECT_EQ(detokenizer.Detokenize("\x42"s).BestString(), "one byte");

  const DetokenizedString empty = detokenizer.Detokenize(""s);
  EXPECT_FALSE(empty.ok());
  EXPECT_FALSE(empty.token().has_value());
  EXPECT_EQ(empty.BestString(), "");
}

TEST(DetokenizeTest, UnknownTokenAndOtherDomains) {
  const std::string database_bytes = MakeDatabase({{0x00000001u, kNever, "known"}});
  const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));

  const DetokenizedString unknown = detokenizer.Detokenize(Message(0x1234ABCDu, "\x02"));
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.BestString(), "");
  EXPECT_EQ(unknown.BestStringWithErrors(), "<[unknown token 1234abcd]>");

  EXPECT_TRUE(detokenizer.Detokenize(Message(1, ""), " ").ok());
  EXPECT_FALSE(detokenizer.Detokenize(Message(1, ""), "other").ok());
}

// --- Removed and duplicate tokens ------------------------------------------------------------

struct CollisionCase {
  const char* name;
  std::vector<DbEntry> entries;  // all under token 7
  std::string arguments;
  bool ok;
  const char* best;
};

TEST(DetokenizeTest, RemovedAndDuplicateTokens) {
  const uint32_t k2019 = 0x07E30C19u;  // 2019-12-25
  const uint32_t k2023 = 0x07E70101u;  // 2023-01-01
  const CollisionCase cases[] = {
      {"removed entry still resolves", {{7, k2019, "old %d"}}, "\x02", true, "old 1"},
      {"only one candidate decodes",
       {{7, kNever, "int %d"}, {7, k2019, "string %s"}},
       "\x02",
       true,
       "int 1"},
      {"removed candidate wins when it alone decodes",
       {{7, kNever, "int %d"}, {7, k2019, "string %s"}},
       "\x02hi",
       true,
       "string hi"},
      {"two clean candidates are ambiguous; the current one is shown",
       {{7, k2019, "removed"}, {7, kNever, "current"}},
       "",
       false,
       "current"},
      {"later removal ranks first among removed",
       {{7, k2019, "2019"}, {7, k2023, "2023"}},
       "",
       false,
       "2023"},
      {"decoding quality beats date",
       {{7, kNever, "current %d %d"}, {7, k2019, "removed %d"}},
       "\x02",
       true,
       "removed 1"},
      {"same string twice is one candidate",
       {{7, k2019, "same %d"}, {7, kNever, "same %d"}},
       "\x04",
       true,
       "same 2"},
      {"all fail: fewest errors shown",
       {{7, kNever, "%d %d %d"}, {7, k2019, "%s"}},
       "\x02",
       false,
       "1 %d %d"},
  };
  for (const CollisionCase& c : cases) {
    const std::string database_bytes = MakeDatabase(c.entries);
    const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));
    const DetokenizedString result = detokenizer.Detokenize(Message(7, c.arguments));
    EXPECT_EQ(result.ok(), c.ok) << c.name;
    EXPECT_EQ(result.BestString(), c.best) << c.name;
  }
}

TEST(DetokenizeTest, DuplicateStringKeepsNewestDate) {
  const std::string database_bytes =
      MakeDatabase({{7, 0x07E30C19u, "same"}, {7, kNever, "same"}, {7, 0x07E70101u, "same"}});
  const Detokenizer detokenizer(TokenDatabase::Create(database_bytes));
  ASSERT_EQ(detokenizer.database().at(7).size(), 1u);
  EXPECT_EQ(detokenizer.database().at(7)[0].second, kNever);
}

TEST(DetokenizeTest, DatabaseBytesNeedNotOutliveTheDetokenizer) {
  auto bytes = std::make_unique<std::string>(MakeDatabase({{9, kNever, "kept %s"}}));
  const Detokenizer detokenizer(TokenDatabase::Create(*bytes));
  bytes.reset();  // AddressSanitizer reports any use of the freed bytes
  EXPECT_EQ(detokenizer.Detokenize(Message(9, "\x01!")).BestString(), "kept !");
}

}  // namespace
}  // namespace pw::tokenizer
