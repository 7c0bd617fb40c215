#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/control_words.h"
#include "corvane/thread_owner.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_status/status.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

// The simulated modem's tokenized trace events: a token database made from the simulator's own
// format strings, events pushed to the daemon's PushEvents method (one at a time, buffered until
// the daemon asks for them, or in bursts), and the modem's TriggerPushEvents method, answered or
// ignored as scripted.
namespace corvane::modem_sim {

// One format string of the simulator's firmware, known by a short name.
struct TraceFormat {
  const char* name;
  const char* format;
  uint32_t date_removed;  // 0xFFFFFFFF: still in use
};

// The firmware's format strings, in database order.
const std::vector<TraceFormat>& TraceFormats();
// The 65599 hash of a format string.
uint32_t TraceToken(std::string_view format);
// The binary token database of TraceFormats().
std::string TokenDatabaseBytes();
// Writes it to `path` (as the process opens it), creating the directories; false with `error`.
bool WriteTokenDatabase(const std::string& path, std::string* error);

// One event as pushed: when `time_ms` is set with `relative`, it is time_in_ms_since_last_entry;
// set without, timestamp_in_ms; unset, the event carries no time.
struct TraceEvent {
  std::string encoded_message;
  std::optional<int64_t> time_ms;
  bool relative = false;
};

// The token of `format` followed by `args` encoded for its conversions (%d %i %u %x %X %o %c %p
// integers, with "ll" and "j" as 64-bit; %f %e %g %a floats; %s strings). False with `error` when
// an argument is missing, left over or not a number.
bool EncodeTraceMessage(std::string_view format, const std::vector<std::string>& args,
                        std::string* out, std::string* error);

class RpcPeer;

class EventInsightPeer {
 public:
  enum class FlushAnswer { kAnswer, kSilent, kError };

  // Registers the modem's control service on `endpoint`; `log` gets one line per call and batch.
  // With `scripted` (the RpcPeer of that endpoint), TriggerPushEvents calls are recorded there and
  // a raw answer set there for "TriggerPushEvents" takes the place of the flush answer.
  EventInsightPeer(pw::rpc::ClientServer& endpoint, std::function<void(std::string_view)> log,
                   RpcPeer* scripted = nullptr);
  ~EventInsightPeer();
  EventInsightPeer(const EventInsightPeer&) = delete;
  EventInsightPeer& operator=(const EventInsightPeer&) = delete;

  // The modem's clock: milliseconds since the peer was made.
  int64_t ModemNowMs() const;

  // Sends one batch now, on the peer's own thread, in the order asked.
  void Push(std::vector<TraceEvent> events) PW_LOCKS_EXCLUDED(mutex_);
  // Keeps an event until the daemon asks for a flush.
  void Buffer(TraceEvent event) PW_LOCKS_EXCLUDED(mutex_);
  void SetFlushAnswer(FlushAnswer answer, pw::Status error = pw::Status::Unavailable())
      PW_LOCKS_EXCLUDED(mutex_);
  // The batch's send time: fixed, or (nothing) the modem's clock at the send.
  void SetRequestTime(std::optional<int64_t> ms) PW_LOCKS_EXCLUDED(mutex_);
  // Batches sent and TriggerPushEvents calls received so far.
  int batches_sent() const PW_LOCKS_EXCLUDED(mutex_);
  int flush_calls() const PW_LOCKS_EXCLUDED(mutex_);
  // Waits until every push asked so far has been written.
  bool WaitIdle(std::chrono::milliseconds timeout) PW_LOCKS_EXCLUDED(mutex_);

  // Ends the event stream, as a reboot does; the next batch opens it anew.
  void EndCalls() PW_LOCKS_EXCLUDED(mutex_);

  // A control line (without its "event " prefix); see corvane_modem_sim --help. False (with
  // `error`) for a bad line.
  bool RunCommand(std::string_view line, std::string* error = nullptr) PW_LOCKS_EXCLUDED(mutex_);
  // The control lines, as the simulator's --help shows them.
  static std::string Help();

 private:
  class ControlService;

  bool ParseEvent(std::string_view text, TraceEvent& event, std::string* why) const;
  static std::span<const ControlLine<EventInsightPeer>> Commands();

  void OnTrigger();
  void Post(std::function<void()> task);
  void WorkLoop();
  void Write(const std::vector<TraceEvent>& events, int64_t request_ms);
  void Log(std::string_view line) const;

  pw::rpc::ClientServer& endpoint_;
  std::function<void(std::string_view)> log_;
  RpcPeer* const scripted_;
  std::unique_ptr<ControlService> control_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  mutable pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  FlushAnswer flush_answer_ PW_GUARDED_BY(mutex_) = FlushAnswer::kAnswer;
  pw::Status flush_error_ PW_GUARDED_BY(mutex_) = pw::Status::Unavailable();
  std::vector<TraceEvent> buffered_ PW_GUARDED_BY(mutex_);
  std::optional<int64_t> request_time_ms_ PW_GUARDED_BY(mutex_);
  int batches_sent_ PW_GUARDED_BY(mutex_) = 0;
  int flush_calls_ PW_GUARDED_BY(mutex_) = 0;
  int64_t sequence_no_ PW_GUARDED_BY(mutex_) = 0;
  int pending_ PW_GUARDED_BY(mutex_) = 0;  // posted and not yet finished
  std::vector<std::function<void()>> tasks_ PW_GUARDED_BY(mutex_);
  bool stopping_ PW_GUARDED_BY(mutex_) = false;

  corvane::ThreadOwner worker_thread_{"event-insight peer worker"};
  pw::rpc::RawClientWriter writer_ PW_GUARDED_BY(worker_thread_);
  std::thread worker_;
};

}  // namespace corvane::modem_sim
