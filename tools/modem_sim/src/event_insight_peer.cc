/*
 * Simulates the modem side of the event-insight trace service. It encodes events as tokenized
 * messages (a 32-bit token of the format string followed by argument bytes), writes the token
 * database needed to read them back, and streams batches of events to the daemon's PushEvents on
 * channel 132. It also serves TriggerPushEvents, through which the daemon asks for the buffered
 * events to be flushed. Control lines and the service handler only queue tasks; a single worker
 * thread runs them in order and is the only thread that opens or writes the stream. mutex_ guards
 * the counters, the buffer and the scripted settings that the threads share.
 */
#include "corvane/event_insight_peer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "corvane/control_words.h"
#include "corvane/rpc_peer.h"
#include "corvane_platform/vipc/services/event_insight/proto/event_insight.pb.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_tokenizer/hash.h"

namespace corvane::modem_sim {
namespace {

// The daemon's copies live with its service.
constexpr uint32_t kRpcChannel = 132;
// The static_asserts check that the method ids equal pw_rpc's hash of the method names, so a
// mismatch fails the build.
constexpr uint32_t kEventInsightService = 0xd6717151;
constexpr uint32_t kPushEvents = 0xe742c79d;
static_assert(kPushEvents == pw::rpc::internal::Hash("PushEvents"));
constexpr uint32_t kControlService = 0x9acce8ab;
constexpr uint32_t kTriggerPushEvents = 0x3b1bbde6;
static_assert(kTriggerPushEvents == pw::rpc::internal::Hash("TriggerPushEvents"));

// Events per PushEvents batch when a burst line gives no batch size.
constexpr size_t kDefaultBurstBatch = 100;
// The date_removed value for entries still present.
constexpr uint32_t kNeverRemoved = 0xFFFFFFFFu;

// U+25A0 starts a key, U+2666 separates it from its value.
#define KEY "\xE2\x96\xA0"
#define SEP "\xE2\x99\xA6"

// Writes little-endian: 0x01020304 appends the bytes 04 03 02 01.
void AppendLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Base-128 varint, low 7 bits first, with the high bit marking that more bytes follow; 300 gives
// 0xAC 0x02.
void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Zig-zag maps signed to unsigned so that small negative values stay short: 0→0, -1→1, 1→2, -2→3.
uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

std::vector<std::string> Words(std::string_view rest) {
  std::vector<std::string> words;
  for (std::string_view w = NextWord(rest); !w.empty(); w = NextWord(rest)) words.emplace_back(w);
  return words;
}

// Linear search by short name; returns nullptr for an unknown name.
const TraceFormat* FindFormat(std::string_view name) {
  for (const TraceFormat& f : TraceFormats()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

}  // namespace

// Built once, on first use. This order is the order of the database entries and of the "event
// list" output.
const std::vector<TraceFormat>& TraceFormats() {
  static const std::vector<TraceFormat> formats = {
      {"attach", KEY "domain" SEP "LTE" KEY "fmt" SEP "attach done on cell %d, rsrp %d dBm",
       kNeverRemoved},
      {"beam", KEY "mod" SEP "NR" KEY "format" SEP "beam switch to %u", kNeverRemoved},
      {"rrc", KEY "domain" SEP "RRC" KEY "fmt" SEP "state %s -> %s", kNeverRemoved},
      {"temp", KEY "domain" SEP "PHY" KEY "fmt" SEP "temperature %f C", kNeverRemoved},
      {"count", KEY "domain" SEP "SIM" KEY "fmt" SEP "burst event %u", kNeverRemoved},
      {"plain", "modem says %s", kNeverRemoved},
      {"value", "Value %d, name %s", kNeverRemoved},
      // Removed from the firmware on 2019-12-31; old modems may still send it.
      {"old", KEY "domain" SEP "OLD" KEY "fmt" SEP "retired message %d", 0x07E30C1Fu},
  };
  return formats;
}

uint32_t TraceToken(std::string_view format) { return pw::tokenizer::Hash(format); }

// Layout: an 8-byte header, the entry count and a zero word, then each entry's token and removal
// value as little-endian 32-bit words, then every format string with its NUL, in the same order.
// With the 8 formats, that is 16 header bytes and 64 entry bytes before the strings.
std::string TokenDatabaseBytes() {
  const auto& formats = TraceFormats();
  std::string out("TOKENS\0\0", 8);
  AppendLe32(out, static_cast<uint32_t>(formats.size()));
  AppendLe32(out, 0);
  for (const TraceFormat& f : formats) {
    AppendLe32(out, TraceToken(f.format));
    AppendLe32(out, f.date_removed);
  }
  // strlen + 1 keeps each string's terminator.
  for (const TraceFormat& f : formats) out.append(f.format, std::strlen(f.format) + 1);
  return out;
}

// Errors from creating the parent directories are ignored; the write then fails instead. The
// stream state after close covers failures to open, write or close.
bool WriteTokenDatabase(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = TokenDatabaseBytes();
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    if (error) *error = "cannot write the token database " + path;
    return false;
  }
  return true;
}

// Walks the printf conversions of `format` in order, taking one argument each. Integer conversions
// (d i u x X o c p) become zig-zag varints, floating conversions the 4 little-endian bytes of a
// float, and %s a length byte followed by the text; %% takes no argument. *out is written only on
// success.
bool EncodeTraceMessage(std::string_view format, const std::vector<std::string>& args,
                        std::string* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string message;
  AppendLe32(message, TraceToken(format));
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // ++i steps past the '%'; a second '%' makes a literal percent sign with no argument.
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0123456789.", format[i]) != nullptr) ++i;
    bool wide = false;
    // Only j or ll makes the argument 64-bit; h, l, L, z and t leave it 32-bit.
    while (i < format.size() && std::strchr("hlLjzt", format[i]) != nullptr) {
      if (format[i] == 'j' || (format[i] == 'l' && i + 1 < format.size() && format[i + 1] == 'l')) {
        wide = true;
      }
      ++i;
    }
    if (i >= format.size()) return fail("format ends inside a conversion");
    const char conversion = format[i];
    if (next_arg >= args.size()) return fail("missing argument for %" + std::string(1, conversion));
    const std::string& arg = args[next_arg++];
    if (std::strchr("diuxXocp", conversion) != nullptr) {
      int64_t value = 0;
      // %c takes a single character as its code ("A" gives 65) or else a number.
      if (conversion == 'c' && arg.size() == 1) {
        value = static_cast<unsigned char>(arg[0]);
      } else if (!ParseInteger(arg, value)) {
        return fail("not a number: " + arg);
      }
      // 32-bit arguments travel as their signed reinterpretation.
      AppendVarint(message, ZigZag(wide ? value : static_cast<int32_t>(value)));
    } else if (std::strchr("fFeEgGaA", conversion) != nullptr) {
      // Parsed as a float even for %f, because the message carries 32-bit floats; "1.5" gives the
      // bits 0x3FC00000, sent as 00 00 C0 3F.
      float value = 0;
      auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
      if (ec != std::errc() || end != arg.data() + arg.size()) return fail("not a number: " + arg);
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof(bits));
      AppendLe32(message, bits);
    } else if (conversion == 's') {
      const std::string text = Unescape(arg);
      // A text longer than 127 bytes is cut to 127, and the length byte's top bit marks the cut: a
      // 200-byte text gives 0xFF and then 127 bytes.
      const size_t size = std::min<size_t>(text.size(), 0x7F);
      message.push_back(static_cast<char>(size | (size < text.size() ? 0x80 : 0)));
      message.append(text, 0, size);
    } else {
      return fail("unsupported conversion %" + std::string(1, conversion));
    }
  }
  if (next_arg != args.size()) return fail("too many arguments");
  *out = std::move(message);
  return true;
}

// The modem's TriggerPushEvents.
// The method table is a private base so that it is built before pw::rpc::Service, whose
// constructor takes a span of it (base-from-member).
class EventInsightPeer::ControlService : private std::vector<pw::rpc::internal::Method>,
                                         public pw::rpc::Service {
 public:
  // The table holds one unary method, TriggerPushEvents. The vector base is constructed first, so
  // the span handed to Service points at live storage.
  explicit ControlService(EventInsightPeer& peer)
      : std::vector<pw::rpc::internal::Method>{pw::rpc::internal::Method(
            kTriggerPushEvents, pw::rpc::MethodType::kUnary, &Invoke)},
        pw::rpc::Service(kControlService,
                         pw::span<const pw::rpc::internal::Method>(
                             static_cast<const std::vector<pw::rpc::internal::Method>&>(*this))),
        peer_(peer) {}

 private:
  // pw_rpc's entry point for each TriggerPushEvents call. A scripted raw answer in RpcPeer takes
  // precedence, and a call it takes is not counted in flush_calls_; otherwise the FlushAnswer set
  // by the "flush" line decides.
  static void Invoke(pw::rpc::Service& base, std::shared_ptr<pw::rpc::internal::CallState>&& call,
                     pw::ConstByteSpan request) {
    EventInsightPeer& peer = static_cast<ControlService&>(base).peer_;
    auto responder =
        pw::rpc::internal::CallAccess::Make<pw::rpc::RawUnaryResponder>(std::move(call));
    if (peer.scripted_ != nullptr &&
        peer.scripted_->TakeCall("TriggerPushEvents", request, responder)) {
      return;
    }
    FlushAnswer answer;
    pw::Status error;
    {
      // Read under the lock and used outside it, so a concurrent SetFlushAnswer affects only later
      // calls.
      std::lock_guard lock(peer.mutex_);
      ++peer.flush_calls_;
      answer = peer.flush_answer_;
      error = peer.flush_error_;
    }
    switch (answer) {
      case FlushAnswer::kSilent:
        peer.Log("rpc TriggerPushEvents (not answered)");
        // Finish is never called, so this code sends the daemon no response.
        return;  // the call ends here without an answer
      case FlushAnswer::kError:
        peer.Log("rpc TriggerPushEvents answered " + std::string(error.str()));
        responder.Finish({}, error).IgnoreError();
        return;
      case FlushAnswer::kAnswer:
        peer.Log("rpc TriggerPushEvents answered OK");
        // The answer goes out first, and only then are the flushed events queued for the worker.
        responder.Finish({}).IgnoreError();
        peer.OnTrigger();
        return;
    }
  }

  EventInsightPeer& peer_;
};

EventInsightPeer::EventInsightPeer(pw::rpc::ClientServer& endpoint,
                                   std::function<void(std::string_view)> log, RpcPeer* scripted)
    : endpoint_(endpoint),
      log_(std::move(log)),
      scripted_(scripted),
      control_(std::make_unique<ControlService>(*this)),
      worker_([this] { WorkLoop(); }) {
  // Registered after the worker thread is started in the initializer list, so a TriggerPushEvents
  // call never arrives before there is a worker to run its push.
  endpoint_.server().RegisterService(*control_);
}

EventInsightPeer::~EventInsightPeer() {
  // Unregistering first stops new TriggerPushEvents calls. The worker quits only once the task
  // queue is empty, so tasks already posted still run before the join returns.
  endpoint_.server().UnregisterService(*control_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
  writer_ = pw::rpc::RawClientWriter();  // the stream ends before the endpoint does
}

// Milliseconds since start_, on the steady clock.
int64_t EventInsightPeer::ModemNowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Returns at once; the batch is written later by the worker.
void EventInsightPeer::Push(std::vector<TraceEvent> events) {
  // The batch is stamped when it is asked for, so later control lines do not change it.
  int64_t request_ms;
  {
    std::lock_guard lock(mutex_);
    // A fixed time set by SetRequestTime overrides the modem clock.
    request_ms = request_time_ms_ ? *request_time_ms_ : ModemNowMs();
  }
  Post([this, events = std::move(events), request_ms] { Write(events, request_ms); });
}

// Kept until a TriggerPushEvents answered OK pushes the whole buffer.
void EventInsightPeer::Buffer(TraceEvent event) {
  std::lock_guard lock(mutex_);
  buffered_.push_back(std::move(event));
}

void EventInsightPeer::SetFlushAnswer(FlushAnswer answer, pw::Status error) {
  std::lock_guard lock(mutex_);
  flush_answer_ = answer;
  flush_error_ = error;
}

void EventInsightPeer::SetRequestTime(std::optional<int64_t> ms) {
  std::lock_guard lock(mutex_);
  request_time_ms_ = ms;
}

int EventInsightPeer::batches_sent() const {
  std::lock_guard lock(mutex_);
  return batches_sent_;
}

int EventInsightPeer::flush_calls() const {
  std::lock_guard lock(mutex_);
  return flush_calls_;
}

// True once every posted task has finished, false on timeout.
bool EventInsightPeer::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return pending_ == 0; });
}

void EventInsightPeer::OnTrigger() {
  std::vector<TraceEvent> events;
  {
    std::lock_guard lock(mutex_);
    // swap takes the whole buffer and leaves it empty for later "add" lines.
    events.swap(buffered_);
  }
  // The modem answers a flush with what it holds, even when that is nothing.
  Push(std::move(events));
}

void EventInsightPeer::EndCalls() {
  // Runs on the worker like any write, so tasks queued earlier still use the old stream; the next
  // Write opens a new one.
  Post([this] {
    worker_thread_.AssertHeld();
    writer_ = pw::rpc::RawClientWriter();
  });
}

void EventInsightPeer::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // pending_ rises here and falls only after the task has run, so WaitIdle waits for both queued
    // and running tasks.
    ++pending_;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void EventInsightPeer::WorkLoop() {
  // The scope marks this thread as the worker, so the AssertHeld checks in the tasks pass only
  // here.
  const corvane::ThreadOwner::Scope worker_thread(worker_thread_);
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(
          lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_ || !tasks_.empty(); });
      // A stop request ends the loop only once no task is left.
      if (tasks_.empty()) return;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
      // Runs without mutex_, since tasks such as Write take it themselves.
      task();
      {
        std::lock_guard lock(mutex_);
        --pending_;
      }
      // Notifies after each task, so WaitIdle can wake.
      changed_.notify_all();
    }
  }
}

void EventInsightPeer::Write(const std::vector<TraceEvent>& events, int64_t request_ms) {
  worker_thread_.AssertHeld();
  vems::event_insight_rpc_proto::PushEventsRequest request;
  request.set_request_timestamp_in_ms(request_ms);
  {
    std::lock_guard lock(mutex_);
    // Sequence numbers continue across batches: batches of 3 and then 2 events start at n and n+3.
    // The counter advances even when the write fails, and an empty batch adds nothing.
    request.set_first_event_sequence_no(sequence_no_);
    sequence_no_ += static_cast<int64_t>(events.size());
  }
  request.set_is_ap_awake_while_sending(true);
  for (const TraceEvent& event : events) {
    auto* entry = request.add_events();
    entry->set_encoded_message(event.encoded_message);
    // An event carries a delta, an absolute timestamp, or no time at all.
    if (event.time_ms && event.relative) entry->set_time_in_ms_since_last_entry(*event.time_ms);
    if (event.time_ms && !event.relative) entry->set_timestamp_in_ms(*event.time_ms);
  }
  // Opened lazily: on the first write, after EndCalls, or whenever the stream is no longer active.
  if (!writer_.active()) {
    writer_ = pw::rpc::StartRawClientStreamingCall(endpoint_.client(), kRpcChannel,
                                                   kEventInsightService, kPushEvents);
  }
  const std::string payload = request.SerializeAsString();
  // A batch counts as sent only when Write returns OK; a failure is still logged, marked FAILED.
  const bool sent = writer_.Write(pw::as_bytes(pw::span(payload.data(), payload.size()))).ok();
  {
    std::lock_guard lock(mutex_);
    if (sent) ++batches_sent_;
  }
  Log("rpc sent PushEvents events=" + std::to_string(events.size()) + " request_time=" +
      std::to_string(request.request_timestamp_in_ms()) + (sent ? "" : " FAILED"));
}

void EventInsightPeer::Log(std::string_view line) const {
  if (log_) log_(line);
}

// "<when> <name> [args...]" into an event.
bool EventInsightPeer::ParseEvent(std::string_view text, TraceEvent& event,
                                  std::string* why) const {
  const std::string_view when = NextWord(text);
  int64_t value = 0;
  // "none" leaves the event without a time, "now" uses the modem clock, t= gives an absolute time
  // and dt= a delta; ParseInteger also accepts negative values.
  if (when == "none") {
    event.time_ms.reset();
  } else if (when == "now") {
    event.time_ms = ModemNowMs();
  } else if (when.starts_with("t=") && ParseInteger(when.substr(2), value)) {
    event.time_ms = value;
  } else if (when.starts_with("dt=") && ParseInteger(when.substr(3), value)) {
    event.time_ms = value;
    event.relative = true;
  } else {
    *why = "bad time (t=<ms>, dt=<ms>, now or none)";
    return false;
  }
  const std::string_view name = NextWord(text);
  std::vector<std::string> args = Words(text);
  if (const TraceFormat* format = FindFormat(name)) {
    return EncodeTraceMessage(format->format, args, &event.encoded_message, why);
  }
  // A raw token the database may not know, with its argument bytes in hexadecimal.
  if (name.starts_with("0x") && ParseInteger(name, value) && value >= 0 && value <= 0xFFFFFFFF) {
    event.encoded_message.clear();
    AppendLe32(event.encoded_message, static_cast<uint32_t>(value));
    for (const std::string& byte : args) {
      int64_t b = 0;
      if (!ParseInteger("0x" + byte, b) || b > 0xFF) {
        *why = "bad argument byte";
        return false;
      }
      event.encoded_message.push_back(static_cast<char>(b));
    }
    return true;
  }
  *why = "unknown format name";
  return false;
}

bool EventInsightPeer::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "event", line, error);
}

std::string EventInsightPeer::Help() {
  return "Tokenized trace events. At start the simulator writes its token database (its format\n"
         "strings, tokens by the 65599 hash) to\n"
         "$CORVANE_ROOT/mnt/vendor/modem_img/images/default/pw_token_db, unless --no-token-db.\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "event ") +
         "  <when>: t=<ms> (modem time), now, dt=<ms> (since the last entry) or none.\n"
         "  <name>: attach <cell> <rsrp>, beam <n>, rrc <from> <to>, temp <float>, count <n>,\n"
         "          plain <text>, value <n> <text>, old <n> (a removed entry), or 0x<token> "
         "followed\n"
         "          by argument bytes in hexadecimal. In texts \"\\s\" stands for a space.\n";
}

std::span<const ControlLine<EventInsightPeer>> EventInsightPeer::Commands() {
  // Built once. Each handler gets the peer and the words after the row's name.
  static const ControlLine<EventInsightPeer> kRows[] = {
      {.name = "list",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view, std::string*) {
             for (const TraceFormat& f : TraceFormats()) {
               char token[16];
               // Each token is logged in both hexadecimal and decimal.
               snprintf(token, sizeof(token), "0x%08x", TraceToken(f.format));
               peer.Log(std::string("event ") + f.name + " token " + token + " (" +
                        std::to_string(TraceToken(f.format)) + "): " + f.format);
             }
             return true;
           },
       .help = "the format names, tokens and strings"},
      {.name = "push",
       .arguments = "<when> <name> [args...]",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             TraceEvent event;
             if (!peer.ParseEvent(rest, event, why)) return false;
             peer.Push({std::move(event)});
             return true;
           },
       .help = "push one event now, in a batch of its own"},
      {.name = "add",
       .arguments = "<when> <name> [args...]",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             TraceEvent event;
             if (!peer.ParseEvent(rest, event, why)) return false;
             peer.Buffer(std::move(event));
             return true;
           },
       .help = "keep an event until the daemon asks for a flush"},
      {.name = "burst",
       .arguments = "<N> [per-batch]",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             int64_t count = 0;
             int64_t per_batch = kDefaultBurstBatch;
             // The count may run from 0 to ten million; the batch size defaults to 100 and must be
             // at least 1.
             if (!ParseInteger(NextWord(rest), count) || count < 0 || count > 10000000) {
               *why = "bad count";
               return false;
             }
             const std::string_view batch_word = NextWord(rest);
             if (!batch_word.empty() && (!ParseInteger(batch_word, per_batch) || per_batch < 1)) {
               *why = "bad batch size";
               return false;
             }
             const TraceFormat* format = FindFormat("count");
             std::vector<TraceEvent> batch;
             for (int64_t i = 0; i < count; ++i) {
               // Each event is stamped with the modem clock when it is built and numbered by its
               // index, so "burst 250" sends batches of 100, 100 and 50 carrying the values 0 to
               // 249.
               TraceEvent event{"", peer.ModemNowMs(), false};
               // The result is not checked: "count" has one %u and always gets one decimal
               // integer.
               EncodeTraceMessage(format->format, {std::to_string(i)}, &event.encoded_message,
                                  nullptr);
               batch.push_back(std::move(event));
               if (static_cast<int64_t>(batch.size()) == per_batch || i + 1 == count) {
                 peer.Push(std::move(batch));
                 batch.clear();
               }
             }
             peer.Log("burst of " + std::to_string(count) + " events queued");
             return true;
           },
       .help = "push N \"count\" events now, 100 per batch"},
      {.name = "flush",
       .arguments = "answer|silent|<STATUS>",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view word = NextWord(rest);
             if (word == "answer") {
               peer.SetFlushAnswer(FlushAnswer::kAnswer);
               return true;
             }
             if (word == "silent") {
               peer.SetFlushAnswer(FlushAnswer::kSilent);
               return true;
             }
             // Codes 1 to 16 are the non-OK statuses, matched by name (such as NOT_FOUND); OK
             // itself is not accepted.
             for (int code = 1; code <= 16; ++code) {
               const pw::Status status(static_cast<pw::Status::Code>(code));
               if (word == status.str()) {
                 peer.SetFlushAnswer(FlushAnswer::kError, status);
                 return true;
               }
             }
             return false;
           },
       .help = "how TriggerPushEvents is answered (answer: then\n"
               "push the kept events)"},
      {.name = "request-time",
       .arguments = "<ms>|clock",
       .handler =
           [](EventInsightPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view word = NextWord(rest);
             int64_t value = 0;
             // "clock" goes back to stamping batches with the modem clock.
             if (word == "clock") {
               peer.SetRequestTime(std::nullopt);
             } else if (ParseInteger(word, value)) {
               peer.SetRequestTime(value);
             } else {
               return false;
             }
             return true;
           },
       .help = "the batches' send time (default: the modem clock,\n"
               "ms since the simulator started)"},
  };
  return kRows;
}

}  // namespace corvane::modem_sim
