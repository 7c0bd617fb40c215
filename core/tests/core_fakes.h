#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane_platform/core/at_command.h"
#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/message_core.h"
#include "pw_status/try.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core::testing {

// The enumerator's name, for the names of parameterised cases.
inline const char* StateName(ModemStateTypeCommon state) {
  switch (state) {
    case ModemStateTypeCommon::INVALID:
      return "INVALID";
    case ModemStateTypeCommon::OFFLINE:
      return "OFFLINE";
    case ModemStateTypeCommon::CRASH:
      return "CRASH";
    case ModemStateTypeCommon::BOOTING:
      return "BOOTING";
    case ModemStateTypeCommon::ONLINE:
      return "ONLINE";
    case ModemStateTypeCommon::RPC_READY:
      return "RPC_READY";
  }
  return "UNKNOWN";
}

// Records what the core asks of a server; answers are set per request name.
class FakeServer : public MessageServerBase {
 public:
  FakeServer(std::string_view name, std::vector<std::string>* events = nullptr)
      : MessageServerBase(name), events_(events) {}

  pw::Status Start() override {
    Record("start");
    return start_status;
  }
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan) override { return pw::OkStatus(); }
  pw::Status SendServiceRequest(std::string_view request_name, const std::string& params) override
      PW_LOCKS_EXCLUDED(mutex_) {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(request_name, params);
      hook = before_answer;
    }
    if (hook) hook(request_name);  // may block, as a request to a silent modem does
    std::lock_guard lock(mutex_);
    auto it = answers.find(std::string(request_name));
    return it != answers.end() ? it->second : default_answer;
  }
  void set_before_answer(std::function<void(std::string_view)> hook) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    before_answer = std::move(hook);
  }
  pw::Status Stop() override {
    Record("stop");
    return stop_status;
  }
  bool CheckCapability() override {
    ++capability_checks;
    return capable;
  }
  void NotifyResourceReady(std::string_view resource_name) override {
    Record("resource:" + std::string(resource_name));
  }
  // Not ready until asked `ready_after` times (never while negative).
  bool IsReady() const override {
    const int asked = ready_queries.fetch_add(1);
    return ready_after >= 0 && asked >= ready_after;
  }
  void EndModemSessions(uint64_t sessions_ended) override {
    Record("end sessions before " + std::to_string(sessions_ended));
  }

  std::vector<std::string> request_names() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, params] : requests_) names.push_back(name);
    return names;
  }
  std::vector<std::pair<std::string, std::string>> requests() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void ClearRequests() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  pw::Status start_status = pw::OkStatus();
  pw::Status stop_status = pw::OkStatus();
  pw::Status default_answer = pw::Status::NotFound();
  std::map<std::string, pw::Status> answers;
  bool capable = false;
  int capability_checks = 0;
  int ready_after = 0;
  mutable std::atomic<int> ready_queries{0};

 private:
  void Record(const std::string& what) {
    if (events_ != nullptr) events_->push_back(std::string(name()) + ":" + what);
  }

  std::vector<std::string>* events_;
  mutable pw::sync::Mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests_ PW_GUARDED_BY(mutex_);
  std::function<void(std::string_view)> before_answer PW_GUARDED_BY(mutex_);
};

// A modem-state monitor whose state the test sets; it may be set while daemon threads read it.
class FakeMonitor : public ModemStateMonitorBase {
 public:
  void Run() override {}
  pw::Status Start() override {
    ++starts;
    return start_status;
  }
  pw::Status Stop() override {
    ++stops;
    return stop_status;
  }
  ModemStateTypeCommon GetModemState() override { return state; }
  void HandleModemStateChanged(ModemStateTypeCommon old_state,
                               ModemStateTypeCommon new_state) override {
    CountModemStateChange(old_state, new_state);
    NotifyModemStateListeners(old_state, new_state);
  }

  pw::Status start_status = pw::OkStatus();
  pw::Status stop_status = pw::OkStatus();
  std::atomic<ModemStateTypeCommon> state{ModemStateTypeCommon::INVALID};
  int starts = 0;
  int stops = 0;
};

class FakeUartLogger : public UartLoggerBase {
 public:
  bool IsUartSupported(const DeviceProfile&) const override { return supported; }
  void UpdateModemStatus(ModemStateTypeCommon state) override { states.push_back(state); }
  pw::Status Start() override {
    ++starts;
    return start_status;
  }
  pw::Status Stop() override {
    ++stops;
    return pw::OkStatus();
  }

  bool supported = true;
  pw::Status start_status = pw::OkStatus();
  std::vector<ModemStateTypeCommon> states;
  int starts = 0;
  int stops = 0;
};

// The test double of the AT command transport: keeps every command that reaches it and answers
// with the answers queued, in order, then with what the answer function makes of the command
// ("OK" unless set).
class FakeAtCommand : public AtCommand {
 public:
  using Lines = std::vector<std::string>;
  using Answer = std::function<pw::Result<Lines>(std::string_view command)>;

  explicit FakeAtCommand(ModemOnlineQuery is_modem_online = [] { return true; })
      : AtCommand(std::move(is_modem_online)) {}
  explicit FakeAtCommand(const MessageCore* message_core) : AtCommand(message_core) {}

  pw::Result<Lines> SendAtCommand(std::string_view command) override PW_LOCKS_EXCLUDED(mutex_) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      commands_.emplace_back(command);
      if (!queued_.empty()) {
        Queued next = std::move(queued_.front());
        queued_.pop_front();
        PW_TRY(next.status);
        return std::move(next.lines);
      }
      answer = answer_;
    }
    return answer ? answer(command) : pw::Result<Lines>(Lines{"OK"});
  }

  void QueueAnswer(pw::Result<Lines> answer) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    if (answer.ok()) {
      queued_.push_back({pw::OkStatus(), std::move(*answer)});
    } else {
      queued_.push_back({answer.status(), {}});
    }
  }
  void set_answer(Answer answer) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  Lines commands() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // Forgets the commands kept so far (a long run keeps nothing).
  void clear() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    commands_.clear();
  }

 private:
  mutable pw::sync::Mutex mutex_;
  // Kept apart rather than as results: GCC at -O2 takes a moved-from result's empty value for
  // an uninitialised one.
  struct Queued {
    pw::Status status;
    Lines lines;
  };
  std::deque<Queued> queued_ PW_GUARDED_BY(mutex_);
  Answer answer_ PW_GUARDED_BY(mutex_);
  Lines commands_ PW_GUARDED_BY(mutex_);
};

// The test double of a device node: keeps every frame written with SendData, counts the calls
// of the other operations, and hands frames from the modem to the receiver as the node's reader
// does. A send hook, when set, sees each frame once it is kept (a modem that answers at once may
// deliver from it, or the frame may go on to a socket) and gives the send's status.
class FakeIoHandler : public IoHandlerBase {
 public:
  using SendHook = std::function<pw::Status(std::string_view frame)>;

  explicit FakeIoHandler(std::string channel_name = "/dev/oem_ipc1")
      : channel_name_(std::move(channel_name)) {}

  void Run() override {}
  bool Start() override {
    ++start_calls;
    return start_result;
  }
  pw::Status Stop() override { return stop_status; }
  pw::Status SendData(std::span<const char> data) override PW_LOCKS_EXCLUDED(mutex_) {
    ++data_sends;
    const std::string_view frame(data.data(), data.size());
    SendHook hook;
    {
      std::lock_guard lock(mutex_);
      if (sends_before_failure_ == 0) send_ok_ = false;
      if (sends_before_failure_ > 0) --sends_before_failure_;
      if (!send_ok_) return pw::Status::Internal();
      frames_.emplace_back(frame);
      hook = hook_;
    }
    changed_.notify_all();
    return hook ? hook(frame) : pw::OkStatus();
  }
  pw::Status SendSecureData(std::span<const char>) override {
    ++secure_sends;
    return secure_status;
  }
  std::string_view GetChannelName() const override { return channel_name_; }
  void NotifyResourceReady() override { ++resource_ready_calls; }
  bool IsReady() const override { return ready; }

  // A frame from the modem, handed to the receiver as the reader would.
  pw::Status Deliver(std::string_view frame) PW_LOCKS_EXCLUDED(mutex_) {
    const pw::Status status = receiver != nullptr
                                  ? receiver->ProcessReceivedMessage(pw::as_bytes(std::span(frame)))
                                  : pw::Status::FailedPrecondition();
    {
      std::lock_guard lock(mutex_);
      ++delivered_;
    }
    changed_.notify_all();
    return status;
  }

  void set_send_hook(SendHook hook) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Sends fail with INTERNAL while not ok.
  void set_send_ok(bool ok) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    send_ok_ = ok;
  }
  // The next `count` sends succeed, every later one fails.
  void FailSendsAfter(int count) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    sends_before_failure_ = count;
  }
  // The frames written, byte for byte.
  std::vector<std::string> Frames() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Forgets the frames kept so far (a long run keeps nothing).
  void clear() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    frames_.clear();
  }
  bool WaitForFrames(size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return frames_.size() >= count;
    });
  }
  // How many frames from the modem the receiver has handled.
  int delivered() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  bool WaitForDelivered(int count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
      PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return delivered_ >= count; });
  }

  std::atomic<bool> start_result{true};
  std::atomic<int> start_calls{0};
  pw::Status stop_status = pw::OkStatus();
  pw::Status secure_status = pw::Status::Unimplemented();
  std::atomic<bool> ready{true};
  std::atomic<int> resource_ready_calls{0};
  std::atomic<int> data_sends{0};  // every SendData, also those that failed
  std::atomic<int> secure_sends{0};

 private:
  const std::string channel_name_;
  mutable pw::sync::Mutex mutex_;
  mutable pw::sync::ConditionVariable changed_;
  SendHook hook_ PW_GUARDED_BY(mutex_);
  std::vector<std::string> frames_ PW_GUARDED_BY(mutex_);
  bool send_ok_ PW_GUARDED_BY(mutex_) = true;
  int sends_before_failure_ PW_GUARDED_BY(mutex_) = -1;  // -1: no limit
  int delivered_ PW_GUARDED_BY(mutex_) = 0;
};

}  // namespace norrel_modem::corvane_platform_core::testing
