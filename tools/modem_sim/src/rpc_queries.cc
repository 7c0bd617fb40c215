/*
 * Simulates two unary RPC methods the modem serves, QueryState and QueryCustomRawOtaVerInfo, with
 * answers that a test scripts through control lines. The handlers in Commands parse a line into an
 * answer struct or a failure mode and store it in the mutex-guarded State. When a call arrives,
 * Invoke reads that state and encodes the answer by hand as protobuf wire bytes. Each method can
 * instead fail with a status or never be answered, and storing a new answer clears any failure
 * mode. The on_call_ hook sees every call first and can take it over.
 */
#include "corvane/rpc_queries.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "corvane/control_words.h"
#include "corvane/rpc_peer.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

namespace corvane::modem_sim {
namespace {

constexpr uint32_t kDebugPolicyService = 0xc2f00e9e;
constexpr uint32_t kQueryState = 0x75a4bfb3;
// Only the method ids are checked against their names at compile time, so a changed name or hash
// fails the build; the service ids are not checked.
static_assert(kQueryState == pw::rpc::internal::Hash("QueryState"));
constexpr uint32_t kMcfService = 0xe648cf2e;
constexpr uint32_t kQueryCustomRawOtaVerInfo = 0xa7e5c75c;
static_assert(kQueryCustomRawOtaVerInfo == pw::rpc::internal::Hash("QueryCustomRawOtaVerInfo"));

// Protobuf base-128 varint: seven bits per byte, low group first, with the high bit set on every
// byte but the last. For 300 it appends 0xAC, then 0x02.
void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Wire type 0, so the tag is just field << 3. A negative value is cast to uint64_t and takes ten
// bytes, as protobuf int64 does.
void AppendVarintField(std::string& out, uint32_t field, int64_t value) {
  AppendVarint(out, uint64_t{field} << 3);
  AppendVarint(out, static_cast<uint64_t>(value));
}

// Wire type 2: the tag, then the byte length as a varint, then the bytes. It serves strings and
// nested messages alike; field 4 with an empty body gives 0x22 0x00.
void AppendDelimited(std::string& out, uint32_t field, std::string_view bytes) {
  AppendVarint(out, uint64_t{field} << 3 | 2);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

// Encodes the seven levels as fields 1 to 7 of a nested message and leaves out zeros, so seven
// zeros give an empty string.
std::string EncodeConfig(const std::array<int64_t, 7>& levels) {
  std::string out;
  for (uint32_t i = 0; i < levels.size(); ++i) {
    if (levels[i] != 0) AppendVarintField(out, i + 1, levels[i]);
  }
  return out;
}

// Accepts "none", which clears levels, or exactly seven comma-separated integers. On any failure
// levels keeps its earlier value, because only the local copy has been written.
bool ParseLevels(std::string_view text, std::optional<std::array<int64_t, 7>>& levels) {
  if (text == "none") {
    levels.reset();
    return true;
  }
  std::array<int64_t, 7> parsed{};
  for (size_t i = 0; i < parsed.size(); ++i) {
    const size_t comma = text.find(',');
    // A comma must follow every number but the seventh and must not follow the seventh. For "1,2"
    // the second pass finds no comma while i+1 is 2, so it fails. "1,2,3,4,5,6,7,8" fails on the
    // seventh pass, which still finds a comma.
    if ((comma == std::string_view::npos) != (i + 1 == parsed.size())) return false;
    if (!ParseInteger(text.substr(0, comma), parsed[i])) return false;
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  levels = parsed;
  return true;
}

// Turns each "\s" into a space so that one word can carry blanks. Other backslashes pass through,
// so "a\sb" becomes "a b" and "a\b" stays as it is.
std::string Blanks(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 's') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// Holds the scripted answers and failure modes that the setters write and Invoke reads; the
// setters and Invoke may run on different threads, and the mutex covers every field.
struct RpcQueryServices::State {
  pw::sync::Mutex mutex;
  DebugPolicyAnswer debug_policy PW_GUARDED_BY(mutex);
  VersionsAnswer versions PW_GUARDED_BY(mutex);
  // Unset: answer; OK never appears (SetXFailure takes failed statuses only).
  std::optional<std::optional<pw::Status>> debug_policy_failure PW_GUARDED_BY(mutex);
  // Same three cases for the versions method: unset answers, an inner nullopt is never answered,
  // and a status fails the call.
  std::optional<std::optional<pw::Status>> versions_failure PW_GUARDED_BY(mutex);
};

// One unary method answered from the scripted state.
class RpcQueryServices::Service : public pw::rpc::Service {
 public:
  // Each instance carries one unary method on one service. The owner reference lets Invoke reach
  // the hook and the shared state.
  Service(RpcQueryServices& owner, uint32_t service_id, uint32_t method_id)
      : pw::rpc::Service(service_id, pw::span<const pw::rpc::internal::Method>(methods_)),
        methods_{pw::rpc::internal::Method(method_id, pw::rpc::MethodType::kUnary, &Invoke)},
        owner_(owner) {}

 private:
  // The request bytes are ignored; the reply depends only on which service this is and on the
  // scripted state at the moment of the call.
  static void Invoke(pw::rpc::Service& base, std::shared_ptr<pw::rpc::internal::CallState>&& call,
                     pw::ConstByteSpan /*request*/) {
    auto& self = static_cast<Service&>(base);
    const bool is_debug_policy = self.id() == kDebugPolicyService;
    auto responder =
        pw::rpc::internal::CallAccess::Make<pw::rpc::RawUnaryResponder>(std::move(call));
    // The hook gets the method name and the responder. Returning true means it has dealt with the
    // call, and the scripted state is then not read.
    if (self.owner_.on_call_(is_debug_policy ? "QueryState" : "QueryCustomRawOtaVerInfo",
                             responder)) {
      return;
    }
    std::optional<std::optional<pw::Status>> failure;
    std::string payload;
    {
      // The failure mode is copied and the payload encoded under the lock, but Finish runs after
      // the lock is released, so the lock is not held while the response goes out.
      State& state = *self.owner_.state_;
      std::lock_guard lock(state.mutex);
      failure = is_debug_policy ? state.debug_policy_failure : state.versions_failure;
      if (!failure) {
        payload = is_debug_policy ? Encode(state.debug_policy) : Encode(state.versions);
      }
    }
    if (failure && !*failure) return;  // silent: the call ends here without an answer
    // With a failure status the payload was never encoded, so the call ends with that status and
    // no bytes. Otherwise the encoded answer goes out with OK. Any error from Finish is ignored.
    const pw::Status status = failure ? **failure : pw::OkStatus();
    responder.Finish(pw::as_bytes(pw::span(payload.data(), payload.size())), status).IgnoreError();
  }

  std::array<pw::rpc::internal::Method, 1> methods_;
  RpcQueryServices& owner_;
};

RpcQueryServices::RpcQueryServices(OnCall on_call)
    : on_call_(std::move(on_call)),
      state_(std::make_unique<State>()),
      debug_policy_(std::make_unique<Service>(*this, kDebugPolicyService, kQueryState)),
      mcf_(std::make_unique<Service>(*this, kMcfService, kQueryCustomRawOtaVerInfo)) {}

RpcQueryServices::~RpcQueryServices() = default;

// Both services go on the same server. They reference this object, so it must outlive the server's
// use of them.
void RpcQueryServices::RegisterWith(pw::rpc::Server& server) {
  server.RegisterService(*debug_policy_);
  server.RegisterService(*mcf_);
}

// Storing a new answer also clears any error or silent mode, so the next call is answered.
void RpcQueryServices::SetDebugPolicyAnswer(DebugPolicyAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->debug_policy = std::move(answer);
  state_->debug_policy_failure.reset();
}

void RpcQueryServices::SetVersionsAnswer(VersionsAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->versions = std::move(answer);
  state_->versions_failure.reset();
}

// Leaves the stored answer untouched. nullopt makes the method silent, and a status makes it fail.
void RpcQueryServices::SetDebugPolicyFailure(std::optional<pw::Status> status) {
  std::lock_guard lock(state_->mutex);
  state_->debug_policy_failure = status;
}

void RpcQueryServices::SetVersionsFailure(std::optional<pw::Status> status) {
  std::lock_guard lock(state_->mutex);
  state_->versions_failure = status;
}

// Writes fields 1 to 5 in order and leaves out an empty soc id and zero states. A present config
// is always sent as a nested message, even when all its levels are zero.
std::string RpcQueryServices::Encode(const DebugPolicyAnswer& answer) {
  std::string out;
  if (!answer.modem_soc_id.empty()) AppendDelimited(out, 1, answer.modem_soc_id);
  if (answer.fuse_state != 0) AppendVarintField(out, 2, answer.fuse_state);
  if (answer.modemdp_state != 0) AppendVarintField(out, 3, answer.modemdp_state);
  if (answer.config) AppendDelimited(out, 4, EncodeConfig(*answer.config));
  if (answer.booted_config) AppendDelimited(out, 5, EncodeConfig(*answer.booted_config));
  return out;
}

// The result is field 1. Each entry becomes a repeated nested field 2 with category, version and
// date as its fields 1 to 3. An entry whose three strings are all empty still goes out, as a
// zero-length field 2.
std::string RpcQueryServices::Encode(const VersionsAnswer& answer) {
  std::string out;
  if (answer.result != 0) AppendVarintField(out, 1, answer.result);
  for (const VersionEntry& entry : answer.entries) {
    std::string nested;
    if (!entry.category.empty()) AppendDelimited(nested, 1, entry.category);
    if (!entry.version.empty()) AppendDelimited(nested, 2, entry.version);
    if (!entry.date.empty()) AppendDelimited(nested, 3, entry.date);
    AppendDelimited(out, 2, nested);
  }
  return out;
}

// Puts the service word back in front of the rest so that the line can match a two-word row name
// such as "versions error".
bool RpcQueryServices::RunCommand(std::string_view service, std::string_view rest,
                                  std::string* error) {
  return RunControlLine(Commands(), *this, "query", std::string(service) + " " + std::string(rest),
                        error);
}

std::string RpcQueryServices::Help() {
  return tools::TableHelp(Commands(), kControlHelpColumn, "rpc ");
}

// Each row pairs a two-word name with a handler. The table is static, so the returned span stays
// valid.
std::span<const ControlLine<RpcQueryServices>> RpcQueryServices::Commands() {
  // "error <STATUS>" and "silent": a failed status, or no answer at all.
  static const auto failure = [](RpcQueryServices& queries, std::string_view name,
                                 std::string_view rest, std::string* why) {
    std::optional<pw::Status> status;
    // Only the "error" rows read a status. The "silent" rows leave status empty, which the setters
    // store as never answering. OK is refused so that a failure mode never carries it.
    if (LastWord(name) == "error") {
      status = StatusFromName(NextWord(rest));
      if (!status || status->ok()) {
        *why = "bad error status";
        return false;
      }
    }
    // The method is picked from the row name, so every row that does not start with "debug-policy"
    // sets the versions method.
    if (name.starts_with("debug-policy")) {
      queries.SetDebugPolicyFailure(status);
    } else {
      queries.SetVersionsFailure(status);
    }
    return true;
  };
  static const ControlLine<RpcQueryServices> kRows[] = {
      {.name = "debug-policy answer",
       .arguments = "[soc_id=TEXT] [fuse=N] [state=N] [booted=LEVELS] [config=LEVELS]",
       .handler =
           [](RpcQueryServices& queries, std::string_view, std::string_view rest,
              std::string* why) {
             // Starts from a default answer, so each line replaces the whole answer; a key given
             // twice keeps its last value.
             DebugPolicyAnswer answer;
             for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
               const size_t equals = word.find('=');
               const std::string_view key = word.substr(0, equals);
               const std::string_view value =
                   equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
               // Every key needs "=", and an unknown key fails the line, e.g. "fuse" alone or
               // "x=1". Nothing is stored until the loop ends, so on failure the earlier answer
               // stays in place.
               bool ok = equals != std::string_view::npos;
               if (key == "soc_id") {
                 answer.modem_soc_id = Blanks(value);
               } else if (key == "fuse") {
                 ok = ok && ParseInteger(value, answer.fuse_state);
               } else if (key == "state") {
                 ok = ok && ParseInteger(value, answer.modemdp_state);
               } else if (key == "booted") {
                 ok = ok && ParseLevels(value, answer.booted_config);
               } else if (key == "config") {
                 ok = ok && ParseLevels(value, answer.config);
               } else {
                 ok = false;
               }
               if (!ok) {
                 *why = "bad debug-policy field";
                 return false;
               }
             }
             queries.SetDebugPolicyAnswer(std::move(answer));
             return true;
           },
       .help = "QueryState (debug policy) answers this (LEVELS:\n"
               "N,N,N,N,N,N,N or none); unnamed fields take defaults"},
      {.name = "debug-policy error",
       .arguments = "<STATUS>",
       .handler = failure,
       .help = "QueryState fails with STATUS"},
      {.name = "debug-policy silent", .handler = failure, .help = "QueryState is never answered"},
      {.name = "versions answer",
       .arguments = "[result=N] [CATEGORY|VERSION|DATE ...]",
       .handler =
           [](RpcQueryServices& queries, std::string_view, std::string_view rest,
              std::string* why) {
             VersionsAnswer answer;
             // Cleared so that only the entries named on this line are sent; a line with no
             // entries sends none.
             answer.entries.clear();
             for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
               if (word.starts_with("result=")) {
                 int64_t result = 0;
                 if (!ParseInteger(word.substr(7), result)) {
                   *why = "bad result";
                   return false;
                 }
                 // -1 is 0xFFFFFFFF, as the modem sends it.
                 answer.result = static_cast<uint32_t>(result);
                 continue;
               }
               // An entry needs two '|'. Everything after the second, including further '|', is
               // the date, so "a|b|c|d" gives the date "c|d", and "||" gives three empty strings.
               const size_t first = word.find('|');
               const size_t second =
                   first == std::string_view::npos ? first : word.find('|', first + 1);
               if (second == std::string_view::npos) {
                 *why = "an entry is CATEGORY|VERSION|DATE";
                 return false;
               }
               answer.entries.push_back({Blanks(word.substr(0, first)),
                                         Blanks(word.substr(first + 1, second - first - 1)),
                                         Blanks(word.substr(second + 1))});
             }
             queries.SetVersionsAnswer(std::move(answer));
             return true;
           },
       .help = "QueryCustomRawOtaVerInfo (configuration versions)\n"
               "answers this (no entry: none sent)"},
      {.name = "versions error",
       .arguments = "<STATUS>",
       .handler = failure,
       .help = "QueryCustomRawOtaVerInfo fails with STATUS"},
      {.name = "versions silent",
       .handler = failure,
       .help = "QueryCustomRawOtaVerInfo is never answered"},
  };
  return kRows;
}

}  // namespace corvane::modem_sim
