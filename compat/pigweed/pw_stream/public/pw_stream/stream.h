#pragma once

#include <cstddef>
#include <limits>

#include "pw_bytes/span.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/status_with_size.h"
#include "pw_status/try.h"

namespace pw::stream {

// A sequence of bytes that can be read, written or both. Implementations override the Do*
// functions; callers use Read, Write, Seek and Tell.
class Stream {
 public:
  enum Whence : uint8_t { kBeginning = 0, kCurrent = 1, kEnd = 2 };

  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();
  static constexpr size_t kUnknownPosition = std::numeric_limits<size_t>::max();

  virtual ~Stream() = default;

  constexpr bool readable() const { return readable_; }
  constexpr bool writable() const { return writable_; }

  // Reads up to dest.size() bytes; returns the bytes read, OUT_OF_RANGE at the end of the data.
  Result<ByteSpan> Read(ByteSpan dest) {
    if (!readable_) {
      return Status::PermissionDenied();
    }
    if (dest.empty()) {
      return Status::InvalidArgument();
    }
    PW_TRY_ASSIGN(const size_t read, DoRead(dest));
    return dest.first(read);
  }
  Result<ByteSpan> Read(void* dest, size_t size_bytes) {
    return Read(ByteSpan(static_cast<std::byte*>(dest), size_bytes));
  }

  Status Write(ConstByteSpan data) {
    if (!writable_) {
      return Status::PermissionDenied();
    }
    return DoWrite(data);
  }
  Status Write(const void* data, size_t size_bytes) {
    return Write(ConstByteSpan(static_cast<const std::byte*>(data), size_bytes));
  }
  Status Write(std::byte b) { return Write(ConstByteSpan(&b, 1)); }

  Status Seek(ptrdiff_t offset, Whence origin = kBeginning) { return DoSeek(offset, origin); }
  size_t Tell() { return DoTell(); }

  // Bytes that can surely still be read or written; kUnlimited when there is no known bound.
  virtual size_t ConservativeReadLimit() const { return readable_ ? kUnlimited : 0; }
  virtual size_t ConservativeWriteLimit() const { return writable_ ? kUnlimited : 0; }

 protected:
  constexpr Stream(bool readable, bool writable) : readable_(readable), writable_(writable) {}

 private:
  virtual StatusWithSize DoRead(ByteSpan) { return StatusWithSize::Unimplemented(); }
  virtual Status DoWrite(ConstByteSpan) { return Status::Unimplemented(); }
  virtual Status DoSeek(ptrdiff_t, Whence) { return Status::Unimplemented(); }
  virtual size_t DoTell() { return kUnknownPosition; }

  bool readable_;
  bool writable_;
};

class Reader : public Stream {
 protected:
  constexpr Reader() : Stream(true, false) {}
};

class Writer : public Stream {
 protected:
  constexpr Writer() : Stream(false, true) {}
};

class ReaderWriter : public Stream {
 public:
  Reader& as_reader() { return static_cast<Reader&>(static_cast<Stream&>(*this)); }
  Writer& as_writer() { return static_cast<Writer&>(static_cast<Stream&>(*this)); }

 protected:
  constexpr ReaderWriter() : Stream(true, true) {}
};

}  // namespace pw::stream
