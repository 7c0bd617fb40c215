#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/control_words.h"
#include "corvane/rpc_queries.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_status/status.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

// The simulated modem's pw_rpc endpoint on channel 132 of the RPC node ("/dev/oem_ipc3"): it
// serves the capability check and the modem-side methods of the statistics, extended-log and
// userspace-log services with scriptable answers, records what it receives, and streams to the
// daemon's served methods (SendReport, LogInd, SentLog).
namespace corvane::modem_sim {

inline constexpr uint32_t kRpcChannelId = 132;

class RpcPeer {
 public:
  // Sends one packet to the daemon; false when it could not be sent.
  using SendFrame = std::function<bool(std::string_view frame)>;

  enum class Capability { kSupported, kUnsupported, kSilent, kError };

  // One message the modem streams on SendReport.
  struct ReportPiece {
    std::optional<uint32_t> offset;
    std::optional<std::string> report;
  };
  // One message the modem streams on LogInd. file_access: 0 external, 1 internal.
  struct LogPiece {
    std::string subsys;
    std::string msg;
    std::optional<int> file_access;
  };
  // One call the daemon made on the modem.
  struct Received {
    std::string method;  // "Check", "EnableModule", "Report", "LogFlushReq", "Enable", ...
    std::string fields;  // the decoded request, "name=A verbose_level=2 timer=30"
    std::string payload;
  };

  // `log` gets one line per received call and per scripted event.
  explicit RpcPeer(SendFrame send, std::function<void(std::string_view)> log = {});
  ~RpcPeer();
  RpcPeer(const RpcPeer&) = delete;
  RpcPeer& operator=(const RpcPeer&) = delete;

  // One packet from the daemon, on the thread that read it.
  void HandleFrame(std::string_view frame);

  // The endpoint's client, for callers that drive calls on the daemon themselves.
  pw::rpc::Client& client() { return endpoint_.client(); }
  // The whole endpoint, for the modem's other services (they share channel 132).
  pw::rpc::ClientServer& endpoint() { return endpoint_; }

  // How Check is answered; kError answers with `error` as the server status.
  void SetCapability(Capability capability, pw::Status error = pw::Status::Unavailable())
      PW_LOCKS_EXCLUDED(mutex_);
  // How a modem-side method is answered: a status, or no answer at all; with `calls`, only the
  // next that many calls go unanswered and later ones get the status set before. False for an
  // unknown method name.
  bool SetAnswer(std::string_view method, pw::Status status) PW_LOCKS_EXCLUDED(mutex_);
  bool SetSilent(std::string_view method, std::optional<uint32_t> calls = std::nullopt)
      PW_LOCKS_EXCLUDED(mutex_);
  // Any answer to a served method, the capability check included: a status and the raw payload,
  // or a call held open until AnswerHeldCalls. Test doubles script the modem this way; it holds
  // until SetCapability, SetAnswer or SetSilent for the same method.
  struct RawAnswer {
    pw::Status status = pw::OkStatus();
    std::string payload;
    bool hold = false;
  };
  // The modem's other services on channel 132 take raw answers too: "QueryState",
  // "QueryCustomRawOtaVerInfo" and "TriggerPushEvents" (through TakeCall).
  bool SetRawAnswer(std::string_view method, RawAnswer answer) PW_LOCKS_EXCLUDED(mutex_);
  // For the modem's other services on this endpoint: records the call of `method` and, when a raw
  // answer is set for it, answers or holds it as scripted and returns true; false leaves the call
  // to the service.
  bool TakeCall(std::string_view method, pw::ConstByteSpan request,
                pw::rpc::RawUnaryResponder& responder) PW_LOCKS_EXCLUDED(mutex_, tasks_mutex_);
  // Answers the calls of `method` that a held answer kept open: all of them, or the oldest
  // (false when none is open).
  void AnswerHeldCalls(std::string_view method, pw::Status status, std::string_view payload)
      PW_LOCKS_EXCLUDED(mutex_);
  bool AnswerOldestHeldCall(std::string_view method, pw::Status status, std::string_view payload)
      PW_LOCKS_EXCLUDED(mutex_);

  // What the modem streams after answering Report, and after answering LogFlushReq.
  void SetReportPieces(std::vector<ReportPiece> pieces) PW_LOCKS_EXCLUDED(mutex_);
  void SetFlushLogs(std::vector<LogPiece> logs) PW_LOCKS_EXCLUDED(mutex_);

  // Streams one message, opening the stream first when needed. Streams are written by the
  // peer's own thread, in the order asked; each message logs "rpc sent <Method>".
  void SendReportPiece(const ReportPiece& piece) PW_LOCKS_EXCLUDED(tasks_mutex_);
  void SendLogInd(const LogPiece& log) PW_LOCKS_EXCLUDED(tasks_mutex_);
  void SendSentLog(uint32_t level, std::string_view log) PW_LOCKS_EXCLUDED(tasks_mutex_);

  // Ends every call and stream the modem has open, as a reboot does: held calls go unanswered,
  // calls on the daemon are dropped, and the next message of a stream opens it anew.
  void EndCalls() PW_LOCKS_EXCLUDED(mutex_, tasks_mutex_);

  // Whether received calls are kept (on by default; long runs turn it off).
  void SetRecording(bool recording) PW_LOCKS_EXCLUDED(mutex_);
  std::vector<Received> received() const PW_LOCKS_EXCLUDED(mutex_);
  std::vector<Received> received(std::string_view method) const PW_LOCKS_EXCLUDED(mutex_);
  bool WaitForCalls(std::string_view method, size_t count, std::chrono::milliseconds timeout)
      PW_LOCKS_EXCLUDED(mutex_);

  // The debug-policy and configuration-version services.
  RpcQueryServices& queries() { return queries_; }

  // Calls a unary method of the daemon with an empty request; the outcome is logged as
  // "rpc call 0x<service>/0x<method> answered <STATUS>" or "... failed <STATUS>".
  void CallDaemon(uint32_t service_id, uint32_t method_id) PW_LOCKS_EXCLUDED(mutex_);

  // A control line without its leading "rpc " (the rows of Help()). False (with `error`) for a
  // bad line.
  bool RunCommand(std::string_view line, std::string* error = nullptr)
      PW_LOCKS_EXCLUDED(mutex_, tasks_mutex_);
  // The control lines, as the simulator's --help shows them.
  static std::string Help();

 private:
  class Output;
  class ScriptedService;
  struct Streams;

  void OnCall(std::string_view method, std::string fields, std::string payload);
  // Runs `task` on the stream thread.
  void Post(std::function<void(Streams&)> task);
  void StreamLoop();
  void Write(pw::rpc::RawClientWriter& writer, uint32_t service_id, uint32_t method_id,
             const std::string& payload, const std::string& what);
  // Counts the call against a limited silence.
  std::optional<pw::Status> AnswerFor(std::string_view method);
  std::optional<RawAnswer> RawAnswerFor(std::string_view method) const;
  // Answers or holds the call as its raw answer says; false when none is set.
  bool AnswerRaw(std::string_view method, pw::rpc::RawUnaryResponder& responder);
  void Hold(std::string_view method, pw::rpc::RawUnaryResponder responder);
  void AfterAnswer(std::string_view method);
  void Log(std::string_view line) const;
  static std::span<const ControlLine<RpcPeer>> Commands();

  SendFrame send_;
  std::function<void(std::string_view)> log_;
  std::unique_ptr<Output> output_;
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::ClientServer endpoint_;
  std::vector<std::unique_ptr<ScriptedService>> services_;
  RpcQueryServices queries_;

  mutable pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  Capability capability_ PW_GUARDED_BY(mutex_) = Capability::kSupported;
  pw::Status capability_error_ PW_GUARDED_BY(mutex_) = pw::Status::Unavailable();
  std::map<std::string, pw::Status, std::less<>> answers_ PW_GUARDED_BY(mutex_);
  // Calls still to go unanswered, per method; kSilentAlways for no end.
  static constexpr int64_t kSilentAlways = -1;
  std::map<std::string, int64_t, std::less<>> silent_ PW_GUARDED_BY(mutex_);
  std::map<std::string, RawAnswer, std::less<>> raw_answers_ PW_GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, pw::rpc::RawUnaryResponder>> held_ PW_GUARDED_BY(mutex_);
  std::vector<ReportPiece> report_pieces_ PW_GUARDED_BY(mutex_);
  std::vector<LogPiece> flush_logs_ PW_GUARDED_BY(mutex_);
  // The status in ApplyDisruptiveOperation's answer, and Experiment's answer (none: the request).
  pw::Status disruptive_verdict_ PW_GUARDED_BY(mutex_);
  std::optional<std::string> experiment_reply_ PW_GUARDED_BY(mutex_);
  std::vector<Received> received_ PW_GUARDED_BY(mutex_);
  bool recording_ PW_GUARDED_BY(mutex_) = true;
  std::vector<pw::rpc::RawUnaryReceiver> calls_
      PW_GUARDED_BY(mutex_);  // calls on the daemon, kept until the end

  // The stream thread: the only one that opens and writes the streams, so that a send, which
  // may wait for the simulator's thread, never holds up that thread.
  std::unique_ptr<Streams> streams_;
  pw::sync::Mutex tasks_mutex_;
  pw::sync::ConditionVariable tasks_changed_;
  std::vector<std::function<void(Streams&)>> tasks_ PW_GUARDED_BY(tasks_mutex_);
  bool stopping_ PW_GUARDED_BY(tasks_mutex_) = false;
  std::thread stream_thread_;
};

// A status code by name ("OK", "NOT_FOUND", ...).
std::optional<pw::Status> StatusFromName(std::string_view name);

}  // namespace corvane::modem_sim
