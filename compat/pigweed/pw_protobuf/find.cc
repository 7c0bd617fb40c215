#include "pw_protobuf/find.h"

#include "pw_protobuf/decoder.h"
#include "pw_protobuf/stream_decoder.h"
#include "pw_status/try.h"

namespace pw::protobuf {
namespace {

uint32_t FieldNumberOf(const Decoder& decoder) { return decoder.FieldNumber(); }
uint32_t FieldNumberOf(StreamDecoder& decoder) { return decoder.FieldNumber().value(); }

// Moves `decoder` to the next field with this number.
template <typename AnyDecoder>
Status Seek(AnyDecoder& decoder, uint32_t field_number) {
  Status status;
  while ((status = decoder.Next()).ok()) {
    if (FieldNumberOf(decoder) == field_number) {
      return OkStatus();
    }
  }
  return status.IsOutOfRange() ? Status::NotFound() : status;
}

template <typename T, Status (Decoder::*kRead)(T*)>
Result<T> Find(ConstByteSpan message, uint32_t field_number) {
  Decoder decoder(message);
  PW_TRY(Seek(decoder, field_number));
  T value{};
  PW_TRY((decoder.*kRead)(&value));
  return value;
}

template <typename T, Result<T> (StreamDecoder::*kRead)()>
Result<T> Find(stream::Reader& message, uint32_t field_number) {
  StreamDecoder decoder(message);
  PW_TRY(Seek(decoder, field_number));
  return (decoder.*kRead)();
}

}  // namespace

Result<uint32_t> FindUint32(ConstByteSpan message, uint32_t field_number) {
  return Find<uint32_t, &Decoder::ReadUint32>(message, field_number);
}
Result<uint64_t> FindUint64(ConstByteSpan message, uint32_t field_number) {
  return Find<uint64_t, &Decoder::ReadUint64>(message, field_number);
}
Result<int32_t> FindInt32(ConstByteSpan message, uint32_t field_number) {
  return Find<int32_t, &Decoder::ReadInt32>(message, field_number);
}
Result<int64_t> FindInt64(ConstByteSpan message, uint32_t field_number) {
  return Find<int64_t, &Decoder::ReadInt64>(message, field_number);
}
Result<int32_t> FindSint32(ConstByteSpan message, uint32_t field_number) {
  return Find<int32_t, &Decoder::ReadSint32>(message, field_number);
}
Result<int64_t> FindSint64(ConstByteSpan message, uint32_t field_number) {
  return Find<int64_t, &Decoder::ReadSint64>(message, field_number);
}
Result<bool> FindBool(ConstByteSpan message, uint32_t field_number) {
  return Find<bool, &Decoder::ReadBool>(message, field_number);
}
Result<uint32_t> FindFixed32(ConstByteSpan message, uint32_t field_number) {
  return Find<uint32_t, &Decoder::ReadFixed32>(message, field_number);
}
Result<uint64_t> FindFixed64(ConstByteSpan message, uint32_t field_number) {
  return Find<uint64_t, &Decoder::ReadFixed64>(message, field_number);
}
Result<std::string_view> FindString(ConstByteSpan message, uint32_t field_number) {
  return Find<std::string_view, &Decoder::ReadString>(message, field_number);
}
Result<ConstByteSpan> FindBytes(ConstByteSpan message, uint32_t field_number) {
  return Find<ConstByteSpan, &Decoder::ReadBytes>(message, field_number);
}
Result<ConstByteSpan> FindSubmessage(ConstByteSpan message, uint32_t field_number) {
  return FindBytes(message, field_number);
}

Result<uint32_t> FindUint32(stream::Reader& message, uint32_t field_number) {
  return Find<uint32_t, &StreamDecoder::ReadUint32>(message, field_number);
}
Result<uint64_t> FindUint64(stream::Reader& message, uint32_t field_number) {
  return Find<uint64_t, &StreamDecoder::ReadUint64>(message, field_number);
}
Result<int32_t> FindInt32(stream::Reader& message, uint32_t field_number) {
  return Find<int32_t, &StreamDecoder::ReadInt32>(message, field_number);
}
Result<int64_t> FindInt64(stream::Reader& message, uint32_t field_number) {
  return Find<int64_t, &StreamDecoder::ReadInt64>(message, field_number);
}
Result<bool> FindBool(stream::Reader& message, uint32_t field_number) {
  return Find<bool, &StreamDecoder::ReadBool>(message, field_number);
}

StatusWithSize FindString(stream::Reader& message, uint32_t field_number, span<char> out) {
  return FindBytes(message, field_number, as_writable_bytes(out));
}

StatusWithSize FindBytes(stream::Reader& message, uint32_t field_number, ByteSpan out) {
  StreamDecoder decoder(message);
  PW_TRY_WITH_SIZE(Seek(decoder, field_number));
  return decoder.ReadBytes(out);
}

}  // namespace pw::protobuf
