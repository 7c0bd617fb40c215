#include "corvane/legacy_peer.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "legacy_handler/proto/ossel_message.pb.h"

namespace corvane::modem_sim {
namespace {

using ossel_message::OsselMessage;

// "\n" stands for a line feed and "\\" for a backslash.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
      out += text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The first word of `text`, removed from it.
std::string_view TakeWord(std::string_view& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const size_t end = std::min(text.find(' '), text.size());
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  if (!text.empty()) text.remove_prefix(1);
  return word;
}

// The name and fields of what the daemon sent.
std::pair<std::string, std::string> Describe(const OsselMessage& m) {
  std::string name;
  std::string fields;
  auto add = [&fields](const std::string& field) {
    if (!fields.empty()) fields += ' ';
    fields += field;
  };
  if (m.has_token()) add("token=" + std::to_string(m.token()));
  if (m.type() == ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE && m.has_result()) {
    add("result=" + std::to_string(m.result()));
  }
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
      if (log.userspace_log_enable_request().has_file_name()) {
        add("name=" + log.userspace_log_enable_request().file_name());
      }
      break;
    }
    case OsselMessage::kModemTestMessage: {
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
    case OsselMessage::kFileMessage:
      name = "File";
      add("operation=" + std::to_string(m.file_message().file_operation_case()));
      break;
    case OsselMessage::kUecapFileMessage:
      name = "UecapFile";
      add("operation=" + std::to_string(m.uecap_file_message().uecap_file_operation_case()));
      break;
    default:
      name = "Payload" + std::to_string(m.payload_case());
      break;
  }
  return {name, fields};
}

std::string KindName(int type) {
  switch (type) {
    case ossel_message::OSSEL_MESSAGE_TYPE_REQUEST:
      return "request";
    case ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE:
      return "response";
    case ossel_message::OSSEL_MESSAGE_TYPE_INDICATION:
      return "indication";
    default:
      return "type" + std::to_string(type);
  }
}

}  // namespace

LegacyPeer::LegacyPeer(SendFrame send, std::function<void(std::string_view)> log)
    : send_(std::move(send)), log_(std::move(log)), sender_([this] { SendLoop(); }) {}

LegacyPeer::~LegacyPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  sender_.join();
}

void LegacyPeer::Log(std::string_view line) const {
  if (log_) log_(line);
}

void LegacyPeer::HandleFrame(std::string_view frame) {
  OsselMessage message;
  if (!message.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) {
    Log("legacy got a frame that does not parse (" + std::to_string(frame.size()) + " bytes)");
    std::lock_guard lock(mutex_);
    received_.push_back({"bad", "", ""});
    changed_.notify_all();
    return;
  }
  auto [name, fields] = Describe(message);
  const std::string kind = KindName(message.type());
  // Requests read "legacy got <Name> <fields>", the rest "legacy got <kind> <Name> <fields>".
  std::string line = "legacy got ";
  if (kind != "request") line += kind + " ";
  line += name;
  if (!fields.empty()) line += " " + fields;
  Log(line);
  {
    std::lock_guard lock(mutex_);
    received_.push_back({kind, name, fields});
    changed_.notify_all();
  }
  if (kind != "request") return;
  if (observer_) observer_({kind, name, fields});

  const Answer answer = AnswerFor(name);
  const std::string what = name + " token=" + std::to_string(message.token());
  if (answer.kind == Answer::Kind::kSilent) {
    Log("legacy left " + what + " unanswered");
    return;
  }
  OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  response.set_message_id(message.message_id());
  const uint32_t token = answer.kind == Answer::Kind::kWrongToken ? answer.token : message.token();
  if (message.has_token() || answer.kind == Answer::Kind::kWrongToken) response.set_token(token);
  response.set_result(static_cast<ossel_message::OsselResult>(answer.result));
  Post(response.SerializeAsString(),
       "answer to " + what + " with token=" + std::to_string(token) +
           " result=" + std::to_string(answer.result),
       answer.kind == Answer::Kind::kLate ? answer.delay : std::chrono::milliseconds(0));
}

LegacyPeer::Answer LegacyPeer::AnswerFor(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (auto it = answers_.find(name); it != answers_.end()) return it->second;
  if (auto it = answers_.find("*"); it != answers_.end()) return it->second;
  return Answer{};
}

void LegacyPeer::SetAnswer(std::string_view request, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[std::string(request)] = answer;
}

void LegacyPeer::SetHold(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void LegacyPeer::Release(bool reverse) {
  {
    std::lock_guard lock(mutex_);
    if (reverse) std::reverse(held_.begin(), held_.end());
    const auto now = std::chrono::steady_clock::now();
    for (Outgoing& out : held_) {
      out.due = now;
      out.sequence = sequence_++;
      outgoing_.push_back(std::move(out));
    }
    held_.clear();
  }
  changed_.notify_all();
}

std::vector<LegacyPeer::Received> LegacyPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LegacyPeer::WaitFor(std::string_view name, size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(),
                                             [&](const Received& r) { return r.name == name; })) >=
           count;
  });
}

uint32_t LegacyPeer::NextToken() {
  std::lock_guard lock(mutex_);
  return next_token_++;
}

void LegacyPeer::Post(std::string frame, std::string what, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    Outgoing out{std::chrono::steady_clock::now() + delay, sequence_++, std::move(frame),
                 std::move(what)};
    if (hold_ && out.what.starts_with("answer ")) {
      Log("legacy holding " + out.what);
      held_.push_back(std::move(out));
      return;
    }
    outgoing_.push_back(std::move(out));
  }
  changed_.notify_all();
}

void LegacyPeer::SendLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (outgoing_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = std::min_element(outgoing_.begin(), outgoing_.end(),
                                 [](const Outgoing& a, const Outgoing& b) {
                                   return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                                 });
    if (next->due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, next->due);
      continue;
    }
    Outgoing out = std::move(*next);
    outgoing_.erase(next);
    lock.unlock();
    const bool sent = send_(out.frame);
    Log(std::string(sent ? "legacy sent " : "legacy could not send ") + out.what);
    lock.lock();
  }
}

bool LegacyPeer::RunCommand(std::string_view line, std::string* error) {
  auto fail = [error](std::string text) {
    if (error != nullptr) *error = "legacy: " + std::move(text);
    return false;
  };
  std::string_view rest = line;
  const std::string_view verb = TakeWord(rest);

  if (verb == "answer") {
    const std::string_view request = TakeWord(rest);
    std::string_view how = TakeWord(rest);
    if (request.empty() || how.empty()) return fail("answer needs <Request|*> <how>");
    Answer answer;
    // A trailing ":<result>" of "late:" and "token:".
    auto take_result = [&answer](std::string_view& text) {
      const size_t colon = text.find(':');
      if (colon == std::string_view::npos) return true;
      const bool ok = ParseNumber(text.substr(colon + 1), answer.result);
      text = text.substr(0, colon);
      return ok;
    };
    if (how == "silent") {
      answer.kind = Answer::Kind::kSilent;
    } else if (how.starts_with("late:")) {
      how.remove_prefix(5);
      int64_t ms = 0;
      if (!take_result(how) || !ParseNumber(how, ms) || ms < 0) return fail("bad late answer");
      answer.kind = Answer::Kind::kLate;
      answer.delay = std::chrono::milliseconds(ms);
    } else if (how.starts_with("token:")) {
      how.remove_prefix(6);
      if (!take_result(how) || !ParseNumber(how, answer.token)) return fail("bad token answer");
      answer.kind = Answer::Kind::kWrongToken;
    } else if (!ParseNumber(how, answer.result)) {
      return fail("answer is a result, silent, late:<ms>[:<result>] or token:<n>[:<result>]");
    }
    SetAnswer(request, answer);
    return true;
  }
  if (verb == "hold") {
    const std::string_view on = TakeWord(rest);
    if (on != "on" && on != "off") return fail("hold on|off");
    SetHold(on == "on");
    return true;
  }
  if (verb == "release" || verb == "release-reverse") {
    Release(verb == "release-reverse");
    return true;
  }
  if (verb == "indication") {
    const std::string_view kind = TakeWord(rest);
    OsselMessage m;
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
    if (kind == "userspace-log") {
      uint32_t level = 0;
      if (!ParseNumber(TakeWord(rest), level))
        return fail("indication userspace-log <level> <text>");
      m.set_message_id(OsselMessage::kUserspaceLogMessage);
      auto* ind = m.mutable_userspace_log_message()->mutable_userspace_log_indication();
      ind->set_level(level);
      ind->set_log(Unescape(rest));
    } else if (kind == "modemstat") {
      const std::string_view offset = TakeWord(rest);
      m.set_message_id(OsselMessage::kModemStatMessage);
      auto* ind = m.mutable_modem_stat_message()->mutable_modem_stat_report_indication();
      if (offset != "-") {
        uint32_t value = 0;
        if (!ParseNumber(offset, value)) return fail("indication modemstat <offset|-> <text>");
        ind->set_offset(value);
      }
      ind->set_data(Unescape(rest));
    } else if (kind == "extended-log") {
      const std::string_view name = TakeWord(rest);
      if (name.empty()) return fail("indication extended-log <name> <text>");
      m.set_message_id(OsselMessage::kExtendedLogMessage);
      auto* ind = m.mutable_extended_log_message()->mutable_extended_log_indication();
      ind->set_name(std::string(name));
      ind->set_log(Unescape(rest));
    } else {
      return fail("indication userspace-log|modemstat|extended-log ...");
    }
    Post(m.SerializeAsString(), "indication " + std::string(kind));
    return true;
  }
  if (verb == "request") {
    const std::string_view kind = TakeWord(rest);
    OsselMessage m;
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
    m.set_message_id(OsselMessage::kPropertyMessage);
    m.set_token(NextToken());
    auto* property = m.mutable_property_message();
    const std::string_view name = TakeWord(rest);
    if (name.empty()) return fail("request property-read <name> | property-write <name> <value>");
    if (kind == "property-read") {
      property->mutable_property_read_request()->set_name(std::string(name));
    } else if (kind == "property-write") {
      auto* write = property->mutable_property_write_request();
      write->set_name(std::string(name));
      write->set_value(Unescape(rest));
    } else {
      return fail("request property-read <name> | property-write <name> <value>");
    }
    Post(m.SerializeAsString(),
         "request " + std::string(kind) + " token=" + std::to_string(m.token()));
    return true;
  }
  if (verb == "response") {
    OsselMessage m;
    uint32_t token = 0;
    int result = 0;
    if (!ParseNumber(TakeWord(rest), token)) return fail("response <token> [result]");
    if (const std::string_view r = TakeWord(rest); !r.empty() && !ParseNumber(r, result)) {
      return fail("response <token> [result]");
    }
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
    m.set_token(token);
    m.set_result(static_cast<ossel_message::OsselResult>(result));
    Post(m.SerializeAsString(), "response token=" + std::to_string(token));
    return true;
  }
  if (verb == "truncated") {
    // An indication cut inside its last field: it cannot parse.
    OsselMessage m;
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
    m.set_message_id(OsselMessage::kUserspaceLogMessage);
    auto* ind = m.mutable_userspace_log_message()->mutable_userspace_log_indication();
    ind->set_level(1);
    ind->set_log("this line is cut short");
    std::string frame = m.SerializeAsString();
    frame.resize(frame.size() - 5);
    Post(std::move(frame), "truncated indication");
    return true;
  }
  if (verb == "raw") {
    const std::string_view hex = TakeWord(rest);
    if (hex.empty() || hex.size() % 2 != 0) return fail("raw <hex bytes>");
    std::string frame;
    for (size_t i = 0; i < hex.size(); i += 2) {
      uint8_t byte = 0;
      auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
      if (ec != std::errc() || end != hex.data() + i + 2) return fail("raw <hex bytes>");
      frame += static_cast<char>(byte);
    }
    std::string what = "raw frame of " + std::to_string(frame.size()) + " bytes";
    Post(std::move(frame), std::move(what));
    return true;
  }
  return fail("unknown control line: " + std::string(line));
}

}  // namespace corvane::modem_sim
