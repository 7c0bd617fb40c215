#pragma once

// Message structs: plain C++ structs that list their protobuf fields once, and are then encoded
// with StreamEncoder::Write() and decoded with StreamDecoder::Read() by one shared codec.
//
//   struct WriteRequest {
//     uint32_t offset = 0;
//     pw::Vector<std::byte, 4000> data;
//     std::optional<uint32_t> directory;
//     pw::InlineString<40> file_name;
//
//     static constexpr auto ProtobufFields() {
//       using pw::protobuf::Field;
//       return pw::protobuf::Fields(Field<&WriteRequest::offset>(3),
//                                   Field<&WriteRequest::data>(4),
//                                   Field<&WriteRequest::directory>(5),
//                                   Field<&WriteRequest::file_name>(6));
//     }
//   };
//
// A member's C++ type decides how its field is encoded:
//   bool, integers, enums, float, double  scalar; integers default to (u)int32/(u)int64 and enums
//                                         to int32; pass a FieldType for sint, fixed and sfixed
//   pw::InlineString<N>, std::string       string
//   pw::Vector<std::byte, N>, std::vector<std::byte>  bytes
//   another message struct                 nested message
//   std::optional<T>                       a field with presence: written when it holds a value
//   pw::Vector<T, N>, std::vector<T>       repeated T (numbers packed on output; packed or not
//                                          on input)
//   Callback<StreamEncoder, StreamDecoder> handled by the callback; skipped when none is set
//
// Without std::optional, a scalar equal to zero and an empty string or bytes field are not
// written (proto3 rules). Decoding fills the fields it meets and skips unknown ones; a value that
// does not fit its bounded container gives RESOURCE_EXHAUSTED, malformed input DATA_LOSS.

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pw_containers/vector.h"
#include "pw_function/function.h"
#include "pw_protobuf/encoder.h"
#include "pw_protobuf/stream_decoder.h"
#include "pw_status/try.h"
#include "pw_string/string.h"

namespace pw::protobuf {

enum class FieldType : uint8_t {
  kDefault,
  kUint32,
  kUint64,
  kInt32,
  kInt64,
  kSint32,
  kSint64,
  kBool,
  kEnum,
  kFixed32,
  kFixed64,
  kSfixed32,
  kSfixed64,
  kFloat,
  kDouble,
};

// A field whose encoding and decoding are left to callbacks.
template <typename Encoder, typename Decoder>
class Callback {
 public:
  void SetEncoder(Function<Status(Encoder&)>&& encode) { encode_ = std::move(encode); }
  void SetDecoder(Function<Status(Decoder&)>&& decode) { decode_ = std::move(decode); }

  Status Encode(Encoder& encoder) const { return encode_ ? encode_(encoder) : OkStatus(); }
  Status Decode(Decoder& decoder) const { return decode_ ? decode_(decoder) : OkStatus(); }
  bool has_decoder() const { return static_cast<bool>(decode_); }

 private:
  Function<Status(Encoder&)> encode_;
  Function<Status(Decoder&)> decode_;
};

template <auto kMember>
struct Field {
  constexpr Field(uint32_t field_number, FieldType field_type = FieldType::kDefault)
      : number(field_number), type(field_type) {}
  uint32_t number;
  FieldType type;
};

template <typename... FieldList>
constexpr std::tuple<FieldList...> Fields(FieldList... fields) {
  return std::tuple<FieldList...>(fields...);
}

namespace internal {

template <typename T>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Type = T;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsCallback : std::false_type {};
template <typename E, typename D>
struct IsCallback<Callback<E, D>> : std::true_type {};

template <typename T>
concept MessageStruct = requires {
  T::ProtobufFields();
};

template <typename T>
concept BoundedVector = requires {
  typename T::value_type;
}
&&std::is_base_of_v<pw::Vector<typename T::value_type>, T>;

template <typename T>
concept StdVector = requires {
  typename T::value_type;
}
&&std::is_same_v<T, std::vector<typename T::value_type>>;

template <typename T>
concept AnyVector = BoundedVector<T> || StdVector<T>;

template <typename T>
concept StringType = std::is_base_of_v<pw::InlineString<>, T> || std::is_same_v<T, std::string>;

template <typename T>
concept BytesType = AnyVector<T> && std::is_same_v<typename T::value_type, std::byte>;

template <typename T>
concept ScalarType = std::is_arithmetic_v<T> || std::is_enum_v<T>;

template <typename T>
constexpr FieldType ResolveType(FieldType type) {
  if (type != FieldType::kDefault) {
    return type;
  }
  if constexpr (std::is_same_v<T, bool>) {
    return FieldType::kBool;
  } else if constexpr (std::is_enum_v<T>) {
    return FieldType::kEnum;
  } else if constexpr (std::is_same_v<T, float>) {
    return FieldType::kFloat;
  } else if constexpr (std::is_same_v<T, double>) {
    return FieldType::kDouble;
  } else if constexpr (std::is_signed_v<T>) {
    return sizeof(T) <= 4 ? FieldType::kInt32 : FieldType::kInt64;
  } else {
    return sizeof(T) <= 4 ? FieldType::kUint32 : FieldType::kUint64;
  }
}

template <typename T>
Status EncodeScalar(StreamEncoder& encoder, uint32_t number, FieldType type, T value) {
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kUint64:
      return encoder.WriteUint64(number, static_cast<uint64_t>(value));
    case FieldType::kBool:
      return encoder.WriteBool(number, static_cast<bool>(value));
    case FieldType::kInt32:
    case FieldType::kInt64:
    case FieldType::kEnum:
      return encoder.WriteInt64(number, static_cast<int64_t>(value));
    case FieldType::kSint32:
    case FieldType::kSint64:
      return encoder.WriteSint64(number, static_cast<int64_t>(value));
    case FieldType::kFixed32:
      return encoder.WriteFixed32(number, static_cast<uint32_t>(value));
    case FieldType::kSfixed32:
      return encoder.WriteSfixed32(number, static_cast<int32_t>(value));
    case FieldType::kFixed64:
      return encoder.WriteFixed64(number, static_cast<uint64_t>(value));
    case FieldType::kSfixed64:
      return encoder.WriteSfixed64(number, static_cast<int64_t>(value));
    case FieldType::kFloat:
      return encoder.WriteFloat(number, static_cast<float>(value));
    case FieldType::kDouble:
      return encoder.WriteDouble(number, static_cast<double>(value));
    case FieldType::kDefault:
      break;
  }
  return Status::InvalidArgument();
}

template <typename T, typename Container>
Status EncodePacked(StreamEncoder& encoder, uint32_t number, FieldType type,
                    const Container& values) {
  if (values.empty()) {
    return OkStatus();
  }
  switch (type) {
    case FieldType::kUint32:
    case FieldType::kUint64:
    case FieldType::kBool: {
      std::vector<uint64_t> raw(values.begin(), values.end());
      return encoder.WritePackedUint64(number, raw);
    }
    case FieldType::kInt32:
    case FieldType::kInt64:
    case FieldType::kEnum: {
      std::vector<int64_t> raw;
      for (const T& v : values) raw.push_back(static_cast<int64_t>(v));
      return encoder.WritePackedInt64(number, raw);
    }
    case FieldType::kSint32:
    case FieldType::kSint64: {
      std::vector<int64_t> raw;
      for (const T& v : values) raw.push_back(static_cast<int64_t>(v));
      return encoder.WritePackedSint64(number, raw);
    }
    case FieldType::kFixed32:
    case FieldType::kSfixed32: {
      std::vector<uint32_t> raw;
      for (const T& v : values) raw.push_back(static_cast<uint32_t>(v));
      return encoder.WritePackedFixed32(number, raw);
    }
    case FieldType::kFixed64:
    case FieldType::kSfixed64: {
      std::vector<uint64_t> raw;
      for (const T& v : values) raw.push_back(static_cast<uint64_t>(v));
      return encoder.WritePackedFixed64(number, raw);
    }
    case FieldType::kFloat: {
      std::vector<float> raw(values.begin(), values.end());
      return encoder.WritePackedFloat(number, raw);
    }
    case FieldType::kDouble: {
      std::vector<double> raw(values.begin(), values.end());
      return encoder.WritePackedDouble(number, raw);
    }
    case FieldType::kDefault:
      break;
  }
  return Status::InvalidArgument();
}

// Converts a raw decoded value into a member of type T; DATA_LOSS when it does not fit.
template <typename T>
Status StoreScalar(uint64_t raw, FieldType type, T& out) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    if (type == FieldType::kFloat) {
      out = static_cast<T>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    } else {
      out = static_cast<T>(std::bit_cast<double>(raw));
    }
    return OkStatus();
  } else if constexpr (std::is_same_v<T, bool>) {
    out = raw != 0;
    return OkStatus();
  } else {
    using Int = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                            std::type_identity<T>>::type;
    int64_t signed_value = 0;
    bool is_signed = true;
    switch (type) {
      case FieldType::kSint32:
      case FieldType::kSint64:
        signed_value = static_cast<int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
        break;
      case FieldType::kSfixed32:
        signed_value = static_cast<int32_t>(static_cast<uint32_t>(raw));
        break;
      case FieldType::kInt32:
      case FieldType::kInt64:
      case FieldType::kSfixed64:
      case FieldType::kEnum:
        signed_value = static_cast<int64_t>(raw);
        break;
      default:
        is_signed = false;
        break;
    }
    if (type == FieldType::kInt32 || type == FieldType::kEnum) {
      if (signed_value < INT32_MIN || signed_value > INT32_MAX) {
        return Status::DataLoss();
      }
    }
    if (type == FieldType::kUint32 && raw > UINT32_MAX) {
      return Status::DataLoss();
    }
    if (is_signed) {
      if (signed_value < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          (signed_value > 0 && static_cast<uint64_t>(signed_value) >
                                   static_cast<uint64_t>(std::numeric_limits<Int>::max()))) {
        return Status::DataLoss();
      }
      out = static_cast<T>(static_cast<Int>(signed_value));
    } else {
      if (raw > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        return Status::DataLoss();
      }
      out = static_cast<T>(static_cast<Int>(raw));
    }
    return OkStatus();
  }
}

inline StreamDecoder::Kind KindOf(FieldType type) {
  switch (type) {
    case FieldType::kInt32:
    case FieldType::kInt64:
    case FieldType::kEnum:
      return StreamDecoder::Kind::kInt;
    case FieldType::kSint32:
    case FieldType::kSint64:
      return StreamDecoder::Kind::kSint;
    case FieldType::kFixed32:
    case FieldType::kSfixed32:
    case FieldType::kFixed64:
    case FieldType::kSfixed64:
    case FieldType::kFloat:
    case FieldType::kDouble:
      return StreamDecoder::Kind::kFixed;
    default:
      return StreamDecoder::Kind::kUint;
  }
}

inline bool IsFixed32(FieldType type) {
  return type == FieldType::kFixed32 || type == FieldType::kSfixed32 || type == FieldType::kFloat;
}

inline Status WireTypeError(Status status) {
  return status.IsFailedPrecondition() ? Status::DataLoss() : status;
}

// Reads the current scalar field's raw value (varint or fixed) without interpretation.
inline Result<uint64_t> ReadRaw(StreamDecoder& decoder, FieldType type) {
  switch (KindOf(type)) {
    case StreamDecoder::Kind::kFixed:
      if (IsFixed32(type)) {
        Result<uint32_t> value = decoder.ReadFixed32();
        if (!value.ok()) {
          return WireTypeError(value.status());
        }
        return uint64_t{*value};
      } else {
        Result<uint64_t> value = decoder.ReadFixed64();
        if (!value.ok()) {
          return WireTypeError(value.status());
        }
        return *value;
      }
    default: {
      Result<uint64_t> value = decoder.ReadUint64();
      if (!value.ok()) {
        return WireTypeError(value.status());
      }
      return *value;
    }
  }
}

template <typename T>
Status DecodeRepeatedScalar(StreamDecoder& decoder, FieldType type, T& out) {
  using Element = typename T::value_type;
  PW_TRY_ASSIGN(const WireType wire_type, decoder.CurrentWireType());
  std::vector<uint64_t> raw;
  if (wire_type == WireType::kDelimited) {
    const size_t size = decoder.FieldSize().value_or(0);
    const StreamDecoder::Kind kind = KindOf(type);
    StatusWithSize result;
    if (kind == StreamDecoder::Kind::kFixed && IsFixed32(type)) {
      std::vector<uint32_t> values(size / 4 + 1);
      result = decoder.ReadPackedValues(span(values), kind);
      raw.assign(values.begin(), values.begin() + result.size());
    } else {
      // Read every varint as unsigned; StoreScalar interprets it.
      raw.resize(size + 1);
      result = decoder.ReadPackedValues(
          span(raw), kind == StreamDecoder::Kind::kFixed ? kind : StreamDecoder::Kind::kUint);
      raw.resize(result.size());
    }
    if (!result.ok()) {
      return WireTypeError(result.status());
    }
  } else {
    PW_TRY_ASSIGN(const uint64_t value, ReadRaw(decoder, type));
    raw.push_back(value);
  }
  for (uint64_t value : raw) {
    if constexpr (BoundedVector<T>) {
      if (out.full()) {
        return Status::ResourceExhausted();
      }
    }
    Element element{};
    PW_TRY(StoreScalar(value, type, element));
    out.push_back(element);
  }
  return OkStatus();
}

template <typename T>
Status DecodeString(StreamDecoder& decoder, T& out) {
  Result<size_t> size = decoder.FieldSize();
  if (!size.ok()) {
    return WireTypeError(size.status());
  }
  if constexpr (std::is_same_v<T, std::string>) {
    out.resize(*size);
    StatusWithSize read = decoder.ReadString(span(out.data(), out.size()));
    return read.status();
  } else if constexpr (StringType<T>) {
    if (*size > out.capacity()) {
      return Status::ResourceExhausted();
    }
    out.resize(*size);
    StatusWithSize read = decoder.ReadString(span(out.data(), out.size()));
    return read.status();
  } else {
    // Bytes.
    if constexpr (BoundedVector<T>) {
      if (*size > out.max_size()) {
        return Status::ResourceExhausted();
      }
    }
    out.resize(*size);
    StatusWithSize read = decoder.ReadBytes(span(out.data(), out.size()));
    return read.status();
  }
}

template <typename Message>
Status EncodeMessage(StreamEncoder& encoder, const Message& message);
template <typename Message>
Status DecodeMessage(StreamDecoder& decoder, Message& message);

template <typename T>
Status EncodeValue(StreamEncoder& encoder, uint32_t number, FieldType type, const T& value,
                   bool always) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value() ? EncodeValue(encoder, number, type, *value, true) : OkStatus();
  } else if constexpr (IsCallback<T>::value) {
    (void)number;
    return value.Encode(encoder);
  } else if constexpr (MessageStruct<T>) {
    StreamEncoder nested = encoder.GetNestedEncoder(number);
    Status status = EncodeMessage(nested, value);
    nested.CloseEncoder();
    return status.ok() ? encoder.status() : status;
  } else if constexpr (StringType<T>) {
    if (!always && value.empty()) {
      return OkStatus();
    }
    return encoder.WriteString(number, std::string_view(value.data(), value.size()));
  } else if constexpr (BytesType<T>) {
    if (!always && value.empty()) {
      return OkStatus();
    }
    return encoder.WriteBytes(number, ConstByteSpan(value.data(), value.size()));
  } else if constexpr (AnyVector<T>) {
    using Element = typename T::value_type;
    if constexpr (ScalarType<Element>) {
      return EncodePacked<Element>(encoder, number, ResolveType<Element>(type), value);
    } else {
      for (const Element& element : value) {
        PW_TRY(EncodeValue(encoder, number, type, element, true));
      }
      return OkStatus();
    }
  } else {
    static_assert(ScalarType<T>, "unsupported message struct member type");
    if (!always && value == T{}) {
      return OkStatus();
    }
    return EncodeScalar(encoder, number, ResolveType<T>(type), value);
  }
}

template <typename T>
Status DecodeValue(StreamDecoder& decoder, FieldType type, T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value.has_value()) {
      value.emplace();
    }
    return DecodeValue(decoder, type, *value);
  } else if constexpr (IsCallback<T>::value) {
    return value.Decode(decoder);
  } else if constexpr (MessageStruct<T>) {
    if (Result<size_t> size = decoder.FieldSize(); !size.ok()) {
      return WireTypeError(size.status());
    }
    StreamDecoder nested = decoder.GetNestedDecoder();
    return DecodeMessage(nested, value);
  } else if constexpr (StringType<T> || BytesType<T>) {
    return DecodeString(decoder, value);
  } else if constexpr (AnyVector<T>) {
    using Element = typename T::value_type;
    if constexpr (ScalarType<Element>) {
      return DecodeRepeatedScalar(decoder, ResolveType<Element>(type), value);
    } else {
      if constexpr (BoundedVector<T>) {
        if (value.full()) {
          return Status::ResourceExhausted();
        }
      }
      value.emplace_back();
      return DecodeValue(decoder, type, value.back());
    }
  } else {
    static_assert(ScalarType<T>, "unsupported message struct member type");
    const FieldType resolved = ResolveType<T>(type);
    PW_TRY_ASSIGN(const uint64_t raw, ReadRaw(decoder, resolved));
    return StoreScalar(raw, resolved, value);
  }
}

template <auto kMember, typename Message>
Status EncodeField(StreamEncoder& encoder, const Message& message, const Field<kMember>& field) {
  return EncodeValue(encoder, field.number, field.type, message.*kMember, false);
}

template <auto kMember, typename Message>
Status DecodeField(StreamDecoder& decoder, Message& message, const Field<kMember>& field) {
  return DecodeValue(decoder, field.type, message.*kMember);
}

template <typename Message>
Status EncodeMessage(StreamEncoder& encoder, const Message& message) {
  Status status;
  std::apply(
      [&](const auto&... fields) {
        ((status.ok() ? (status = EncodeField(encoder, message, fields), 0) : 0), ...);
      },
      Message::ProtobufFields());
  return status;
}

template <typename Message>
Status DecodeMessage(StreamDecoder& decoder, Message& message) {
  Status status;
  while ((status = decoder.Next()).ok()) {
    const uint32_t number = decoder.FieldNumber().value();
    Status field_status;
    std::apply(
        [&](const auto&... fields) {
          (void)((fields.number == number &&
                  (field_status = DecodeField(decoder, message, fields), true)) ||
                 ...);
        },
        Message::ProtobufFields());
    PW_TRY(field_status);
  }
  return status.IsOutOfRange() ? OkStatus() : status;
}

}  // namespace internal

template <typename Message>
Status StreamEncoder::Write(const Message& message) {
  return internal::EncodeMessage(*this, message);
}

template <typename Message>
Status StreamDecoder::Read(Message& message) {
  return internal::DecodeMessage(*this, message);
}

}  // namespace pw::protobuf
