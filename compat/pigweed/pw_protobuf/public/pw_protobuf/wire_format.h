#pragma once

#include <cstdint>

namespace pw::protobuf {

enum class WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kDelimited = 2,
  // 3 and 4 are the deprecated group markers, which are not supported.
  kFixed32 = 5,
};

inline constexpr uint32_t kFirstReservedNumber = 19000;
inline constexpr uint32_t kLastReservedNumber = 19999;
inline constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;

constexpr bool ValidFieldNumber(uint32_t field_number) {
  return field_number != 0 && field_number <= kMaxFieldNumber &&
         !(field_number >= kFirstReservedNumber && field_number <= kLastReservedNumber);
}

constexpr bool ValidWireType(uint32_t wire_type) {
  return wire_type == 0 || wire_type == 1 || wire_type == 2 || wire_type == 5;
}

// The key that precedes every field: the field number and the wire type.
class FieldKey {
 public:
  constexpr FieldKey(uint32_t field_number, WireType wire_type)
      : key_((field_number << 3) | static_cast<uint32_t>(wire_type)) {}
  explicit constexpr FieldKey(uint32_t key) : key_(key) {}

  constexpr uint32_t field_number() const { return key_ >> 3; }
  constexpr WireType wire_type() const { return static_cast<WireType>(key_ & 0x7); }
  constexpr operator uint32_t() const { return key_; }

  static constexpr bool IsValidKey(uint64_t key) {
    return key <= UINT32_MAX && ValidFieldNumber(static_cast<uint32_t>(key >> 3)) &&
           ValidWireType(static_cast<uint32_t>(key & 0x7));
  }

 private:
  uint32_t key_;
};

constexpr uint32_t MakeKey(uint32_t field_number, WireType wire_type) {
  return FieldKey(field_number, wire_type);
}

}  // namespace pw::protobuf
