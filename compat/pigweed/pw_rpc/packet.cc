#include "pw_rpc/internal/packet.h"

#include <cstring>

#include "pw_protobuf/decoder.h"
#include "pw_protobuf/serialized_size.h"
#include "pw_varint/varint.h"

namespace pw::rpc::internal {
namespace {

enum Field : uint32_t {
  kType = 1,
  kChannelId = 2,
  kServiceId = 3,
  kMethodId = 4,
  kPayload = 5,
  kStatus = 6,
  kCallId = 7,
};

class Writer {
 public:
  explicit Writer(ByteSpan buffer) : buffer_(buffer) {}

  void Varint(uint64_t value) {
    if (ok_) {
      const size_t size = varint::Encode(value, buffer_.subspan(position_));
      ok_ = size != 0;
      position_ += size;
    }
  }
  void Fixed32(uint32_t value) {
    if (ok_ && buffer_.size() - position_ >= 4) {
      for (int i = 0; i < 4; ++i) {
        buffer_[position_++] = static_cast<std::byte>(value >> (8 * i));
      }
    } else {
      ok_ = false;
    }
  }
  void Bytes(ConstByteSpan data) {
    if (ok_ && buffer_.size() - position_ >= data.size()) {
      if (!data.empty()) {
        std::memcpy(buffer_.data() + position_, data.data(), data.size());
      }
      position_ += data.size();
    } else {
      ok_ = false;
    }
  }
  void Key(uint32_t field, protobuf::WireType type) { Varint(protobuf::FieldKey(field, type)); }

  bool ok() const { return ok_; }
  size_t size() const { return position_; }

 private:
  ByteSpan buffer_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace

size_t Packet::EncodedSize() const {
  using protobuf::SizeOfDelimitedField;
  using protobuf::SizeOfFieldFixed32;
  using protobuf::SizeOfVarintField;
  size_t size = SizeOfVarintField(kType, static_cast<uint32_t>(type_)) +
                SizeOfVarintField(kChannelId, channel_id_) + SizeOfFieldFixed32(kServiceId) +
                SizeOfFieldFixed32(kMethodId);
  if (!payload_.empty()) {
    size += SizeOfDelimitedField(kPayload, payload_.size());
  }
  if (!status_.ok()) {
    size += SizeOfVarintField(kStatus, static_cast<uint32_t>(status_.code()));
  }
  if (call_id_ != 0) {
    size += SizeOfVarintField(kCallId, call_id_);
  }
  return size;
}

Result<ConstByteSpan> Packet::Encode(ByteSpan buffer) const {
  using protobuf::WireType;
  Writer writer(buffer);
  writer.Key(kType, WireType::kVarint);
  writer.Varint(static_cast<uint32_t>(type_));
  writer.Key(kChannelId, WireType::kVarint);
  writer.Varint(channel_id_);
  writer.Key(kServiceId, WireType::kFixed32);
  writer.Fixed32(service_id_);
  writer.Key(kMethodId, WireType::kFixed32);
  writer.Fixed32(method_id_);
  if (!payload_.empty()) {
    writer.Key(kPayload, WireType::kDelimited);
    writer.Varint(payload_.size());
    writer.Bytes(payload_);
  }
  if (!status_.ok()) {
    writer.Key(kStatus, WireType::kVarint);
    writer.Varint(static_cast<uint32_t>(status_.code()));
  }
  if (call_id_ != 0) {
    writer.Key(kCallId, WireType::kVarint);
    writer.Varint(call_id_);
  }
  if (!writer.ok()) {
    return Status::ResourceExhausted();
  }
  return ConstByteSpan(buffer.data(), writer.size());
}

Result<Packet> Packet::FromBuffer(ConstByteSpan data) {
  // The form every peer writes: known fields with their own wire types, single-byte keys, varints
  // within 32 bits. Decoded here at a fraction of the general decoder's cost (it runs for every
  // packet, several times on some paths); anything else is left to the general decoder below,
  // which decides. Whatever this accepts, the general decoder reads the same way.
  {
    Packet packet;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t size = data.size();
    size_t pos = 0;
    auto varint32 = [&](uint32_t& out) {
      uint32_t value = 0;
      for (int i = 0; i < 5 && pos < size; ++i) {
        const uint8_t byte = bytes[pos++];
        if (i == 4 && byte > 0x0f) {
          return false;  // beyond 32 bits
        }
        value |= static_cast<uint32_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) {
          out = value;
          return true;
        }
      }
      return false;
    };
    auto fixed32 = [&](uint32_t& out) {
      if (size - pos < 4) {
        return false;
      }
      out = static_cast<uint32_t>(bytes[pos]) | static_cast<uint32_t>(bytes[pos + 1]) << 8 |
            static_cast<uint32_t>(bytes[pos + 2]) << 16 |
            static_cast<uint32_t>(bytes[pos + 3]) << 24;
      pos += 4;
      return true;
    };
    bool common = true;
    while (common && pos < size) {
      uint32_t value = 0;
      switch (bytes[pos++]) {
        case (kType << 3) | 0:
          common = varint32(value);
          packet.type_ = static_cast<PacketType>(value);
          break;
        case (kChannelId << 3) | 0:
          common = varint32(packet.channel_id_);
          break;
        case (kServiceId << 3) | 5:
          common = fixed32(packet.service_id_);
          break;
        case (kMethodId << 3) | 5:
          common = fixed32(packet.method_id_);
          break;
        case (kPayload << 3) | 2:
          common = varint32(value) && value <= size - pos;
          if (common) {
            packet.payload_ = data.subspan(pos, value);
            pos += value;
          }
          break;
        case (kStatus << 3) | 0:
          common = varint32(value);
          packet.status_ =
              value <= PW_STATUS_LAST_ ? static_cast<pw_Status>(value) : PW_STATUS_UNKNOWN;
          break;
        case (kCallId << 3) | 0:
          common = varint32(packet.call_id_);
          break;
        default:
          common = false;
          break;
      }
    }
    if (common) {
      return packet;
    }
  }

  Packet packet;
  protobuf::Decoder decoder(data);
  Status status;
  while ((status = decoder.Next()).ok()) {
    Status read;
    switch (decoder.FieldNumber()) {
      case kType: {
        uint32_t type = 0;
        read = decoder.ReadUint32(&type);
        packet.type_ = static_cast<PacketType>(type);
        break;
      }
      case kChannelId:
        read = decoder.ReadUint32(&packet.channel_id_);
        break;
      case kServiceId:
        read = decoder.ReadFixed32(&packet.service_id_);
        break;
      case kMethodId:
        read = decoder.ReadFixed32(&packet.method_id_);
        break;
      case kPayload:
        read = decoder.ReadBytes(&packet.payload_);
        break;
      case kStatus: {
        uint32_t code = 0;
        read = decoder.ReadUint32(&code);
        // A code this side does not know is reported as UNKNOWN.
        packet.status_ = code <= PW_STATUS_LAST_ ? static_cast<pw_Status>(code) : PW_STATUS_UNKNOWN;
        break;
      }
      case kCallId:
        read = decoder.ReadUint32(&packet.call_id_);
        break;
      default:
        break;  // Unknown fields are skipped.
    }
    if (!read.ok()) {
      return Status::DataLoss();
    }
  }
  if (!status.IsOutOfRange()) {
    return Status::DataLoss();
  }
  return packet;
}

}  // namespace pw::rpc::internal
