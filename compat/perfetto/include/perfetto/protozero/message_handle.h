#pragma once

#include "perfetto/protozero/message.h"

namespace protozero {

// Owns the right to finish a root message: the message is finalized when the handle goes away,
// unless it was finalized before (then the handle is empty).
class MessageHandleBase {
 public:
  ~MessageHandleBase() { FinalizeMessage(); }
  MessageHandleBase(MessageHandleBase&& other) noexcept { Move(other); }
  MessageHandleBase& operator=(MessageHandleBase&& other) noexcept {
    if (this != &other) {
      FinalizeMessage();
      Move(other);
    }
    return *this;
  }
  MessageHandleBase(const MessageHandleBase&) = delete;
  MessageHandleBase& operator=(const MessageHandleBase&) = delete;

  explicit operator bool() const { return message_ != nullptr; }

 protected:
  explicit MessageHandleBase(Message* message = nullptr) : message_(message) {
    if (message_) message_->set_handle(this);
  }
  Message* message_ = nullptr;

 private:
  friend class Message;
  void reset_message() { message_ = nullptr; }
  void FinalizeMessage() {
    if (message_) message_->Finalize();
    message_ = nullptr;
  }
  void Move(MessageHandleBase& other) {
    message_ = other.message_;
    other.message_ = nullptr;
    if (message_) message_->set_handle(this);
  }
};

template <typename T>
class MessageHandle : public MessageHandleBase {
 public:
  MessageHandle() : MessageHandleBase(nullptr) {}
  explicit MessageHandle(T* message) : MessageHandleBase(message) {}
  MessageHandle(MessageHandle&&) noexcept = default;
  MessageHandle& operator=(MessageHandle&&) noexcept = default;

  T* get() const { return static_cast<T*>(message_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
};

}  // namespace protozero
