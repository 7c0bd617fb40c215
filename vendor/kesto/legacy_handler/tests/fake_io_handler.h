#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvane_platform/core/io_handler_base.h"
#include "legacy_handler/proto/ossel_message.pb.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto::testing {

// The legacy node as the server sees it: records every frame written, and lets a test answer
// from inside the write (as a modem that answers at once) or later from its own thread.
class FakeIoHandler : public corvane_platform_core::IoHandlerBase {
 public:
  void Run() override {}
  bool Start() override {
    std::lock_guard lock(mutex_);
    ++starts_;
    return start_result_;
  }
  pw::Status Stop() override { return pw::Status::Unimplemented(); }
  pw::Status SendData(std::span<const char> data) override {
    std::function<void(const ossel_message::OsselMessage&)> on_send;
    ossel_message::OsselMessage sent;
    sent.ParseFromArray(data.data(), static_cast<int>(data.size()));
    {
      std::lock_guard lock(mutex_);
      ++send_attempts_;
      if (sends_before_failure_ == 0) send_ok_ = false;
      if (sends_before_failure_ > 0) --sends_before_failure_;
      if (!send_ok_) return pw::Status::Internal();
      frames_.emplace_back(data.data(), data.size());
      on_send = on_send_;
      changed_.notify_all();
    }
    if (on_send) on_send(sent);
    return pw::OkStatus();
  }
  pw::Status SendSecureData(std::span<const char>) override { return pw::Status::Unimplemented(); }
  std::string_view GetChannelName() const override { return "/dev/oem_ipc1"; }
  void NotifyResourceReady() override {}
  bool IsReady() const override { return true; }

  // Frames from the modem go to the receiver as the reader would hand them over.
  pw::Status Deliver(const ossel_message::OsselMessage& message) {
    return DeliverBytes(message.SerializeAsString());
  }
  pw::Status DeliverBytes(std::string_view bytes) {
    return receiver->ProcessReceivedMessage(pw::as_bytes(std::span(bytes)));
  }

  void set_start_result(bool ok) {
    std::lock_guard lock(mutex_);
    start_result_ = ok;
  }
  void set_send_ok(bool ok) {
    std::lock_guard lock(mutex_);
    send_ok_ = ok;
  }
  // The next `count` sends succeed, every later one fails.
  void FailSendsAfter(int count) {
    std::lock_guard lock(mutex_);
    sends_before_failure_ = count;
  }
  int send_attempts() {
    std::lock_guard lock(mutex_);
    return send_attempts_;
  }
  void set_on_send(std::function<void(const ossel_message::OsselMessage&)> on_send) {
    std::lock_guard lock(mutex_);
    on_send_ = std::move(on_send);
  }
  int starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // The frames written, byte for byte.
  std::vector<std::string> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<ossel_message::OsselMessage> Sent() {
    std::lock_guard lock(mutex_);
    std::vector<ossel_message::OsselMessage> out;
    for (const std::string& frame : frames_) {
      out.emplace_back().ParseFromString(frame);
    }
    return out;
  }
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return frames_.size() >= count;
    });
  }

 private:
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::string> frames_ PW_GUARDED_BY(mutex_);
  std::function<void(const ossel_message::OsselMessage&)> on_send_ PW_GUARDED_BY(mutex_);
  bool start_result_ PW_GUARDED_BY(mutex_) = true;
  bool send_ok_ PW_GUARDED_BY(mutex_) = true;
  int starts_ PW_GUARDED_BY(mutex_) = 0;
  int sends_before_failure_ PW_GUARDED_BY(mutex_) = -1;  // -1: no limit
  int send_attempts_ PW_GUARDED_BY(mutex_) = 0;
};

// The modem's answer to `request`: its token, the given result.
inline ossel_message::OsselMessage ResponseTo(const ossel_message::OsselMessage& request,
                                              int result) {
  ossel_message::OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  response.set_message_id(request.message_id());
  if (request.has_token()) response.set_token(request.token());
  response.set_result(static_cast<ossel_message::OsselResult>(result));
  return response;
}

}  // namespace norrel_modem::kesto::testing
