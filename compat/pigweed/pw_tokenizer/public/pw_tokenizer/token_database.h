// A read-only view of a binary ("TOKENS") token database held in memory. The view does not own the
// bytes; keep them alive while the database or its entries are in use. A Detokenizer copies what it
// needs, so the bytes may be dropped once it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_span/span.h"

namespace pw::tokenizer {

class TokenDatabase {
 public:
  // Date removed of an entry whose string is still in use. Read as one little-endian word the date
  // is year << 16 | month << 8 | day, so "never" compares as the newest date.
  static constexpr uint32_t kDateRemovedNever = 0xFFFFFFFFu;

  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kEntrySize = 8;

  struct Entry {
    uint32_t token;
    uint32_t date_removed;
    const char* string;  // NUL-terminated, inside the database bytes
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    iterator() = default;

    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator previous = *this;
      ++*this;
      return previous;
    }
    bool operator==(const iterator& other) const { return raw_ == other.raw_; }

   private:
    friend class TokenDatabase;
    iterator(const std::byte* raw, const std::byte* end, const char* string);

    const std::byte* raw_ = nullptr;
    const std::byte* end_ = nullptr;
    Entry entry_{};
  };

  // An empty database that is not ok().
  constexpr TokenDatabase() = default;

  // A view of `bytes`, or an empty database that is not ok() when the bytes are not an acceptable
  // database (see IsValid).
  static TokenDatabase Create(span<const std::byte> bytes);

  // Convenience for byte containers and arrays of char, unsigned char or std::byte. Every element
  // is part of the database, including the terminator of a string literal.
  template <typename ByteContainer, typename = std::enable_if_t<!std::is_convertible_v<
                                        const ByteContainer&, span<const std::byte>>>>
  static TokenDatabase Create(const ByteContainer& bytes) {
    return Create(AsBytes(bytes));
  }

  // Accepts a database only if it has the full header with the magic "TOKENS\0\0", room for every
  // entry the header counts, and at least one NUL-terminated string per entry after the entries.
  static bool IsValid(span<const std::byte> bytes);

  template <typename ByteContainer, typename = std::enable_if_t<!std::is_convertible_v<
                                        const ByteContainer&, span<const std::byte>>>>
  static bool IsValid(const ByteContainer& bytes) {
    return IsValid(AsBytes(bytes));
  }

  bool ok() const { return ok_; }

  // Number of entries (0 when not ok()).
  size_t size() const { return size_; }

  iterator begin() const;
  iterator end() const;

 private:
  template <typename ByteContainer>
  static span<const std::byte> AsBytes(const ByteContainer& bytes) {
    using Element = std::remove_cv_t<std::remove_reference_t<decltype(*std::data(bytes))>>;
    static_assert(sizeof(Element) == 1, "a token database is made of bytes");
    return span<const std::byte>(reinterpret_cast<const std::byte*>(std::data(bytes)),
                                 std::size(bytes));
  }

  TokenDatabase(span<const std::byte> bytes, size_t size) : bytes_(bytes), size_(size), ok_(true) {}

  span<const std::byte> bytes_;
  size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace pw::tokenizer
