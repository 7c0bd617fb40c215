#include "perfetto/protozero/message.h"

#include "perfetto/protozero/message_handle.h"

namespace protozero {
namespace {

using proto_utils::kMaxMessageLength;
using proto_utils::kMaxVarIntSize;
using proto_utils::kMessageLengthFieldSize;
using proto_utils::MakeTag;
using proto_utils::WriteVarInt;

// Storage for nested messages begun on a finalized message: they are finalized at once and never
// write, so one slot per thread serves them all.
thread_local struct alignas(Message) { unsigned char storage[sizeof(Message)]; } g_detached_slot;

void AppendVarIntTo(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t tmp[kMaxVarIntSize];
  uint8_t* end = WriteVarInt(value, tmp);
  out.insert(out.end(), tmp, end);
}

}  // namespace

void Message::Reset(internal::MessageBuffer* buffer) {
  buffer_ = buffer;
  nested_ = nullptr;
  handle_ = nullptr;
  size_field_offset_ = 0;
  body_offset_ = buffer ? buffer->bytes_.size() : 0;
  size_ = 0;
  is_root_ = true;
  finalized_ = buffer == nullptr;
}

bool Message::PrepareAppend() {
  if (finalized_) return false;
  if (nested_) {
    nested_->Finalize();
    nested_ = nullptr;
  }
  return true;
}

void Message::AppendVarIntInternal(uint32_t field_id, uint64_t value) {
  if (!PrepareAppend()) return;
  auto& out = buffer_->bytes_;
  AppendVarIntTo(out, MakeTag(field_id, ProtoWireType::kVarInt));
  AppendVarIntTo(out, value);
}

void Message::AppendFixedInternal(uint32_t field_id, const uint8_t* bytes, size_t size) {
  if (!PrepareAppend()) return;
  auto& out = buffer_->bytes_;
  AppendVarIntTo(out,
                 MakeTag(field_id, size == 4 ? ProtoWireType::kFixed32 : ProtoWireType::kFixed64));
  out.insert(out.end(), bytes, bytes + size);
}

void Message::AppendBytes(uint32_t field_id, const void* data, size_t size) {
  if (!PrepareAppend()) return;
  auto& out = buffer_->bytes_;
  AppendVarIntTo(out, MakeTag(field_id, ProtoWireType::kLengthDelimited));
  AppendVarIntTo(out, size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size) out.insert(out.end(), bytes, bytes + size);
}

void Message::AppendString(uint32_t field_id, const char* str) {
  AppendBytes(field_id, str, str ? std::strlen(str) : 0);
}

void Message::AppendRawProtoBytes(const void* data, size_t size) {
  if (!PrepareAppend() || size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer_->bytes_.insert(buffer_->bytes_.end(), bytes, bytes + size);
}

void* Message::BeginNestedMessageInternal(uint32_t field_id, bool* detached) {
  if (!PrepareAppend()) {
    *detached = true;
    return &g_detached_slot;
  }
  auto& out = buffer_->bytes_;
  AppendVarIntTo(out, MakeTag(field_id, ProtoWireType::kLengthDelimited));
  out.resize(out.size() + kMessageLengthFieldSize);
  return buffer_->AllocateMessage();
}

void Message::AttachNested(Message* nested, bool detached) {
  if (detached) return;  // A default-constructed message is already finalized.
  nested->buffer_ = buffer_;
  nested->is_root_ = false;
  nested->finalized_ = false;
  nested->body_offset_ = buffer_->bytes_.size();
  nested->size_field_offset_ = nested->body_offset_ - kMessageLengthFieldSize;
  nested_ = nested;
}

uint32_t Message::Finalize() {
  if (finalized_) return size_;
  if (nested_) {
    nested_->Finalize();
    nested_ = nullptr;
  }
  auto& out = buffer_->bytes_;
  size_t size = out.size() - body_offset_;
  if (!is_root_) {
    if (size > kMaxMessageLength) {
      // Does not fit the length prefix: drop the body rather than write a broken message.
      out.resize(body_offset_);
      size = 0;
    }
    proto_utils::WriteRedundantVarInt(static_cast<uint32_t>(size), out.data() + size_field_offset_);
  }
  size_ = static_cast<uint32_t>(size);
  finalized_ = true;
  if (handle_) {
    handle_->reset_message();
    handle_ = nullptr;
  }
  if (is_root_ && buffer_->callback_) {
    buffer_->callback_(buffer_->callback_arg_, out.data() + body_offset_, size);
  }
  return size_;
}

namespace internal {

void MessageBuffer::Reset() {
  bytes_.clear();
  slots_used_ = 0;
}

void* MessageBuffer::AllocateMessage() {
  const size_t chunk = slots_used_ / kSlotsPerChunk;
  if (chunk == chunks_.size()) chunks_.push_back(std::make_unique<Slot[]>(kSlotsPerChunk));
  void* slot = &chunks_[chunk][slots_used_ % kSlotsPerChunk];
  ++slots_used_;
  return slot;
}

}  // namespace internal
}  // namespace protozero
