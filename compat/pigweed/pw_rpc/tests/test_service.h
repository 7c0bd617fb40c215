#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "pw_protobuf/message_struct.h"
#include "pw_rpc/pwpb/server_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_sync/binary_semaphore.h"
#include "pw_sync/mutex.h"

namespace pw::rpc::test {

inline constexpr uint32_t kServiceId = 0x1000;
inline constexpr uint32_t kEcho = 1;
inline constexpr uint32_t kFail = 2;
inline constexpr uint32_t kHold = 3;
inline constexpr uint32_t kCount = 4;
inline constexpr uint32_t kSum = 5;
inline constexpr uint32_t kAdd = 6;
inline constexpr uint32_t kGarbage = 7;
inline constexpr uint32_t kAddLater = 8;
inline constexpr uint32_t kChat = 9;

struct AddRequest {
  int32_t a = 0;
  int32_t b = 0;
  static constexpr auto ProtobufFields() {
    using protobuf::Field;
    return protobuf::Fields(Field<&AddRequest::a>(1), Field<&AddRequest::b>(2));
  }
};

struct AddResponse {
  int64_t sum = 0;
  InlineString<4> note;
  static constexpr auto ProtobufFields() {
    using protobuf::Field;
    return protobuf::Fields(Field<&AddResponse::sum>(1), Field<&AddResponse::note>(2));
  }
};

// A service with one method of every kind the system uses.
class TestService final : public Service {
 public:
  TestService() : Service(kServiceId, kMethods) {}

  // Echoes the request.
  void Echo(ConstByteSpan request, RawUnaryResponder& responder) {
    responder.Finish(request).IgnoreError();
  }
  // Answers with an error status chosen by the request's first byte.
  void Fail(ConstByteSpan request, RawUnaryResponder& responder) {
    const auto code = request.empty() ? PW_STATUS_UNKNOWN : static_cast<pw_Status>(request[0]);
    responder.Finish({}, code).IgnoreError();
  }
  // Keeps the responder; the test answers (or not) later.
  void Hold(ConstByteSpan, RawUnaryResponder& responder) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    held_ = std::move(responder);
    held_ready.release();
  }
  // Streams request[0] messages, each one byte with its index, then OK.
  void Count(ConstByteSpan request, RawServerWriter& writer) {
    const int n = request.empty() ? 0 : static_cast<int>(request[0]);
    for (int i = 0; i < n; ++i) {
      const std::byte b{static_cast<uint8_t>(i)};
      writer.Write(ConstByteSpan(&b, 1)).IgnoreError();
    }
    writer.Finish(OkStatus()).IgnoreError();
  }
  // Sums the bytes of every message; answers when the client completes. A message holding
  // 0xFF finishes at once, from inside the callback, with ABORTED.
  void Sum(RawServerReader& reader) {
    sum_ = 0;
    reader_ = std::move(reader);
    reader_.set_on_next([this](ConstByteSpan message) {
      for (std::byte b : message) {
        if (b == std::byte{0xFF}) {
          reader_.Finish({}, Status::Aborted()).IgnoreError();
          return;
        }
        sum_ += static_cast<uint8_t>(b);
      }
    });
    reader_.set_on_completion_requested([this] {
      const std::byte total{static_cast<uint8_t>(sum_)};
      reader_.Finish(ConstByteSpan(&total, 1)).IgnoreError();
    });
  }
  Status Add(const AddRequest& request, AddResponse& response) {
    response.sum = int64_t{request.a} + request.b;
    response.note = "ok";
    return request.a < 0 ? Status::OutOfRange() : OkStatus();
  }
  // Answers bytes that are not a valid AddResponse.
  void Garbage(ConstByteSpan, RawUnaryResponder& responder) {
    const std::array<std::byte, 2> bad = {std::byte{0x08}, std::byte{0x80}};
    responder.Finish(bad).IgnoreError();
  }
  void AddLater(const AddRequest& request, PwpbUnaryResponder<AddResponse>& responder) {
    AddResponse response;
    response.sum = int64_t{request.a} + request.b;
    responder.Finish(response).IgnoreError();
  }
  // Echoes every client message on the server stream.
  void Chat(RawServerReaderWriter& reader_writer) {
    chat_ = std::move(reader_writer);
    chat_.set_on_next([this](ConstByteSpan message) { chat_.Write(message).IgnoreError(); });
    chat_.set_on_completion_requested([this] { chat_.Finish(OkStatus()).IgnoreError(); });
  }

  RawUnaryResponder TakeHeld() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return std::move(held_);
  }

  sync::BinarySemaphore held_ready;

 private:
  static constexpr std::array<internal::Method, 9> kMethods = {
      internal::RawMethod::AsynchronousUnary<&TestService::Echo>(kEcho),
      internal::RawMethod::AsynchronousUnary<&TestService::Fail>(kFail),
      internal::RawMethod::AsynchronousUnary<&TestService::Hold>(kHold),
      internal::RawMethod::ServerStreaming<&TestService::Count>(kCount),
      internal::RawMethod::ClientStreaming<&TestService::Sum>(kSum),
      internal::PwpbMethod::SynchronousUnary<&TestService::Add>(kAdd),
      internal::RawMethod::AsynchronousUnary<&TestService::Garbage>(kGarbage),
      internal::PwpbMethod::AsynchronousUnary<&TestService::AddLater>(kAddLater),
      internal::RawMethod::BidirectionalStreaming<&TestService::Chat>(kChat),
  };

  pw::sync::Mutex mutex_;
  RawUnaryResponder held_ PW_GUARDED_BY(mutex_);
  // Set when the call opens, then touched only by its callbacks, which pw_rpc runs one at a time.
  RawServerReader reader_;
  RawServerReaderWriter chat_;
  int sum_ = 0;
};

}  // namespace pw::rpc::test
