#include "pw_stream/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace pw::stream {
namespace {

// The new position for a seek in a buffer of `size` bytes, or OUT_OF_RANGE.
Result<size_t> SeekPosition(ptrdiff_t offset, Stream::Whence origin, size_t current, size_t size) {
  ptrdiff_t base = 0;
  switch (origin) {
    case Stream::kBeginning:
      base = 0;
      break;
    case Stream::kCurrent:
      base = static_cast<ptrdiff_t>(current);
      break;
    case Stream::kEnd:
      base = static_cast<ptrdiff_t>(size);
      break;
  }
  const ptrdiff_t target = base + offset;
  if (target < 0 || static_cast<size_t>(target) > size) {
    return Status::OutOfRange();
  }
  return static_cast<size_t>(target);
}

}  // namespace

Status MemoryWriter::DoWrite(ConstByteSpan data) {
  if (data.size() > dest_.size() - position_) {
    return Status::ResourceExhausted();
  }
  if (!data.empty()) {
    std::memmove(dest_.data() + position_, data.data(), data.size());
  }
  position_ += data.size();
  return OkStatus();
}

Status MemoryWriter::DoSeek(ptrdiff_t offset, Whence origin) {
  PW_TRY_ASSIGN(position_, SeekPosition(offset, origin, position_, dest_.size()));
  return OkStatus();
}

StatusWithSize MemoryReader::DoRead(ByteSpan dest) {
  if (position_ >= source_.size()) {
    return StatusWithSize::OutOfRange();
  }
  const size_t count = std::min(dest.size(), source_.size() - position_);
  std::memcpy(dest.data(), source_.data() + position_, count);
  position_ += count;
  return StatusWithSize(count);
}

Status MemoryReader::DoSeek(ptrdiff_t offset, Whence origin) {
  PW_TRY_ASSIGN(position_, SeekPosition(offset, origin, position_, source_.size()));
  return OkStatus();
}

}  // namespace pw::stream
