/*
 * Simulates the legacy peer on the far side of the daemon's link. Each frame the daemon sends goes
 * through HandleFrame, which parses it, logs it, records it for received() and WaitFor, and
 * answers requests as scripted through answers_. All frames go out through Post into outgoing_ (or
 * held_ while hold is on for answers); a background thread in SendLoop sends them in order of due
 * time, then post order. Control lines, dispatched by RunCommand over the Commands() table, script
 * answers and post the modem's own requests and indications. All shared queues, scripts and
 * records are guarded by mutex_, and changed_ wakes both the sender and WaitFor.
 */
#include "corvane/legacy_peer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "corvane/control_words.h"
#include "legacy_handler/proto/ossel_message.pb.h"

namespace corvane::modem_sim {
namespace {

using ossel_message::OsselMessage;

// Bytes shown in one log line: printable ASCII as it is, the rest as "\xNN".
std::string Printable(std::string_view bytes) {
  // Backslash is escaped too, so a literal "\x41" in the data cannot be mistaken for an escaped
  // byte in the log.
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      // A line feed, for example, becomes "\x" followed by the hex that EncodeHex gives for that
      // one byte.
      out += "\\x" + EncodeHex(std::string_view(&c, 1));
    }
  }
  return out;
}

// FNV-1a, 32 bits: a short fingerprint of a file the modem read.
uint32_t Fingerprint(std::string_view bytes) {
  // The 32-bit FNV offset basis; an empty input returns it unchanged, 0x811c9dc5.
  uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    // XOR before multiply is what makes this FNV-1a rather than FNV-1; the multiply wraps modulo
    // 2^32 as uint32_t arithmetic.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The name and fields of what the daemon sent.
std::pair<std::string, std::string> Describe(const OsselMessage& m) {
  std::string name;
  std::string fields;
  // Joins fields with single spaces, so the result never starts or ends with a space and is empty
  // when nothing was added.
  auto add = [&fields](const std::string& field) {
    if (!fields.empty()) fields += ' ';
    fields += field;
  };
  if (m.has_token()) add("token=" + std::to_string(m.token()));
  // The result is shown only on responses, since requests and indications carry none worth
  // logging.
  if (m.type() == ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE && m.has_result()) {
    add("result=" + std::to_string(m.result()));
  }
  // Each branch sets the name used as the key for scripted answers and WaitFor, so renaming one
  // changes which "answer" lines match.
  switch (m.payload_case()) {
    case OsselMessage::kModemStatMessage: {
      const auto& stat = m.modem_stat_message();
      if (stat.has_modem_stat_enable_request()) {
        const auto& r = stat.modem_stat_enable_request();
        name = "ModemStatEnable";
        add("module=" + r.module_name());
        if (r.has_verbose_level()) add("v=" + std::to_string(r.verbose_level()));
        if (r.has_timer()) add("t=" + std::to_string(r.timer()));
      } else if (stat.has_modem_stat_report_request()) {
        name = "ModemStatReport";
      } else {
        name = "ModemStat";
      }
      break;
    }
    case OsselMessage::kExtendedLogMessage:
      name =
          m.extended_log_message().has_extended_log_request() ? "ExtendedLog" : "ExtendedLogOther";
      break;
    case OsselMessage::kUserspaceLogMessage: {
      const auto& log = m.userspace_log_message();
      name = log.has_userspace_log_enable_request() ? "UserspaceLogEnable" : "UserspaceLogOther";
      // The enable request is read even when another message is set; protobuf then returns a
      // default instance whose has_file_name() is false, so nothing is added.
      if (log.userspace_log_enable_request().has_file_name()) {
        add("name=" + log.userspace_log_enable_request().file_name());
      }
      break;
    }
    case OsselMessage::kModemTestMessage: {
      // The tput request is read without a has_ check; if absent, its default instance logs all
      // zeros.
      const auto& t = m.modem_test_message().modem_test_tput_request();
      name = "ModemTestTput";
      add("downlink=" + std::to_string(t.downlink()) + " end=" + std::to_string(t.end()) +
          " params=" + std::to_string(t.param1()) + "," + std::to_string(t.param2()) + "," +
          std::to_string(t.param3()));
      break;
    }
    case OsselMessage::kPropertyMessage: {
      const auto& p = m.property_message();
      if (p.has_property_read_response()) {
        name = "PropertyReadResponse";
        add("value=" + p.property_read_response().value());
      } else {
        name = p.has_property_write_response() ? "PropertyWriteResponse" : "Property";
      }
      break;
    }
    case OsselMessage::kFileMessage: {
      const auto& file = m.file_message();
      if (file.has_file_write_response()) {
        name = "FileWriteResponse";
        add("file_result=" + std::to_string(file.file_write_response().result()));
      } else if (file.has_file_read_response()) {
        name = "FileReadResponse";
        add("file_result=" + std::to_string(file.file_read_response().result()));
        // The read data goes through Printable so binary file contents stay on one log line.
        add("data=" + Printable(file.file_read_response().data()));
      } else if (file.has_file_append_response()) {
        name = "FileAppendResponse";
      } else {
        name = "File";
        // The field shows the numeric oneof case, so an unexpected operation is still identifiable
        // in the log.
        add("operation=" + std::to_string(file.file_operation_case()));
      }
      break;
    }
    case OsselMessage::kUecapFileMessage: {
      const auto& uecap = m.uecap_file_message();
      if (uecap.has_uecap_file_read_response()) {
        const auto& r = uecap.uecap_file_read_response();
        name = "UecapReadResponse";
        // Only the block size is logged, not its bytes; the bytes are reassembled by
        // TakeUecapBlock.
        add("uecap_result=" + std::to_string(r.result()) + " offset=" + std::to_string(r.offset()) +
            " size=" + std::to_string(r.data().size()) + " last=" + std::to_string(r.last_block()));
      } else {
        name = "UecapFile";
        add("operation=" + std::to_string(uecap.uecap_file_operation_case()));
      }
      break;
    }
    case OsselMessage::kModemTemperatureMessage:
      name = m.modem_temperature_message().has_modem_temperature_set_response()
                 ? "TemperatureResponse"
                 : "Temperature";
      break;
    default:
      // Unknown payloads are named by their oneof case number, e.g. "Payload42", so they can still
      // be waited for.
      name = "Payload" + std::to_string(m.payload_case());
      break;
  }
  return {name, fields};
}

// Maps the message type to the word used in logs and in Received.kind; HandleFrame compares
// against "request" to decide whether to answer.
std::string KindName(int type) {
  switch (type) {
    case ossel_message::OSSEL_MESSAGE_TYPE_REQUEST:
      return "request";
    case ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE:
      return "response";
    case ossel_message::OSSEL_MESSAGE_TYPE_INDICATION:
      return "indication";
    default:
      // An unknown type gives e.g. "type7", which is not "request", so such frames are never
      // answered.
      return "type" + std::to_string(type);
  }
}

}  // namespace

// The sender thread starts here and immediately runs SendLoop.
LegacyPeer::LegacyPeer(SendFrame send, std::function<void(std::string_view)> log)
    : send_(std::move(send)), log_(std::move(log)), sender_([this] { SendLoop(); }) {}

LegacyPeer::~LegacyPeer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so SendLoop sees it when it wakes; frames still queued at this point are
    // not sent because SendLoop returns before looking at the queue.
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined before the members go away, so SendLoop never touches a destroyed queue or callback.
  sender_.join();
}

void LegacyPeer::Log(std::string_view line) const {
  if (log_) log_(line);
}

void LegacyPeer::HandleFrame(std::string_view frame) {
  OsselMessage message;
  // ParseFromArray takes an int size; the cast is needed for its signature.
  if (!message.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) {
    Log("legacy got a frame that does not parse (" + std::to_string(frame.size()) + " bytes)");
    std::lock_guard lock(mutex_);
    // A frame that fails to parse is still recorded, as kind "bad" with empty name and fields, so
    // tests can see it arrived.
    received_.push_back({"bad", "", ""});
    changed_.notify_all();
    return;
  }
  // Describe runs before taking the lock; only the push onto received_ needs it.
  auto [name, fields] = Describe(message);
  const std::string kind = KindName(message.type());
  // Requests read "legacy got <Name> <fields>", the rest "legacy got <kind> <Name> <fields>".
  std::string line = "legacy got ";
  // Example: a request logs "legacy got ModemStatEnable token=3 module=x", a response "legacy got
  // response FileWriteResponse ...".
  if (kind != "request") line += kind + " ";
  line += name;
  if (!fields.empty()) line += " " + fields;
  Log(line);
  {
    std::lock_guard lock(mutex_);
    received_.push_back({kind, name, fields});
    // Wakes any WaitFor caller so it can recount received_.
    changed_.notify_all();
  }
  // UECAP read responses are collected before the kind check, since they arrive as responses and
  // never reach the answering code below.
  if (message.payload_case() == OsselMessage::kUecapFileMessage &&
      message.uecap_file_message().has_uecap_file_read_response()) {
    TakeUecapBlock(message);
  }
  // Only requests from the daemon get an answer; responses and indications stop here.
  if (kind != "request") return;
  // The observer runs outside mutex_, so it may call back into methods that lock it.
  if (observer_) observer_({kind, name, fields});

  // Looked up by the name Describe gave, e.g. "ExtendedLog", falling back to the "*" entry.
  const Answer answer = AnswerFor(name);
  const std::string what = name + " token=" + std::to_string(message.token());
  // A silent answer sends nothing, which lets the daemon's timeout handling be exercised.
  if (answer.kind == Answer::Kind::kSilent) {
    Log("legacy left " + what + " unanswered");
    return;
  }
  OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  // The response echoes the request's message_id so the daemon can pair it by payload kind.
  response.set_message_id(message.message_id());
  // A wrong-token answer replaces the request's token with the scripted one, e.g. "token:99"
  // answers token 5 with token 99.
  const uint32_t token = answer.kind == Answer::Kind::kWrongToken ? answer.token : message.token();
  // The token field is left unset when the request had none, unless a wrong token is scripted, in
  // which case it is always set.
  if (message.has_token() || answer.kind == Answer::Kind::kWrongToken) response.set_token(token);
  response.set_result(static_cast<ossel_message::OsselResult>(answer.result));
  // The "answer to " prefix is what Post checks to decide whether hold applies to this frame.
  Post(response.SerializeAsString(),
       "answer to " + what + " with token=" + std::to_string(token) +
           " result=" + std::to_string(answer.result),
       answer.kind == Answer::Kind::kLate ? answer.delay : std::chrono::milliseconds(0));
}

// Resolution order is exact request name, then "*", then a default-constructed Answer.
LegacyPeer::Answer LegacyPeer::AnswerFor(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (auto it = answers_.find(name); it != answers_.end()) return it->second;
  if (auto it = answers_.find("*"); it != answers_.end()) return it->second;
  return Answer{};
}

void LegacyPeer::SetAnswer(std::string_view request, Answer answer) {
  std::lock_guard lock(mutex_);
  // A later line for the same request replaces the earlier one; entries stay until Reset.
  answers_[std::string(request)] = answer;
}

// Hold affects only frames posted afterwards; frames already in outgoing_ still go out.
void LegacyPeer::SetHold(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void LegacyPeer::Release(bool reverse) {
  {
    std::lock_guard lock(mutex_);
    // Reversal happens before the fresh sequence numbers are assigned, so it decides the send
    // order.
    if (reverse) std::reverse(held_.begin(), held_.end());
    const auto now = std::chrono::steady_clock::now();
    // All released frames share one due time, so SendLoop orders them by the new sequences; e.g.
    // held A, B, C released in reverse get sequences n, n+1, n+2 for C, B, A, sent in that order.
    for (Outgoing& out : held_) {
      out.due = now;
      // Fresh sequences put released answers after anything already queued with the same due time.
      out.sequence = sequence_++;
      outgoing_.push_back(std::move(out));
    }
    // The moved-from entries are dropped; held_ is empty afterwards.
    held_.clear();
  }
  // Notified after the lock is released so the sender can take it at once.
  changed_.notify_all();
}

void LegacyPeer::Reset() {
  {
    std::lock_guard lock(mutex_);
    // Clearing answers_ also drops the "*" entry, so every request gets the default answer again.
    answers_.clear();
    hold_ = false;
  }
  // Held answers are flushed in their original order; Release takes the lock itself, so it is
  // called after this block.
  Release(false);
}

// Returns a copy taken under the lock, so callers can iterate without holding mutex_.
std::vector<LegacyPeer::Received> LegacyPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Returns true once at least count frames with this name were received, false if the timeout
// passes first; a count of 0 is met at once.
bool LegacyPeer::WaitFor(std::string_view name, size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate rechecks after every wakeup, spurious or not, and returns the
  // predicate's value at the end.
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(),
                                             [&](const Received& r) { return r.name == name; })) >=
           count;
  });
}

// Post-increments, so each request gets a distinct token until the counter wraps.
uint32_t LegacyPeer::NextToken() {
  std::lock_guard lock(mutex_);
  return next_token_++;
}

// Frames are sent no earlier than delay from now; equal due times go out in call order by
// sequence.
void LegacyPeer::Post(std::string frame, std::string what, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    Outgoing out{std::chrono::steady_clock::now() + delay, sequence_++, std::move(frame),
                 std::move(what)};
    // Only daemon answers ("answer to ...") are held; the modem's own requests, indications and
    // raw frames are never held.
    if (hold_ && out.what.starts_with("answer ")) {
      Log("legacy holding " + out.what);
      held_.push_back(std::move(out));
      return;
    }
    // Only queued frames need a notify; a held frame returned above without one since nothing is
    // due.
    outgoing_.push_back(std::move(out));
  }
  changed_.notify_all();
}

// Runs on the sender thread for the life of the object, holding mutex_ except while waiting or
// sending.
void LegacyPeer::SendLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // An empty queue waits for any notify, then the loop rechecks stopping_ and the queue.
    if (outgoing_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // Linear scan for the smallest (due, sequence); outgoing_ is not kept sorted.
    auto next = std::min_element(outgoing_.begin(), outgoing_.end(),
                                 [](const Outgoing& a, const Outgoing& b) {
                                   return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                                 });
    // Waiting until the earliest due time; a notify from Post may bring an even earlier frame, so
    // the loop picks again rather than sending this one.
    if (next->due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, next->due);
      continue;
    }
    // Removed from the queue before unlocking so no other pass can pick the same frame.
    Outgoing out = std::move(*next);
    outgoing_.erase(next);
    // Sending and logging happen without the lock, so HandleFrame and Post on other threads are
    // not blocked by a slow send.
    lock.unlock();
    const bool sent = send_(out.frame);
    // A failed send is only logged; the frame is not queued again.
    Log(std::string(sent ? "legacy sent " : "legacy could not send ") + out.what);
    lock.lock();
  }
}

void LegacyPeer::PostRequest(OsselMessage& message, const std::string& what) {
  message.set_type(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
  // The message_id is the payload's oneof case number, matching what HandleFrame echoes in
  // answers.
  message.set_message_id(message.payload_case());
  // Each request gets the next token, which the daemon's response should echo.
  message.set_token(NextToken());
  Post(message.SerializeAsString(),
       "request " + what + " token=" + std::to_string(message.token()));
}

namespace {

bool ParseDirectory(std::string_view word, ossel_message::FileDirectory& dir) {
  int value = 0;
  if (!ParseNumber(word, value)) return false;
  // Any number ParseNumber accepts is cast straight to the directory enum.
  dir = static_cast<ossel_message::FileDirectory>(value);
  return true;
}

// "<token hex>[@<ms>|+<ms>][:<argument bytes hex>]": one tokenized event.
bool ParseEvent(std::string_view word, ossel_message::EventEntry& event) {
  // Example "1a2b@500:0102": args becomes "0102", word "1a2b@500", mark is 4, token 0x1a2b, and
  // the timestamp is 500.
  std::string_view args;
  if (const size_t colon = word.find(':'); colon != std::string_view::npos) {
    args = word.substr(colon + 1);
    word = word.substr(0, colon);
  }
  const size_t mark = word.find_first_of("@+");
  uint32_t token = 0;
  // Without "@" or "+" mark is npos and the whole word is the token.
  if (!ParseNumber(word.substr(0, mark), token, 16)) return false;
  const std::optional<std::string> arg_bytes = DecodeHex(args);
  if (!arg_bytes) return false;
  std::string bytes(4, '\0');
  // The token is written little-endian into four bytes, so 0x1a2b gives 2b 1a 00 00, followed by
  // the argument bytes.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(token >> (8 * i));
  bytes += *arg_bytes;
  event.set_encoded_message(bytes);
  if (mark != std::string_view::npos) {
    int64_t ms = 0;
    if (!ParseNumber(word.substr(mark + 1), ms)) return false;
    // "@" sets an absolute time, "+" the time since the previous entry; without either, neither
    // field is set.
    if (word[mark] == '@') {
      event.set_timestamp_in_ms(ms);
    } else {
      event.set_time_in_ms_since_last_entry(ms);
    }
  }
  return true;
}

}  // namespace

bool LegacyPeer::RunCommand(std::string_view line, std::string* error) {
  // The "legacy" prefix is handed over with the table so only those control lines reach these
  // rows.
  return RunControlLine(Commands(), *this, "legacy", line, error);
}

std::string LegacyPeer::Help() {
  // The prose part is followed by the table text TableHelp builds from the same rows, so the help
  // stays in step with Commands().
  return "Control lines beginning with \"legacy \" script the legacy peer on /dev/oem_ipc1 (the "
         "link\n"
         "the daemon uses when the capability check fails, e.g. --rpc-capability unsupported).\n"
         "Every frame the daemon sends is logged as \"legacy got <Request> token=N ...\" "
         "(responses\n"
         "and indications as \"legacy got response|indication ...\"). Requests are answered with\n"
         "result 0 unless scripted. The modem's own requests are answered by the daemon (logged "
         "as\n"
         "\"legacy got response ...\"). DIR is the file directory id (1 mds, 2 replay, 3 "
         "uecapconfig,\n"
         "4 sim); \"\\n\" in a text stands for a line feed.\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "legacy ");
}

void LegacyPeer::PostIndication(OsselMessage& message, std::string_view kind) {
  message.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  // Indications carry no token, unlike requests posted by PostRequest.
  message.set_message_id(message.payload_case());
  Post(message.SerializeAsString(), "indication " + std::string(kind));
}

// The table and helper lambdas are function-local statics, built once on first call and returned
// as a span over the same array each time.
std::span<const ControlLine<LegacyPeer>> LegacyPeer::Commands() {
  // The name's last word: what a request or indication is called in the log.
  static const auto kind = [](std::string_view name) { return std::string(LastWord(name)); };
  // "<DIR> <name>" of the file lines.
  static const auto file = [](std::string_view& rest, ossel_message::FileDirectory& dir,
                              std::string& name) {
    // Both words are consumed even if the directory fails to parse, so the line just fails as a
    // whole.
    const std::string_view dir_text = NextWord(rest);
    name = std::string(NextWord(rest));
    return ParseDirectory(dir_text, dir) && !name.empty();
  };
  // "<DIR> <name> <number> <number>".
  static const auto file_numbers = [](std::string_view& rest, ossel_message::FileDirectory& dir,
                                      std::string& name, uint32_t& first, uint32_t& second) {
    // Short-circuits: the numbers are only read after dir and name parse.
    return file(rest, dir, name) && ParseNumber(NextWord(rest), first) &&
           ParseNumber(NextWord(rest), second);
  };
  // Each row is matched by name, and its handler gets the remaining words in rest; a false return
  // rejects the line, with why filled in for some failures.
  static const ControlLine<LegacyPeer> kRows[] = {
      {.name = "answer",
       .arguments = "<Request|*> <RESULT|silent|late:<ms>[:RESULT]|token:<n>[:RESULT]>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             const std::string_view request = NextWord(rest);
             std::string_view how = NextWord(rest);
             if (request.empty() || how.empty()) return false;
             Answer answer;
             // A trailing ":<result>" of "late:" and "token:".
             auto take_result = [&answer](std::string_view& text) {
               // Without a colon answer.result keeps its default and text is left as is.
               const size_t colon = text.find(':');
               if (colon == std::string_view::npos) return true;
               const bool ok = ParseNumber(text.substr(colon + 1), answer.result);
               text = text.substr(0, colon);
               return ok;
             };
             // "silent" is checked first so it is never parsed as a result number.
             if (how == "silent") {
               answer.kind = Answer::Kind::kSilent;
             } else if (how.starts_with("late:")) {
               how.remove_prefix(5);
               int64_t ms = 0;
               // Example "late:250:3": the prefix is removed to leave "250:3", take_result sets
               // result 3 and leaves "250", giving a 250 ms delay; negative delays are rejected.
               if (!take_result(how) || !ParseNumber(how, ms) || ms < 0) {
                 *why = "bad late answer";
                 return false;
               }
               answer.kind = Answer::Kind::kLate;
               answer.delay = std::chrono::milliseconds(ms);
             } else if (how.starts_with("token:")) {
               how.remove_prefix(6);
               // Example "token:7" keeps the default result and sets token 7; "token:7:2" also
               // sets result 2.
               if (!take_result(how) || !ParseNumber(how, answer.token)) {
                 *why = "bad token answer";
                 return false;
               }
               answer.kind = Answer::Kind::kWrongToken;
             } else if (!ParseNumber(how, answer.result)) {
               return false;
             }
             // The request word is stored as given, so it must match a name from Describe, or be
             // "*".
             peer.SetAnswer(request, answer);
             return true;
           },
       .help = "how the daemon's requests are answered; Request:\n"
               "ModemStatEnable, ModemStatReport, ExtendedLog,\n"
               "UserspaceLogEnable, ModemTestTput (a request's own\n"
               "line wins over \"*\" until reset); token:<n> answers\n"
               "with another token"},
      {.name = "hold",
       .arguments = "on|off",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             // Anything but exactly "on" or "off" rejects the line and leaves hold unchanged.
             const std::string_view on = NextWord(rest);
             if (on != "on" && on != "off") return false;
             peer.SetHold(on == "on");
             return true;
           },
       .help = "keep answers back (off: answer again as they come)"},
      {.name = "release",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view, std::string*) {
             peer.Release(false);
             return true;
           },
       .help = "send the answers kept back, in order"},
      {.name = "release-reverse",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view, std::string*) {
             peer.Release(true);
             return true;
           },
       .help = "send them in reverse order"},
      {.name = "reset",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view, std::string*) {
             peer.Reset();
             return true;
           },
       .help = "forget every scripted answer and stop holding\n"
               "(held answers go out)"},
      {.name = "request property-read",
       .arguments = "<name>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             const std::string_view property = NextWord(rest);
             if (property.empty()) return false;
             OsselMessage m;
             m.mutable_property_message()->mutable_property_read_request()->set_name(
                 std::string(property));
             // The log label is the row name's last word.
             peer.PostRequest(m, kind(name));
             return true;
           },
       .help = "the modem reads a property"},
      {.name = "request property-write",
       .arguments = "<name> <value>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             const std::string_view property = NextWord(rest);
             if (property.empty()) return false;
             OsselMessage m;
             auto* write = m.mutable_property_message()->mutable_property_write_request();
             write->set_name(std::string(property));
             // The value is the rest of the line after Unescape, so it may contain spaces.
             write->set_value(Unescape(rest));
             peer.PostRequest(m, kind(name));
             return true;
           },
       .help = "the modem writes a property"},
      {.name = "request file-write",
       .arguments = "<DIR> <name> <chunk size> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string* why) {
             ossel_message::FileDirectory dir{};
             std::string name;
             uint32_t chunk_size = 0;
             // The chunk size is read before the text; the text itself is everything left on the
             // line.
             if (!file(rest, dir, name) || !ParseNumber(NextWord(rest), chunk_size)) return false;
             // A chunk size of 0 would never advance the loop below, so it is rejected.
             if (chunk_size == 0) {
               *why = "file-write <dir> <name> <chunk size> <text>: chunk size 0";
               return false;
             }
             const std::string text = Unescape(rest);
             // Example: 10 bytes in chunks of 4 post offsets 0, 4 and 8 with 4, 4 and 2 bytes,
             // each carrying total 10; empty text posts no chunk.
             for (size_t offset = 0; offset < text.size(); offset += chunk_size) {
               peer.PostFileChunk(dir, name, static_cast<uint32_t>(text.size()),
                                  static_cast<uint32_t>(offset), text.substr(offset, chunk_size));
             }
             return true;
           },
       .help = "the whole text as consecutive chunks of that size"},
      {.name = "request file-chunk",
       .arguments = "<DIR> <name> <total> <offset> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string name;
             uint32_t total = 0;
             uint32_t offset = 0;
             // Total and offset go out as given, with no check against the text length, so
             // inconsistent chunks can be sent.
             if (!file_numbers(rest, dir, name, total, offset)) return false;
             peer.PostFileChunk(dir, name, total, offset, Unescape(rest));
             return true;
           },
       .help = "one chunk as given"},
      {.name = "request file-fill",
       .arguments = "<DIR> <name> <total> <chunk size>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string name;
             uint32_t total = 0;
             uint32_t chunk_size = 0;
             // Zero-size chunks are rejected here too, since the loop would not advance.
             if (!file_numbers(rest, dir, name, total, chunk_size) || chunk_size == 0) return false;
             // A large transfer without its bytes on the control line.
             for (uint64_t offset = 0; offset < total; offset += chunk_size) {
               // A 64-bit offset keeps offset + chunk_size from wrapping when total is near the
               // 32-bit limit; the last chunk is cut to what remains, e.g. total 30 in chunks of
               // 26 gives 26 then 4 bytes.
               std::string data(std::min<uint64_t>(chunk_size, total - offset), '\0');
               for (size_t i = 0; i < data.size(); ++i) {
                 // The pattern uses the absolute position, so the chunk at offset 26 starts again
                 // with 'a' and the reassembled file is the same for any chunk size.
                 data[i] = static_cast<char>('a' + (offset + i) % 26);
               }
               peer.PostFileChunk(dir, name, total, static_cast<uint32_t>(offset), std::move(data));
             }
             return true;
           },
       .help = "a file of <total> bytes, byte i being 'a' + i % 26,\n"
               "in chunks of that size"},
      {.name = "request file-append",
       .arguments = "<DIR> <name> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string name;
             if (!file(rest, dir, name)) return false;
             OsselMessage m;
             auto* a = m.mutable_file_message()->mutable_file_append_request();
             a->set_file_dir(dir);
             a->set_file_name(name);
             a->set_data(Unescape(rest));
             // The label carries the file name rather than the row's last word.
             peer.PostRequest(m, "file-append " + name);
             return true;
           },
       .help = "appends the text"},
      {.name = "request file-read",
       .arguments = "<DIR> <name> <offset> <size>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string name;
             uint32_t offset = 0;
             uint32_t size = 0;
             if (!file_numbers(rest, dir, name, offset, size)) return false;
             OsselMessage m;
             auto* r = m.mutable_file_message()->mutable_file_read_request();
             r->set_file_dir(dir);
             r->set_file_name(name);
             r->set_offset(offset);
             r->set_size(size);
             // The daemon's reply is logged by HandleFrame through Describe, including the data.
             peer.PostRequest(m, "file-read " + name);
             return true;
           },
       .help = "prints the data it got"},
      {.name = "request temperature",
       .arguments = "<id>:<update 0|1>:<temperature> ...",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             OsselMessage m;
             auto* set =
                 m.mutable_modem_temperature_message()->mutable_modem_temperature_set_request();
             // Words are read until an empty one; with no words the set request is posted with no
             // sensors.
             for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
               const size_t a = word.find(':');
               // The second colon is searched only if a first one exists, so b is npos when either
               // is missing.
               const size_t b = a == std::string_view::npos ? a : word.find(':', a + 1);
               uint64_t id = 0;
               int update = 0;
               int64_t temperature = 0;
               // Example "3:1:-5" gives sensor 3, update true and temperature -5; any bad word
               // fails the line, and nothing is posted.
               if (b == std::string_view::npos || !ParseNumber(word.substr(0, a), id) ||
                   !ParseNumber(word.substr(a + 1, b - a - 1), update) ||
                   !ParseNumber(word.substr(b + 1), temperature)) {
                 return false;
               }
               auto* sensor = set->add_sensors();
               sensor->set_sensor_id(id);
               sensor->set_update(update != 0);
               sensor->set_temperature(temperature);
             }
             peer.PostRequest(m, kind(name));
             return true;
           },
       .help = "the modem's temperatures"},
      {.name = "request uecap-read",
       .arguments = "<DIR> <name> <size> <block size>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string name;
             uint32_t size = 0;
             uint32_t block = 0;
             if (!file_numbers(rest, dir, name, size, block)) return false;
             OsselMessage m;
             auto* r = m.mutable_uecap_file_message()->mutable_uecap_file_read_request();
             r->set_file_dir(dir);
             r->set_file_name(name);
             r->set_size(size);
             r->set_block_size(block);
             {
               // Locked because HandleFrame reads uecap_read_ on the thread that delivers daemon
               // frames.
               std::lock_guard lock(peer.mutex_);
               // A new read replaces any unfinished one, dropping its collected blocks.
               peer.uecap_read_.emplace();
               peer.uecap_read_->name = name;
             }
             // The read state is set up before the request is posted, so it is ready before any
             // response block can come back.
             peer.PostRequest(m, "uecap-read " + name);
             return true;
           },
       .help = "reassembles the blocks and prints \"legacy uecap\n"
               "<name> got N bytes in K blocks, offsets ..., tokens\n"
               "..., fnv1a XXXXXXXX\" (or \"... failed: result=R ...\")"},
      {.name = "indication userspace-log",
       .arguments = "<level> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             uint32_t level = 0;
             // The level is the first word; the remaining text is the log line.
             if (!ParseNumber(NextWord(rest), level)) return false;
             OsselMessage m;
             auto* ind = m.mutable_userspace_log_message()->mutable_userspace_log_indication();
             ind->set_level(level);
             ind->set_log(Unescape(rest));
             peer.PostIndication(m, kind(name));
             return true;
           }},
      {.name = "indication modemstat",
       .arguments = "<offset|-> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             const std::string_view offset = NextWord(rest);
             OsselMessage m;
             auto* ind = m.mutable_modem_stat_message()->mutable_modem_stat_report_indication();
             // "-" leaves the offset field unset, so the indication can be sent with and without
             // it.
             if (offset != "-") {
               uint32_t value = 0;
               if (!ParseNumber(offset, value)) return false;
               ind->set_offset(value);
             }
             ind->set_data(Unescape(rest));
             peer.PostIndication(m, kind(name));
             return true;
           }},
      {.name = "indication extended-log",
       .arguments = "<name> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             const std::string_view log_name = NextWord(rest);
             if (log_name.empty()) return false;
             OsselMessage m;
             auto* ind = m.mutable_extended_log_message()->mutable_extended_log_indication();
             ind->set_name(std::string(log_name));
             ind->set_log(Unescape(rest));
             peer.PostIndication(m, kind(name));
             return true;
           }},
      {.name = "indication file-chunk",
       .arguments = "<DIR> <name> <total> <offset> <text>",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             ossel_message::FileDirectory dir{};
             std::string file_name;
             uint32_t total = 0;
             uint32_t offset = 0;
             // The file name goes in a separate variable because name is the row name used for the
             // log label.
             if (!file_numbers(rest, dir, file_name, total, offset)) return false;
             OsselMessage m;
             auto* w = m.mutable_file_message()->mutable_file_write_indication();
             w->set_file_dir(dir);
             w->set_file_name(file_name);
             // The total size travels in max_data_size, as in PostFileChunk.
             w->set_max_data_size(total);
             w->set_offset(offset);
             w->set_data(Unescape(rest));
             peer.PostIndication(m, kind(name));
             return true;
           }},
      {.name = "indication events",
       .arguments = "<request ms> <event> ...",
       .handler =
           [](LegacyPeer& peer, std::string_view name, std::string_view rest, std::string*) {
             int64_t request_ms = 0;
             if (!ParseNumber(NextWord(rest), request_ms)) return false;
             OsselMessage m;
             auto* batch = m.mutable_event_message()->mutable_push_events_request();
             batch->set_request_timestamp_in_ms(request_ms);
             // Each word adds an event before it is parsed, but a bad one returns before
             // PostIndication, so nothing is sent.
             for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
               if (!ParseEvent(word, *batch->add_events())) return false;
             }
             peer.PostIndication(m, kind(name));
             return true;
           },
       .help = "trace events, one batch; event: <token\n"
               "hex>[@<ms>|+<ms>][:<argument bytes hex>] (time\n"
               "absolute, since the last event, or none)"},
      {.name = "response",
       .arguments = "<token> [RESULT]",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             uint32_t token = 0;
             int result = 0;
             if (!ParseNumber(NextWord(rest), token)) return false;
             // The result word is optional; when present it must parse.
             if (const std::string_view r = NextWord(rest); !r.empty() && !ParseNumber(r, result)) {
               return false;
             }
             // No payload or message_id is set; only type, token and result.
             OsselMessage m;
             m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
             m.set_token(token);
             m.set_result(static_cast<ossel_message::OsselResult>(result));
             // The "response" prefix does not start with "answer ", so hold never keeps this frame
             // back.
             peer.Post(m.SerializeAsString(), "response token=" + std::to_string(token));
             return true;
           },
       .help = "a response nobody asked for"},
      {.name = "truncated",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view, std::string*) {
             // An indication cut inside its last field: it cannot parse.
             OsselMessage m;
             m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
             m.set_message_id(OsselMessage::kUserspaceLogMessage);
             auto* ind = m.mutable_userspace_log_message()->mutable_userspace_log_indication();
             ind->set_level(1);
             ind->set_log("this line is cut short");
             std::string frame = m.SerializeAsString();
             // The frame is shortened by its last five bytes before posting.
             frame.resize(frame.size() - 5);
             peer.Post(std::move(frame), "truncated indication");
             return true;
           },
       .help = "a frame cut short (it cannot parse)"},
      {.name = "raw",
       .arguments = "<hex>",
       .handler =
           [](LegacyPeer& peer, std::string_view, std::string_view rest, std::string*) {
             const std::string_view hex = NextWord(rest);
             // Empty hex is rejected before decoding, and any hex DecodeHex refuses also fails the
             // line.
             std::optional<std::string> frame = hex.empty() ? std::nullopt : DecodeHex(hex);
             if (!frame) return false;
             std::string what = "raw frame of " + std::to_string(frame->size()) + " bytes";
             peer.Post(std::move(*frame), std::move(what));
             return true;
           },
       .help = "any bytes as one frame"},
  };
  return kRows;
}

void LegacyPeer::PostFileChunk(ossel_message::FileDirectory dir, const std::string& name,
                               uint32_t total, uint32_t offset, std::string data) {
  OsselMessage request;
  auto* w = request.mutable_file_message()->mutable_file_write_request();
  w->set_file_dir(dir);
  w->set_file_name(name);
  // The whole file size travels in max_data_size, the same value for every chunk of one file.
  w->set_max_data_size(total);
  w->set_offset(offset);
  w->set_data(std::move(data));
  // Each chunk is a separate request with its own token, logged with its offset.
  PostRequest(request, "file-write " + name + " offset=" + std::to_string(offset));
}

void LegacyPeer::TakeUecapBlock(const OsselMessage& response) {
  const auto& block = response.uecap_file_message().uecap_file_read_response();
  std::string line;
  {
    std::lock_guard lock(mutex_);
    // Blocks that arrive when no read was started by "request uecap-read" are ignored here, though
    // HandleFrame still logs them.
    if (!uecap_read_.has_value()) return;
    LegacyUecapRead& read = *uecap_read_;
    // A failure in either the message result or the block's own result ends the read and drops
    // what was collected.
    if (response.result() != ossel_message::OSSEL_RESULT_SUCCESS ||
        block.result() != ossel_message::UECAP_FILE_MESSAGE_RESULT_SUCCESS) {
      line = "legacy uecap " + read.name + " failed: result=" + std::to_string(response.result()) +
             " uecap_result=" + std::to_string(block.result());
      uecap_read_.reset();
    } else {
      // The first block adds no comma, so the lists read e.g. "0,100" and "5,6".
      const char* sep = read.blocks == 0 ? "" : ",";
      read.offsets += sep + std::to_string(block.offset());
      read.tokens += sep + std::to_string(response.token());
      ++read.blocks;
      // Each block is placed where it says it belongs.
      if (read.data.size() < block.offset() + block.data().size()) {
        // Growing to offset plus size lets blocks arrive out of order or overlap; any gap stays
        // filled with zero bytes from resize.
        read.data.resize(block.offset() + block.data().size());
      }
      // Example: a block at offset 100 with 50 bytes after one at 0 with 100 bytes leaves 150
      // bytes, and the later block overwrites any overlap.
      read.data.replace(block.offset(), block.data().size(), block.data());
      // Until the last block nothing is logged and the read stays open.
      if (!block.last_block()) return;
      // Eight hex digits plus the terminator fit easily in 16 bytes.
      char fingerprint[16];
      snprintf(fingerprint, sizeof(fingerprint), "%08x", Fingerprint(read.data));
      line = "legacy uecap " + read.name + " got " + std::to_string(read.data.size()) +
             " bytes in " + std::to_string(read.blocks) + " blocks, offsets " + read.offsets +
             ", tokens " + read.tokens + ", fnv1a " + fingerprint;
      uecap_read_.reset();
    }
  }
  // Logged after the lock is released, so the log callback never runs under mutex_.
  Log(line);
}

}  // namespace corvane::modem_sim
