#include "pw_tokenizer/token_database.h"

#include <cstring>

namespace pw::tokenizer {
namespace {

constexpr char kMagic[8] = {'T', 'O', 'K', 'E', 'N', 'S', '\0', '\0'};

uint32_t ReadLittleEndian32(const std::byte* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool TokenDatabase::IsValid(span<const std::byte> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
    return false;
  }
  const uint64_t entry_count = ReadLittleEndian32(bytes.data() + 8);

  // The entry table is sized in 64 bits: a count near 2^29 must not wrap to a small table.
  const uint64_t strings_offset = uint64_t{kHeaderSize} + entry_count * uint64_t{kEntrySize};
  if (bytes.size() < strings_offset) {
    return false;
  }

  // Every entry needs its own terminated string, so the iterator never reads past the end.
  uint64_t terminators = 0;
  for (size_t i = static_cast<size_t>(strings_offset);
       i < bytes.size() && terminators < entry_count; ++i) {
    if (bytes[i] == std::byte{0}) {
      ++terminators;
    }
  }
  return terminators >= entry_count;
}

TokenDatabase TokenDatabase::Create(span<const std::byte> bytes) {
  if (!IsValid(bytes)) {
    return TokenDatabase();
  }
  return TokenDatabase(bytes, ReadLittleEndian32(bytes.data() + 8));
}

TokenDatabase::iterator TokenDatabase::begin() const {
  if (!ok_) {
    return iterator();
  }
  const std::byte* entries = bytes_.data() + kHeaderSize;
  const std::byte* entries_end = entries + size_ * kEntrySize;
  return iterator(entries, entries_end, reinterpret_cast<const char*>(entries_end));
}

TokenDatabase::iterator TokenDatabase::end() const {
  if (!ok_) {
    return iterator();
  }
  const std::byte* entries_end = bytes_.data() + kHeaderSize + size_ * kEntrySize;
  return iterator(entries_end, entries_end, nullptr);
}

TokenDatabase::iterator::iterator(const std::byte* raw, const std::byte* end, const char* string)
    : raw_(raw), end_(end) {
  entry_.string = string;
  if (raw_ != end_) {
    entry_.token = ReadLittleEndian32(raw_);
    entry_.date_removed = ReadLittleEndian32(raw_ + 4);
  }
}

TokenDatabase::iterator& TokenDatabase::iterator::operator++() {
  // IsValid guaranteed a terminator for every entry's string.
  const char* next_string = entry_.string + std::strlen(entry_.string) + 1;
  *this = iterator(raw_ + kEntrySize, end_, next_string);
  return *this;
}

}  // namespace pw::tokenizer
