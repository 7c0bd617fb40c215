/*
 * Simulates the modem's side of a pw_rpc endpoint. Frames from the daemon enter through
 * HandleFrame into the endpoint, whose server sends each unary call to a ScriptedService; it
 * records the call and answers as the control lines have scripted. Each call is answered by the
 * first rule that applies: a raw answer (which may hold the call for later), then the capability
 * script for Check, then a silent count, then a per-method status with a method-specific payload.
 * After Report and LogFlushReq are answered, scripted pieces are streamed back to the daemon.
 * Every stream write is queued with Post and runs on one worker thread. mutex_ guards the script
 * and the record of received calls, and tasks_mutex_ guards the task queue.
 */
#include "corvane/rpc_peer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "corvane/control_words.h"
#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "vipc/services/extended_log/proto/extended_log.pb.h"
#include "vipc/services/modem_stats/proto/modem_stats.pb.h"
#include "vipc/services/userspace_log/proto/userspace_log.pb.h"

namespace corvane::modem_sim {
namespace {

// The modem's service and method ids (the daemon's copies live with its services).
constexpr uint32_t kCapabilityService = 0x52ad37c9;
constexpr uint32_t kCheck = 0x179f1afd;
// Each static_assert ties a method id to pw_rpc's hash of the method name, so a changed or
// misspelled id fails the build instead of silently never matching.
static_assert(kCheck == pw::rpc::internal::Hash("Check"));
constexpr uint32_t kModemStatService = 0x51ddd8d6;
constexpr uint32_t kEnableModule = 0xa935501b;
static_assert(kEnableModule == pw::rpc::internal::Hash("EnableModule"));
constexpr uint32_t kReport = 0xebbe179a;
static_assert(kReport == pw::rpc::internal::Hash("Report"));
constexpr uint32_t kSendReport = 0xa7400466;
static_assert(kSendReport == pw::rpc::internal::Hash("SendReport"));
constexpr uint32_t kExtendedLogService = 0x1d2da839;
constexpr uint32_t kLogFlushReq = 0xd2d3e5ed;
static_assert(kLogFlushReq == pw::rpc::internal::Hash("LogFlushReq"));
constexpr uint32_t kLogInd = 0x7d70d341;
static_assert(kLogInd == pw::rpc::internal::Hash("LogInd"));
constexpr uint32_t kUserspaceLogService = 0x4e39c4ae;
constexpr uint32_t kEnable = 0xb1aa50a9;
static_assert(kEnable == pw::rpc::internal::Hash("Enable"));
constexpr uint32_t kSentLog = 0x0500bd5b;
static_assert(kSentLog == pw::rpc::internal::Hash("SentLog"));
constexpr uint32_t kSetType = 0x147264cb;
static_assert(kSetType == pw::rpc::internal::Hash("SetType"));
constexpr uint32_t kFileConfig = 0x7d4345c8;
static_assert(kFileConfig == pw::rpc::internal::Hash("FileConfig"));
constexpr uint32_t kSetLogLevel = 0xac275e09;
static_assert(kSetLogLevel == pw::rpc::internal::Hash("SetLogLevel"));
constexpr uint32_t kDisruptiveOperationService = 0xd2ff887f;
constexpr uint32_t kApplyDisruptiveOperation = 0x5aabe5ee;
static_assert(kApplyDisruptiveOperation == pw::rpc::internal::Hash("ApplyDisruptiveOperation"));
constexpr uint32_t kExperimentationService = 0xcce857a3;
constexpr uint32_t kExperiment = 0x97680e8b;

// Maps an (service id, method id) pair to the method name that Invoke and the scripting maps use
// as their key.
struct MethodName {
  uint32_t service_id;
  uint32_t method_id;
  const char* name;
};
// Only the methods the peer serves are listed; the ids the peer itself calls on the daemon
// (SendReport, LogInd, SentLog) are not, so NameOf never returns their names.
constexpr MethodName kServedMethods[] = {
    {kCapabilityService, kCheck, "Check"},
    {kModemStatService, kEnableModule, "EnableModule"},
    {kModemStatService, kReport, "Report"},
    {kExtendedLogService, kLogFlushReq, "LogFlushReq"},
    {kUserspaceLogService, kEnable, "Enable"},
    {kUserspaceLogService, kSetType, "SetType"},
    {kUserspaceLogService, kFileConfig, "FileConfig"},
    {kUserspaceLogService, kSetLogLevel, "SetLogLevel"},
    {kDisruptiveOperationService, kApplyDisruptiveOperation, "ApplyDisruptiveOperation"},
    {kExperimentationService, kExperiment, "Experiment"},
};

// Linear search over the table; an unknown pair yields "?".
const char* NameOf(uint32_t service_id, uint32_t method_id) {
  for (const MethodName& m : kServedMethods) {
    if (m.service_id == service_id && m.method_id == method_id) return m.name;
  }
  return "?";
}

// Methods of the modem's other services on the endpoint, which take raw answers only.
constexpr const char* kOtherMethods[] = {"QueryState", "QueryCustomRawOtaVerInfo",
                                         "TriggerPushEvents"};

// Check is excluded on purpose: its answer is scripted through SetCapability, so SetAnswer and
// SetSilent reject it, while SetRawAnswer accepts it separately.
bool IsServedMethod(std::string_view name) {
  return std::any_of(std::begin(kServedMethods), std::end(kServedMethods),
                     [&](const MethodName& m) { return name == m.name && name != "Check"; });
}

// A view over the text's own bytes, with no copy; the string must stay alive as long as the span
// is used.
pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// The request of a served method as "field=value" words.
std::string Describe(std::string_view method, const std::string& payload) {
  if (method == "EnableModule") {
    vems::modem_stat::EnableRequest r;
    // A payload that does not parse as the request message gives "undecodable" instead of partial
    // fields.
    if (!r.ParseFromString(payload)) return "undecodable";
    std::string text = "name=" + r.name();
    // The optional fields are listed only when present, so an absent field and a field set to zero
    // can be told apart.
    if (r.has_verbose_level()) text += " verbose_level=" + std::to_string(r.verbose_level());
    if (r.has_timer()) text += " timer=" + std::to_string(r.timer());
    return text;
  }
  if (method == "Enable") {
    vems::vipc::UserspaceLogEnableRequest r;
    return r.ParseFromString(payload) ? "name=" + r.name() : "undecodable";
  }
  if (method == "SetType") {
    vems::vipc::UserspaceLogSetTypeRequest r;
    return r.ParseFromString(payload) ? "type=" + std::to_string(r.type()) : "undecodable";
  }
  if (method == "FileConfig") {
    vems::vipc::UserspaceLogFileConfigRequest r;
    return r.ParseFromString(payload)
               ? "file_name=" + r.file_name() + " action=" + std::to_string(r.action())
               : "undecodable";
  }
  if (method == "SetLogLevel") {
    vems::vipc::UserspaceLogSetLogLevelRequest r;
    return r.ParseFromString(payload) ? "new_log_level=" + r.new_log_level() : "undecodable";
  }
  if (method == "ApplyDisruptiveOperation") {
    // {1: command}, a sign-extended varint; the last occurrence wins.
    int64_t command = 0;
    // The payload is walked field by field; an empty payload has no fields and gives "command=0".
    pw::protobuf::Decoder decoder(Bytes(payload));
    for (pw::Status next = decoder.Next(); !next.IsOutOfRange(); next = decoder.Next()) {
      uint64_t value = 0;
      // Any field other than 1, or a field that fails to read as a varint, makes the whole request
      // "undecodable".
      if (!next.ok() || decoder.FieldNumber() != 1 || !decoder.ReadUint64(&value).ok()) {
        return "undecodable";
      }
      // Only the low 32 bits are kept and read as signed: a varint of 0xFFFFFFFFFFFFFFFF gives
      // 0xFFFFFFFF, then -1.
      command = static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    return "command=" + std::to_string(command);
  }
  // An empty Experiment payload is shown as "-" so the log line never ends in a bare "payload=".
  if (method == "Experiment") return "payload=" + (payload.empty() ? "-" : EncodeHex(payload));
  // Check, Report and LogFlushReq have no fields to show, so OnCall logs just the method name.
  return "";
}

// "internal", "external" or "-" (not sent); false for anything else.
bool ParseAccess(std::string_view word, std::optional<int>& access) {
  // "internal" maps to 1 and "external" to 0, the values SendLogInd casts to the file-access enum.
  if (word == "internal" || word == "external") {
    access = word == "internal" ? 1 : 0;
    return true;
  }
  // Both "-" and an unknown word leave access empty; only the return value tells them apart.
  access.reset();
  return word == "-";
}

}  // namespace

// Tries every pw::Status code from 0 to 16 and compares the name with that code's str() text, for
// example "UNAVAILABLE"; a name outside those codes gives nullopt.
std::optional<pw::Status> StatusFromName(std::string_view name) {
  for (int code = 0; code <= 16; ++code) {
    const pw::Status status(static_cast<pw::Status::Code>(code));
    if (name == status.str()) return status;
  }
  return std::nullopt;
}

// Packets of the endpoint go to the daemon.
class RpcPeer::Output : public pw::rpc::ChannelOutput {
 public:
  // send_ refers to the peer's own SendFrame member, which the peer constructs before this Output
  // and which must outlive it.
  explicit Output(const SendFrame& send) : ChannelOutput("modem_sim_rpc"), send_(send) {}
  pw::Status Send(pw::span<const std::byte> buffer) override {
    const std::string_view frame(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // An empty SendFrame or a false return is reported to pw_rpc as Unavailable, so the endpoint
    // treats the packet as not sent.
    return send_ && send_(frame) ? pw::OkStatus() : pw::Status::Unavailable();
  }

 private:
  const SendFrame& send_;
};

// A modem service whose unary methods the peer answers as scripted.
// The method table is a private base so that it is built before pw::rpc::Service, whose
// constructor takes a span of it (base-from-member).
class RpcPeer::ScriptedService : private std::vector<pw::rpc::internal::Method>,
                                 public pw::rpc::Service {
 public:
  // The vector base is built first from the ids, then Service gets a span over it; the vector must
  // never be resized afterwards or that span would point at freed storage.
  ScriptedService(RpcPeer& peer, uint32_t service_id, const std::vector<uint32_t>& method_ids)
      : std::vector<pw::rpc::internal::Method>(Methods(method_ids)),
        pw::rpc::Service(service_id,
                         pw::span<const pw::rpc::internal::Method>(
                             static_cast<const std::vector<pw::rpc::internal::Method>&>(*this))),
        peer_(peer) {}

 private:
  static std::vector<pw::rpc::internal::Method> Methods(const std::vector<uint32_t>& ids) {
    std::vector<pw::rpc::internal::Method> methods;
    // Each id becomes a unary method with the same Invoke handler, which tells the methods apart
    // by name through NameOf.
    for (uint32_t id : ids) methods.emplace_back(id, pw::rpc::MethodType::kUnary, &Invoke);
    return methods;
  }

  static void Invoke(pw::rpc::Service& base, std::shared_ptr<pw::rpc::internal::CallState>&& call,
                     pw::ConstByteSpan request) {
    // The cast holds because Invoke is installed only by Methods, whose table belongs to a
    // ScriptedService.
    auto& self = static_cast<ScriptedService&>(base);
    RpcPeer& peer = self.peer_;
    const std::string_view method = NameOf(self.id(), call->method_id);
    // The responder takes over the call state, so it can be answered now, held in held_, or simply
    // dropped for a silent call.
    auto responder =
        pw::rpc::internal::CallAccess::Make<pw::rpc::RawUnaryResponder>(std::move(call));
    std::string payload(reinterpret_cast<const char*>(request.data()), request.size());
    // The call is recorded before any answer is chosen, so WaitForCalls and received() also see
    // calls that are held or left silent.
    peer.OnCall(method, Describe(method, payload), payload);

    // A raw answer wins over every rule below, Check included; SetCapability, SetAnswer and
    // SetSilent erase it to give their own script effect again.
    if (peer.AnswerRaw(method, responder)) return;
    if (method == "Check") {
      Capability capability;
      pw::Status error;
      {
        // The scripted capability is copied under the lock and the answer is sent outside it.
        std::lock_guard lock(peer.mutex_);
        capability = peer.capability_;
        error = peer.capability_error_;
      }
      switch (capability) {
        case Capability::kSupported:
          // Supported answers with this fixed two-byte payload and OK.
          responder.Finish(Bytes(std::string_view("\x08\x01", 2))).IgnoreError();
          break;
        case Capability::kUnsupported:
          responder.Finish({}).IgnoreError();  // supported = false: an empty message
          break;
        case Capability::kError:
          responder.Finish({}, error).IgnoreError();
          break;
        case Capability::kSilent:
          break;  // the call ends here without an answer
      }
      return;
    }
    // The silent count is consumed only here, after the Check branch, so Check never uses it.
    const std::optional<pw::Status> answer = peer.AnswerFor(method);
    if (!answer) return;  // silent
    if (method == "ApplyDisruptiveOperation") {
      // The verdict is sent as field 1 of the payload, apart from the call status in answer, so
      // the daemon can get an OK call that carries a rejecting verdict.
      uint32_t verdict;
      {
        std::lock_guard lock(peer.mutex_);
        verdict = static_cast<uint32_t>(peer.disruptive_verdict_.code());
      }
      // Eight bytes hold the largest message: one tag byte plus at most five varint bytes for a
      // uint32.
      std::array<std::byte, 8> buffer;
      pw::protobuf::MemoryEncoder message(buffer);
      message.WriteUint32(1, verdict).IgnoreError();
      responder.Finish(pw::ConstByteSpan(message.data(), message.size()), *answer).IgnoreError();
      return;
    }
    if (method == "Experiment") {
      std::string reply;
      {
        std::lock_guard lock(peer.mutex_);
        // With no reply scripted, the request bytes are sent back unchanged.
        reply = peer.experiment_reply_.value_or(payload);
      }
      responder.Finish(Bytes(reply), *answer).IgnoreError();
      return;
    }
    // Every remaining method answers with an empty payload. AfterAnswer runs only after Finish, so
    // the daemon gets Report's or LogFlushReq's reply before the streamed pieces; silent calls
    // returned above and stream nothing.
    responder.Finish({}, *answer).IgnoreError();
    peer.AfterAnswer(method);
  }

  RpcPeer& peer_;
};

// One client-streaming writer per method the peer streams to the daemon; only tasks on the stream
// thread use them, and a writer that is not active is started by Write on first use.
struct RpcPeer::Streams {
  pw::rpc::RawClientWriter report;
  pw::rpc::RawClientWriter logind;
  pw::rpc::RawClientWriter sentlog;
};

// send_ is built before output_, which keeps a reference to it. The query services answer through
// TakeCall with no request bytes. The default report is two pieces: the second's offset 24 equals
// the length of the first piece's 24-character text.
RpcPeer::RpcPeer(SendFrame send, std::function<void(std::string_view)> log)
    : send_(std::move(send)),
      log_(std::move(log)),
      output_(std::make_unique<Output>(send_)),
      channels_{pw::rpc::Channel(kRpcChannelId, output_.get())},
      endpoint_(channels_),
      queries_([this](std::string_view method, pw::rpc::RawUnaryResponder& call) {
        return TakeCall(method, {}, call);
      }),
      report_pieces_{{std::nullopt, std::string("Modem statistics report\n")},
                     {24, std::string("rx_bytes=0 tx_bytes=0\n")}},
      flush_logs_{{"modem", "extended log flushed\n", std::nullopt}},
      streams_(std::make_unique<Streams>()) {
  // Six services are built, each a ScriptedService holding its own method ids.
  services_.push_back(
      std::make_unique<ScriptedService>(*this, kCapabilityService, std::vector<uint32_t>{kCheck}));
  services_.push_back(std::make_unique<ScriptedService>(
      *this, kModemStatService, std::vector<uint32_t>{kEnableModule, kReport}));
  services_.push_back(std::make_unique<ScriptedService>(*this, kExtendedLogService,
                                                        std::vector<uint32_t>{kLogFlushReq}));
  services_.push_back(std::make_unique<ScriptedService>(
      *this, kUserspaceLogService,
      std::vector<uint32_t>{kEnable, kSetType, kFileConfig, kSetLogLevel}));
  services_.push_back(std::make_unique<ScriptedService>(
      *this, kDisruptiveOperationService, std::vector<uint32_t>{kApplyDisruptiveOperation}));
  services_.push_back(std::make_unique<ScriptedService>(*this, kExperimentationService,
                                                        std::vector<uint32_t>{kExperiment}));
  // The services are registered only once all of them are built, and the stream thread starts last
  // because its tasks use streams_ and the endpoint's client.
  for (auto& service : services_) endpoint_.server().RegisterService(*service);
  queries_.RegisterWith(endpoint_.server());
  stream_thread_ = std::thread([this] { StreamLoop(); });
}

RpcPeer::~RpcPeer() {
  // Held calls are moved out under the lock and destroyed after it is released.
  std::vector<std::pair<std::string, pw::rpc::RawUnaryResponder>> held;
  {
    std::lock_guard lock(mutex_);
    calls_.clear();  // each waits for its callback, if one is running
    held.swap(held_);
  }
  held.clear();  // ends the held calls without an answer
  {
    std::lock_guard lock(tasks_mutex_);
    // stopping_ is set under tasks_mutex_ so StreamLoop cannot miss it between its check and its
    // wait.
    stopping_ = true;
  }
  tasks_changed_.notify_all();
  // StreamLoop returns only when the queue is empty, so writes already posted are still sent
  // before the join returns.
  if (stream_thread_.joinable()) stream_thread_.join();
  // The streams end before the endpoint they belong to.
  streams_.reset();
}

// Drops every held call and every call the peer made to the daemon, then resets the streams,
// without changing any script.
void RpcPeer::EndCalls() {
  std::vector<std::pair<std::string, pw::rpc::RawUnaryResponder>> held;
  std::vector<pw::rpc::RawUnaryReceiver> calls;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
    calls.swap(calls_);
  }
  // Outside the lock: ending a call waits for its callback, if one is running.
  held.clear();
  // Dropping the outgoing calls ends them, so their callbacks no longer log.
  calls.clear();
  // The writers are replaced by default, inactive ones on the stream thread, after any writes
  // already queued; the next Write then starts a fresh stream.
  Post([](Streams& streams) { streams = Streams(); });
}

void RpcPeer::HandleFrame(std::string_view frame) {
  // Invoke runs inside this call for any request the packet carries; a packet the endpoint rejects
  // is dropped and its status ignored.
  endpoint_.ProcessPacket(Bytes(frame)).IgnoreError();
}

void RpcPeer::SetCapability(Capability capability, pw::Status error) {
  std::lock_guard lock(mutex_);
  // Removing a raw Check answer lets the scripted capability take effect, since Invoke checks raw
  // answers first.
  raw_answers_.erase("Check");
  capability_ = capability;
  capability_error_ = error;
}

bool RpcPeer::SetAnswer(std::string_view method, pw::Status status) {
  // Only methods of kServedMethods other than Check are accepted; for any other name nothing
  // changes and false is returned.
  if (!IsServedMethod(method)) return false;
  std::lock_guard lock(mutex_);
  raw_answers_.erase(std::string(method));
  answers_[std::string(method)] = status;
  // Setting a status also clears any silent count, so the next call is answered.
  silent_[std::string(method)] = 0;
  return true;
}

bool RpcPeer::SetSilent(std::string_view method, std::optional<uint32_t> calls) {
  if (!IsServedMethod(method)) return false;
  std::lock_guard lock(mutex_);
  raw_answers_.erase(std::string(method));
  // A count of N keeps the next N calls silent. With no count, kSilentAlways is stored, and
  // AnswerFor never decrements a count that is not positive. A count of 0 answers at once.
  silent_[std::string(method)] = calls ? static_cast<int64_t>(*calls) : kSilentAlways;
  return true;
}

bool RpcPeer::SetRawAnswer(std::string_view method, RawAnswer answer) {
  // Besides the served methods and Check, a raw answer may target the query services' methods,
  // which are answered only through TakeCall.
  const bool other = std::find(std::begin(kOtherMethods), std::end(kOtherMethods), method) !=
                     std::end(kOtherMethods);
  if (!IsServedMethod(method) && method != "Check" && !other) return false;
  std::lock_guard lock(mutex_);
  raw_answers_[std::string(method)] = std::move(answer);
  return true;
}

// The answer is copied out so the caller can use it after the lock is released.
std::optional<RpcPeer::RawAnswer> RpcPeer::RawAnswerFor(std::string_view method) const {
  std::lock_guard lock(mutex_);
  auto it = raw_answers_.find(method);
  if (it == raw_answers_.end()) return std::nullopt;
  return it->second;
}

// A holding answer parks the responder in held_ until AnswerHeldCalls, AnswerOldestHeldCall,
// EndCalls or the destructor. Otherwise the raw payload and status are sent, and AfterAnswer still
// runs, so a raw answer to Report still streams its pieces.
bool RpcPeer::AnswerRaw(std::string_view method, pw::rpc::RawUnaryResponder& responder) {
  const std::optional<RawAnswer> raw = RawAnswerFor(method);
  if (!raw) return false;
  if (raw->hold) {
    Hold(method, std::move(responder));
    return true;
  }
  responder.Finish(Bytes(raw->payload), raw->status).IgnoreError();
  AfterAnswer(method);
  return true;
}

bool RpcPeer::TakeCall(std::string_view method, pw::ConstByteSpan request,
                       pw::rpc::RawUnaryResponder& responder) {
  // Calls from the query services are recorded with no field text.
  OnCall(method, "", std::string(reinterpret_cast<const char*>(request.data()), request.size()));
  return AnswerRaw(method, responder);
}

void RpcPeer::Hold(std::string_view method, pw::rpc::RawUnaryResponder responder) {
  std::lock_guard lock(mutex_);
  held_.emplace_back(std::string(method), std::move(responder));
}

void RpcPeer::AnswerHeldCalls(std::string_view method, pw::Status status,
                              std::string_view payload) {
  // Answers the held calls of that method one at a time, oldest first, until none is left.
  while (AnswerOldestHeldCall(method, status, payload)) {
  }
}

bool RpcPeer::AnswerOldestHeldCall(std::string_view method, pw::Status status,
                                   std::string_view payload) {
  pw::rpc::RawUnaryResponder call;
  {
    std::lock_guard lock(mutex_);
    // held_ keeps arrival order, so the first match is the oldest call of that method.
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const auto& held) { return held.first == method; });
    if (it == held_.end()) return false;
    call = std::move(it->second);
    held_.erase(it);
  }
  // The answer is sent outside the lock.
  call.Finish(Bytes(payload), status).IgnoreError();
  return true;
}

void RpcPeer::SetReportPieces(std::vector<ReportPiece> pieces) {
  std::lock_guard lock(mutex_);
  report_pieces_ = std::move(pieces);
}

void RpcPeer::SetFlushLogs(std::vector<LogPiece> logs) {
  std::lock_guard lock(mutex_);
  flush_logs_ = std::move(logs);
}

std::optional<pw::Status> RpcPeer::AnswerFor(std::string_view method) {
  std::lock_guard lock(mutex_);
  // A nonzero silent count keeps this call unanswered; a positive count goes down by one, so
  // "silent 2" skips two calls and the third is answered.
  if (auto it = silent_.find(method); it != silent_.end() && it->second != 0) {
    if (it->second > 0) --it->second;
    return std::nullopt;
  }
  auto it = answers_.find(method);
  // A method with no scripted status is answered OK.
  return it != answers_.end() ? it->second : pw::OkStatus();
}

void RpcPeer::SetRecording(bool recording) {
  std::lock_guard lock(mutex_);
  recording_ = recording;
}

void RpcPeer::OnCall(std::string_view method, std::string fields, std::string payload) {
  // Every call is logged, even when recording is off.
  if (log_) Log("rpc " + std::string(method) + (fields.empty() ? "" : " " + fields));
  {
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    // Only while recording is on are calls kept for received() and WaitForCalls.
    received_.push_back({std::string(method), std::move(fields), std::move(payload)});
  }
  // Waiters are notified after the lock is released.
  changed_.notify_all();
}

void RpcPeer::AfterAnswer(std::string_view method) {
  // The pieces are copied under the lock and sent outside it, because sending queues work for the
  // stream thread.
  if (method == "Report") {
    std::vector<ReportPiece> pieces;
    {
      std::lock_guard lock(mutex_);
      pieces = report_pieces_;
    }
    for (const ReportPiece& piece : pieces) SendReportPiece(piece);
  } else if (method == "LogFlushReq") {
    std::vector<LogPiece> logs;
    {
      std::lock_guard lock(mutex_);
      logs = flush_logs_;
    }
    for (const LogPiece& log : logs) SendLogInd(log);
  }
}

// Tasks run on the stream thread in the order they were posted.
void RpcPeer::Post(std::function<void(Streams&)> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  tasks_changed_.notify_all();
}

void RpcPeer::StreamLoop() {
  for (;;) {
    std::vector<std::function<void(Streams&)>> tasks;
    {
      std::unique_lock lock(tasks_mutex_);
      // Tasks run outside tasks_mutex_, so a task may Post again without deadlock.
      tasks_changed_.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(tasks_mutex_) {
        return stopping_ || !tasks_.empty();
      });
      // The loop exits only when stopping and the queue is empty; pending tasks are drained first.
      if (tasks_.empty()) return;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task(*streams_);
  }
}

void RpcPeer::Write(pw::rpc::RawClientWriter& writer, uint32_t service_id, uint32_t method_id,
                    const std::string& payload, const std::string& what) {
  // A writer that was never started, or was replaced by EndCalls, opens a new client-streaming
  // call on the peer's channel; later writes reuse it.
  if (!writer.active()) {
    writer = pw::rpc::StartRawClientStreamingCall(endpoint_.client(), kRpcChannelId, service_id,
                                                  method_id);
  }
  const bool sent = writer.Write(Bytes(payload)).ok();
  // A failed write is only logged with FAILED; the writer is kept.
  Log("rpc sent " + what + (sent ? "" : " FAILED"));
}

void RpcPeer::SendReportPiece(const ReportPiece& piece) {
  vems::modem_stat::ReportIndication message;
  // Optional fields are set only when given, so an omitted offset or text is absent from the
  // message rather than zero or empty.
  if (piece.offset) message.set_offset(*piece.offset);
  if (piece.report) message.set_report(*piece.report);
  std::string what = "SendReport";
  if (piece.offset) what += " offset=" + std::to_string(*piece.offset);
  // The message is serialized on the caller's thread and the bytes are moved into the task.
  Post([this, payload = message.SerializeAsString(), what](Streams& streams) {
    Write(streams.report, kModemStatService, kSendReport, payload, what);
  });
}

void RpcPeer::SendLogInd(const LogPiece& log) {
  vems::vipc::LogIndication message;
  message.set_subsys(log.subsys);
  message.set_msg(log.msg);
  if (log.file_access) {
    // file_access holds 1 or 0 from ParseAccess and is cast straight to the enum.
    message.set_file_access(static_cast<vems::vipc::SubsystemFileAccess>(*log.file_access));
  }
  Post([this, payload = message.SerializeAsString(),
        what = "LogInd subsys=" + log.subsys](Streams& streams) {
    Write(streams.logind, kExtendedLogService, kLogInd, payload, what);
  });
}

void RpcPeer::SendSentLog(uint32_t level, std::string_view log) {
  vems::vipc::UserspaceLogIndication message;
  message.set_level(level);
  message.set_log(std::string(log));
  Post([this, payload = message.SerializeAsString(),
        what = "SentLog level=" + std::to_string(level)](Streams& streams) {
    Write(streams.sentlog, kUserspaceLogService, kSentLog, payload, what);
  });
}

void RpcPeer::CallDaemon(uint32_t service_id, uint32_t method_id) {
  char name[48];
  // The longest text, "rpc call 0x" plus two eight-digit ids joined by "/0x", is 30 characters,
  // well inside the 48-byte buffer.
  snprintf(name, sizeof(name), "rpc call 0x%x/0x%x", service_id, method_id);
  const std::string what = name;
  // An empty request is sent; the callbacks only log the answer or the failure.
  pw::rpc::RawUnaryReceiver call = pw::rpc::StartRawUnaryCall(
      endpoint_.client(), kRpcChannelId, service_id, method_id, {},
      [this, what](pw::ConstByteSpan, pw::Status status) {
        Log(what + " answered " + status.str());
      },
      [this, what](pw::Status status) { Log(what + " failed " + status.str()); });
  std::lock_guard lock(mutex_);
  // The call stays open only while it is held in calls_; EndCalls and the destructor drop it.
  calls_.push_back(std::move(call));
}

std::vector<RpcPeer::Received> RpcPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<RpcPeer::Received> RpcPeer::received(std::string_view method) const {
  std::vector<Received> out;
  // The whole record is copied under the lock, then filtered without it.
  for (Received& r : received()) {
    if (r.method == method) out.push_back(std::move(r));
  }
  return out;
}

bool RpcPeer::WaitForCalls(std::string_view method, size_t count,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Earlier recorded calls count too: with one Report already recorded and count 2, this returns
  // after one more call. It gives false on timeout.
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(),
                                             [&](auto& r) { return r.method == method; })) >= count;
  });
}

void RpcPeer::Log(std::string_view line) const {
  // Lines are dropped when no log callback was given.
  if (log_) log_(line);
}

bool RpcPeer::RunCommand(std::string_view line, std::string* error) {
  // Matches the line against the Commands table with the "rpc" prefix.
  return RunControlLine(Commands(), *this, "rpc", line, error);
}

std::string RpcPeer::Help() {
  return "Control lines beginning with \"rpc \" script the pw_rpc endpoint on /dev/oem_ipc3\n"
         "(in texts \"\\n\" stands for a line feed):\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "rpc ") +
         "The modem's query services; a line replaces the whole answer:\n" +
         RpcQueryServices::Help() +
         "Values are sent as given: out-of-range enum values, a soc id over 32 bytes, more than\n"
         "five entries, texts over 63 bytes. N: decimal (may be negative) or 0x-hexadecimal;\n"
         "result=-1 sends 0xFFFFFFFF. \"\\s\" in a text stands for a blank.\n";
}

// The table is built once on first use and returned as a span. A handler returns false for bad
// input, and some also set why.
std::span<const ControlLine<RpcPeer>> RpcPeer::Commands() {
  // "<offset|-> <text>" of the report lines.
  static const auto report_piece = [](std::string_view rest, ReportPiece& piece) {
    const std::string_view where = NextWord(rest);
    // "-" leaves the offset unset; anything else must parse as a number.
    if (where != "-") {
      uint32_t offset = 0;
      if (!ParseNumber(where, offset)) return false;
      piece.offset = offset;
    }
    piece.report = Unescape(rest);
    return true;
  };
  // "<subsys> <internal|external|-> <text>" of the log lines.
  static const auto log_piece = [](std::string_view rest, LogPiece& log) {
    log.subsys = std::string(NextWord(rest));
    // subsys, the access word and the text are read in that order; an access word other than
    // internal, external or "-" rejects the line.
    if (!ParseAccess(NextWord(rest), log.file_access)) return false;
    log.msg = Unescape(rest);
    return true;
  };
  // The query services parse their own lines.
  static const auto query = [](RpcPeer& peer, std::string_view name, std::string_view rest,
                               std::string* why) {
    // The query services parse the rest of the line; only a line they accept is logged.
    if (!peer.queries_.RunCommand(name, rest, why)) return false;
    peer.Log("scripted " + std::string(name) + " " + std::string(rest));
    return true;
  };
  static const ControlLine<RpcPeer> kRows[] = {
      {.name = "capability",
       .arguments = "supported|unsupported|silent|error[:STATUS]",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             const std::string_view word = NextWord(rest);
             if (word == "supported") {
               peer.SetCapability(Capability::kSupported);
             } else if (word == "unsupported") {
               peer.SetCapability(Capability::kUnsupported);
             } else if (word == "silent") {
               peer.SetCapability(Capability::kSilent);
             } else if (word.substr(0, 5) == "error") {
               pw::Status status = pw::Status::Unavailable();
               if (word.size() > 5) {
                 const auto named = word[5] == ':' ? StatusFromName(word.substr(6)) : std::nullopt;
                 if (!named || named->ok()) {
                   *why = "bad error status";
                   return false;
                 }
                 status = *named;
               }
               peer.SetCapability(Capability::kError, status);
             } else {
               return false;
             }
             return true;
           },
       .help = "the answer to the daemon's capability check"},
      {.name = "answer",
       .arguments = "<Method> <STATUS|silent [N]>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             const std::string_view method = NextWord(rest);
             const std::string_view answer = NextWord(rest);
             if (answer == "silent") {
               const std::string_view count = NextWord(rest);
               // The count is optional: none means silent for good, and "silent 0" answers at
               // once.
               uint32_t calls = 0;
               if (!count.empty() && !ParseNumber(count, calls)) {
                 *why = "bad call count";
                 return false;
               }
               if (peer.SetSilent(method, count.empty() ? std::nullopt : std::optional(calls))) {
                 return true;
               }
               *why = "unknown method " + std::string(method);
               return false;
             }
             const auto status = StatusFromName(answer);
             // An unknown status word fails without a message.
             if (!status) return false;
             if (peer.SetAnswer(method, *status)) return true;
             *why = "unknown method " + std::string(method);
             return false;
           },
       .help = "(EnableModule, Report, LogFlushReq, Enable, SetType,\n"
               "FileConfig, SetLogLevel, ApplyDisruptiveOperation,\n"
               "Experiment): the call status, or no answer at all (with\n"
               "N: for the next N calls, then the status again)"},
      {.name = "disruptive-verdict",
       .arguments = "<STATUS|code>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view word = NextWord(rest);
             // A number stands for any code, one outside the status list too.
             uint32_t number = 0;
             // A number is tried before a name, so "99" is kept as a code outside the named list.
             const auto status =
                 ParseNumber(word, number)
                     ? std::optional(pw::Status(static_cast<pw::Status::Code>(number)))
                     : StatusFromName(word);
             if (!status) return false;
             std::lock_guard lock(peer.mutex_);
             peer.disruptive_verdict_ = *status;
             return true;
           },
       .help = "the status ApplyDisruptiveOperation's answer\n"
               "carries (OK: accepted; default OK)"},
      {.name = "experiment-reply",
       .arguments = "<hex>|-|echo",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view word = NextWord(rest);
             std::optional<std::string> reply;  // nothing: echo the request
             if (word != "echo") {
               // "-" scripts an empty reply. An empty word or bad hex rejects the line.
               reply = word == "-" ? std::string() : DecodeHex(word);
               if (word.empty() || !reply) return false;
             }
             std::lock_guard lock(peer.mutex_);
             peer.experiment_reply_ = std::move(reply);
             return true;
           },
       .help = "Experiment's answer payload: these bytes, empty, or the\n"
               "request itself (default echo)"},
      {.name = "report-clear",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view, std::string*) {
             peer.SetReportPieces({});
             return true;
           },
       .help = "no more pieces streamed after Report"},
      {.name = "report-add",
       .arguments = "<offset|-> <text>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ReportPiece piece;
             if (!report_piece(rest, piece)) return false;
             std::lock_guard lock(peer.mutex_);
             // The piece is appended under the lock to the pieces already scripted.
             peer.report_pieces_.push_back(std::move(piece));
             return true;
           },
       .help = "a piece streamed after Report"},
      {.name = "flush-clear",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view, std::string*) {
             peer.SetFlushLogs({});
             return true;
           },
       .help = "no more logs streamed after LogFlushReq"},
      {.name = "flush-add",
       .arguments = "<subsys> <internal|external|-> <text>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             LogPiece log;
             if (!log_piece(rest, log)) return false;
             std::lock_guard lock(peer.mutex_);
             peer.flush_logs_.push_back(std::move(log));
             return true;
           },
       .help = "a log streamed after LogFlushReq"},
      {.name = "report",
       .arguments = "<offset|-> <text>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ReportPiece piece;
             if (!report_piece(rest, piece)) return false;
             // Streams at once, without any Report call, still through the stream thread.
             peer.SendReportPiece(piece);
             return true;
           },
       .help = "streams one report piece now"},
      {.name = "logind",
       .arguments = "<subsys> <internal|external|-> <text>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             LogPiece log;
             if (!log_piece(rest, log)) return false;
             // Streams at once, without any LogFlushReq call, still through the stream thread.
             peer.SendLogInd(log);
             return true;
           },
       .help = "streams one extended log now"},
      {.name = "sentlog",
       .arguments = "<level> <text>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             uint32_t level = 0;
             if (!ParseNumber(NextWord(rest), level)) return false;
             peer.SendSentLog(level, Unescape(rest));
             return true;
           },
       .help = "streams one userspace log now"},
      {.name = "call",
       .arguments = "<service id> <method id>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             uint32_t ids[2] = {0, 0};
             for (uint32_t& id : ids) {
               // Both ids are read as hexadecimal.
               if (!ParseNumber(NextWord(rest), id, 16)) return false;
             }
             peer.CallDaemon(ids[0], ids[1]);
             return true;
           },
       .help = "call a method of the daemon (hexadecimal ids)"},
      {.name = "frame",
       .arguments = "<hex>",
       .handler =
           [](RpcPeer& peer, std::string_view, std::string_view rest, std::string*) {
             // A raw packet to the daemon, e.g. an answer the modem sends too late.
             const std::string_view hex = NextWord(rest);
             // An empty word or bad hex rejects the line.
             const std::optional<std::string> frame = hex.empty() ? std::nullopt : DecodeHex(hex);
             if (!frame) return false;
             // The bytes go straight to SendFrame, bypassing the endpoint, so pw_rpc keeps no
             // state for them.
             const bool sent = peer.send_ && peer.send_(*frame);
             peer.Log("rpc sent frame" + std::string(sent ? "" : " FAILED"));
             return true;
           },
       .help = "send one raw pw_rpc packet to the daemon (for\n"
               "example a late answer to a silent call)"},
      {.name = "debug-policy",
       .arguments = "answer|error|silent ...",
       .handler = query,
       .help = "how QueryState is answered (below)"},
      {.name = "versions",
       .arguments = "answer|error|silent ...",
       .handler = query,
       .help = "how QueryCustomRawOtaVerInfo is answered (below)"},
  };
  return kRows;
}

}  // namespace corvane::modem_sim
