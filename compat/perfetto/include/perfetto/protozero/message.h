#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "perfetto/protozero/proto_utils.h"

namespace protozero {

class MessageHandleBase;

namespace internal {
class MessageBuffer;
}  // namespace internal

// Writes one protobuf message straight into its output bytes. A nested message stays open until
// it is finalized, or until another field is appended to its parent, which finalizes it. Writes to
// a finalized message are dropped, so a stale pointer cannot corrupt the bytes around it.
class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Makes this an empty root message writing at the end of |buffer|.
  void Reset(internal::MessageBuffer* buffer);

  template <typename T>
  void AppendVarInt(uint32_t field_id, T value) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "integer or enum expected");
    if constexpr (std::is_enum_v<T>) {
      AppendVarInt(field_id, static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_signed_v<T>) {
      // Negative values take ten bytes, as protobuf encodes them.
      AppendVarIntInternal(field_id, static_cast<uint64_t>(static_cast<int64_t>(value)));
    } else {
      AppendVarIntInternal(field_id, static_cast<uint64_t>(value));
    }
  }

  template <typename T>
  void AppendSignedVarInt(uint32_t field_id, T value) {
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "signed integer expected");
    const int64_t v = value;
    AppendVarIntInternal(field_id,
                         (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }

  template <typename T>
  void AppendFixed(uint32_t field_id, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "32 or 64 bit value expected");
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    AppendFixedInternal(field_id, bytes, sizeof(T));
  }

  void AppendBytes(uint32_t field_id, const void* data, size_t size);
  void AppendString(uint32_t field_id, const char* str);
  void AppendString(uint32_t field_id, const std::string& str) {
    AppendBytes(field_id, str.data(), str.size());
  }
  // Appends already encoded fields as they are.
  void AppendRawProtoBytes(const void* data, size_t size);

  template <typename T>
  T* BeginNestedMessage(uint32_t field_id) {
    static_assert(std::is_base_of_v<Message, T> && sizeof(T) == sizeof(Message),
                  "nested messages must be Message types without data of their own");
    bool detached = false;
    void* storage = BeginNestedMessageInternal(field_id, &detached);
    T* message = new (storage) T();
    AttachNested(message, detached);
    return message;
  }

  // Closes the message (and any open nested one); returns the size of its body.
  uint32_t Finalize();
  bool is_finalized() const { return finalized_; }

  void set_handle(MessageHandleBase* handle) { handle_ = handle; }

 private:
  void AppendVarIntInternal(uint32_t field_id, uint64_t value);
  void AppendFixedInternal(uint32_t field_id, const uint8_t* bytes, size_t size);
  // Returns storage for the nested message object; |detached| when this message is finalized and
  // the nested one must drop its writes.
  void* BeginNestedMessageInternal(uint32_t field_id, bool* detached);
  void AttachNested(Message* nested, bool detached);
  // False when nothing may be written any more; finalizes an open nested message first.
  bool PrepareAppend();

  internal::MessageBuffer* buffer_ = nullptr;
  Message* nested_ = nullptr;
  MessageHandleBase* handle_ = nullptr;
  size_t size_field_offset_ = 0;
  size_t body_offset_ = 0;
  uint32_t size_ = 0;
  bool is_root_ = true;
  bool finalized_ = true;
};

namespace internal {

// The bytes of one root message and the objects of its nested messages. A root message reports
// its finished bytes through the finalize callback.
class MessageBuffer {
 public:
  using FinalizeCallback = void (*)(void* arg, const uint8_t* data, size_t size);

  MessageBuffer() = default;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  void set_finalize_callback(FinalizeCallback callback, void* arg) {
    callback_ = callback;
    callback_arg_ = arg;
  }
  // Forgets the bytes and nested objects (keeps the memory for the next message).
  void Reset();
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend class ::protozero::Message;
  struct alignas(Message) Slot {
    unsigned char storage[sizeof(Message)];
  };
  static constexpr size_t kSlotsPerChunk = 16;

  void* AllocateMessage();

  std::vector<uint8_t> bytes_;
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  size_t slots_used_ = 0;
  FinalizeCallback callback_ = nullptr;
  void* callback_arg_ = nullptr;
};

}  // namespace internal
}  // namespace protozero
