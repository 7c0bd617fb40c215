#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "perfetto/protozero/field.h"

namespace protozero {

// Reads the fields of an encoded message one at a time, without copying. On malformed input
// ReadField returns an invalid field and stays where the damage starts, so bytes_left() is not 0.
class ProtoDecoder {
 public:
  ProtoDecoder(const void* buffer, size_t length)
      : begin_(static_cast<const uint8_t*>(buffer)), end_(begin_ + length), read_ptr_(begin_) {}
  explicit ProtoDecoder(const std::string& str) : ProtoDecoder(str.data(), str.size()) {}
  explicit ProtoDecoder(ConstBytes bytes) : ProtoDecoder(bytes.data, bytes.size) {}

  // The next field, or an invalid one at the end or at malformed bytes.
  Field ReadField();
  // The first field with this id, searching from the start; the read position does not move.
  Field FindField(uint32_t field_id) const;

  void Reset() { read_ptr_ = begin_; }
  size_t bytes_left() const { return static_cast<size_t>(end_ - read_ptr_); }
  size_t read_offset() const { return static_cast<size_t>(read_ptr_ - begin_); }

 private:
  const uint8_t* begin_;
  const uint8_t* end_;
  const uint8_t* read_ptr_;
};

}  // namespace protozero
