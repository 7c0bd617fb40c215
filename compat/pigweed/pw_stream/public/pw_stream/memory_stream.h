#pragma once

#include <array>
#include <cstddef>

#include "pw_bytes/span.h"
#include "pw_stream/stream.h"

namespace pw::stream {

// Writes into a caller's buffer; RESOURCE_EXHAUSTED (writing nothing) when the data does not fit.
class MemoryWriter : public Writer {
 public:
  constexpr explicit MemoryWriter(ByteSpan dest) : dest_(dest) {}

  size_t bytes_written() const { return position_; }
  ConstByteSpan WrittenData() const { return dest_.first(position_); }
  const std::byte* data() const { return dest_.data(); }
  size_t size() const { return position_; }
  void clear() { position_ = 0; }

  size_t ConservativeWriteLimit() const override { return dest_.size() - position_; }

 private:
  Status DoWrite(ConstByteSpan data) override;
  Status DoSeek(ptrdiff_t offset, Whence origin) override;
  size_t DoTell() override { return position_; }

  ByteSpan dest_;
  size_t position_ = 0;
};

template <size_t kSizeBytes>
class MemoryWriterBuffer final : public MemoryWriter {
 public:
  MemoryWriterBuffer() : MemoryWriter(buffer_) {}

 private:
  std::array<std::byte, kSizeBytes> buffer_{};
};

// Reads from a caller's buffer.
class MemoryReader : public Reader {
 public:
  constexpr explicit MemoryReader(ConstByteSpan source) : source_(source) {}

  const std::byte* data() const { return source_.data(); }
  size_t ConservativeReadLimit() const override { return source_.size() - position_; }

 private:
  StatusWithSize DoRead(ByteSpan dest) override;
  Status DoSeek(ptrdiff_t offset, Whence origin) override;
  size_t DoTell() override { return position_; }

  ConstByteSpan source_;
  size_t position_ = 0;
};

}  // namespace pw::stream
