#pragma once

#include <string>
#include <vector>

#include "perfetto/protozero/message.h"

namespace protozero {

// A root message of type T written into memory owned by this object.
template <typename T>
class HeapBuffered {
 public:
  HeapBuffered() { message_.Reset(&buffer_); }
  HeapBuffered(const HeapBuffered&) = delete;
  HeapBuffered& operator=(const HeapBuffered&) = delete;

  T* get() { return &message_; }
  T* operator->() { return &message_; }

  // Finalizes the message and returns its bytes.
  std::string SerializeAsString() {
    message_.Finalize();
    return std::string(buffer_.bytes().begin(), buffer_.bytes().end());
  }
  std::vector<uint8_t> SerializeAsArray() {
    message_.Finalize();
    return buffer_.bytes();
  }
  void Reset() {
    buffer_.Reset();
    message_.Reset(&buffer_);
  }

 private:
  internal::MessageBuffer buffer_;
  T message_;
};

}  // namespace protozero
