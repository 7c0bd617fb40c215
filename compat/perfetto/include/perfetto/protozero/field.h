#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "perfetto/protozero/proto_utils.h"

namespace protozero {

struct ConstBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string ToStdString() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

struct ConstChars {
  const char* data = nullptr;
  size_t size = 0;
  std::string ToStdString() const { return std::string(data, size); }
};

// One decoded field: its id, wire type and value. A default Field is invalid (id 0).
class Field {
 public:
  bool valid() const { return id_ != 0; }
  explicit operator bool() const { return valid(); }
  uint32_t id() const { return id_; }
  ProtoWireType type() const { return type_; }

  bool as_bool() const { return int_value_ != 0; }
  uint32_t as_uint32() const { return static_cast<uint32_t>(int_value_); }
  int32_t as_int32() const { return static_cast<int32_t>(int_value_); }
  uint64_t as_uint64() const { return int_value_; }
  int64_t as_int64() const { return static_cast<int64_t>(int_value_); }
  int32_t as_sint32() const {
    const auto v = static_cast<uint32_t>(int_value_);
    return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  int64_t as_sint64() const {
    return static_cast<int64_t>((int_value_ >> 1) ^ (~(int_value_ & 1) + 1));
  }
  double as_double() const {
    double d;
    std::memcpy(&d, &int_value_, sizeof d);
    return d;
  }
  float as_float() const {
    const auto bits = static_cast<uint32_t>(int_value_);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  ConstChars as_string() const { return {reinterpret_cast<const char*>(data_), size_}; }
  ConstBytes as_bytes() const { return {data_, size_}; }
  std::string as_std_string() const { return as_string().ToStdString(); }

  // The payload of a length-delimited field.
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint64_t raw_int_value() const { return int_value_; }

 private:
  friend class ProtoDecoder;
  uint32_t id_ = 0;
  ProtoWireType type_ = ProtoWireType::kVarInt;
  uint64_t int_value_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace protozero
