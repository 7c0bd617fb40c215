// A platform client of the daemon's binder service, for tests and for trying the service by hand.

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <google/protobuf/message_lite.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aidl/com/olvane/norrel/corvane_platform/BnCorvaneCallback.h"
#include "aidl/com/olvane/norrel/corvane_platform/ICorvanePlatform.h"
#include "corvane/command_table.h"
#include "corvane/control_words.h"
#include "corvane/root.h"
#include "corvane_platform/aidl/at_command/proto/at_command.pb.h"
#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/internal/packet.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "umi/proto/umi_message.pb.h"

namespace {

using ::aidl::com::olvane::norrel::corvane_platform::BnCorvaneCallback;
using ::aidl::com::olvane::norrel::corvane_platform::ICorvaneCallback;
using ::aidl::com::olvane::norrel::corvane_platform::ICorvanePlatform;
using pw::rpc::internal::Packet;
using pw::rpc::internal::PacketType;

// The instance name that Run looks up with CheckService; it is also the name printed in every
// lookup error and shown in the usage text.
constexpr char kInstance[] = "com.olvane.norrel.corvane_platform.ICorvanePlatform/default";
// Values for field 1 of the request envelope. Describe decodes a pw_rpc packet only from route 2
// answers, and RpcRequest always wraps its packet in route 2.
constexpr int kPwRpcRoute = 2;
// Routes 3 and 4 carry whole protobuf messages, sent and parsed through CallRoute by the umi and
// at commands.
constexpr int kUmiRoute = 3;
constexpr int kAtCommandRoute = 4;
// The daemon's native services: a synchronous channel of the native class.
constexpr uint32_t kNativeSyncChannel = 16;
// Service and method ids of the native calls, sent in the pw_rpc packets that CallNative and
// FollowModemState build on route 2.
constexpr uint32_t kModemStateService = 0xca7ef7c9;
constexpr uint32_t kGetModemState = 0x01327450;
// Each method id is checked at compile time against the pw_rpc hash of its method name, so a
// mistyped literal stops the build instead of reaching the daemon as an unknown method.
static_assert(kGetModemState == pw::rpc::internal::Hash("GetModemState"));
constexpr uint32_t kInvokeModemStateStreaming = 0xcf28f3d6;
static_assert(kInvokeModemStateStreaming == pw::rpc::internal::Hash("InvokeModemStateStreaming"));
constexpr uint32_t kVendorAccessService = 0x6838a2f3;
constexpr uint32_t kGetProperty = 0x8625e300;
static_assert(kGetProperty == pw::rpc::internal::Hash("GetProperty"));
constexpr uint32_t kSetProperty = 0x8631e5f4;
static_assert(kSetProperty == pw::rpc::internal::Hash("SetProperty"));
constexpr uint32_t kFsOperationService = 0x2a33b165;
constexpr uint32_t kClaimRadioFiles = 0x7cccc257;
static_assert(kClaimRadioFiles == pw::rpc::internal::Hash("ClaimRadioFiles"));
constexpr uint32_t kClearRadioFiles = 0x8662f386;
static_assert(kClearRadioFiles == pw::rpc::internal::Hash("ClearRadioFiles"));
constexpr uint32_t kDisruptiveOperationService = 0xd2ff887f;
constexpr uint32_t kApplyDisruptiveOperation = 0x5aabe5ee;
static_assert(kApplyDisruptiveOperation == pw::rpc::internal::Hash("ApplyDisruptiveOperation"));

// UsageText joins this head, the help table of kCommands, kNativeHead, the table of
// kNativeCommands and kUsageTail, in that order.
constexpr char kUsageHead[] =
    "Usage: corvane_binder_client COMMAND [ARGS]\n"
    "\n"
    "Calls the daemon's binder service \"com.olvane.norrel.corvane_platform.ICorvanePlatform/\n"
    "default\" as a platform client. Hexadecimal bytes are written without separators.\n"
    "\n";
// Heads the second help table, the one built from kNativeCommands.
constexpr char kNativeHead[] =
    "\n"
    "Convenience forms (native services on channel 16, routes 3 and 4):\n";
// Describes the two failure lines printed by CallNative and Fail, and the folder that Run checks
// before any binder call.
constexpr char kUsageTail[] =
    "A native call the service refuses prints \"error <STATUS>[: <text>]\" and exits with 1.\n"
    "\n"
    "A failed call prints \"status <binder status> (<name>)\" and exits with 1.\n"
    "\n"
    "The daemon is found below $CORVANE_ROOT (the folder that stands for the device's /), in\n"
    "\"$CORVANE_ROOT/dev/socket/binder/services\", which the daemon makes.\n";
// The help of each command starts in this column.
constexpr size_t kHelpColumn = 36;

// Gives the symbolic name of a binder status for Fail's message; any value not listed here, such
// as a positive number, prints as "?".
const char* BinderStatusName(binder_status_t status) {
  switch (status) {
    case STATUS_OK:
      return "OK";
    case STATUS_UNKNOWN_ERROR:
      return "UNKNOWN_ERROR";
    case STATUS_NO_MEMORY:
      return "NO_MEMORY";
    case STATUS_INVALID_OPERATION:
      return "INVALID_OPERATION";
    case STATUS_BAD_VALUE:
      return "BAD_VALUE";
    case STATUS_BAD_TYPE:
      return "BAD_TYPE";
    case STATUS_NAME_NOT_FOUND:
      return "NAME_NOT_FOUND";
    case STATUS_PERMISSION_DENIED:
      return "PERMISSION_DENIED";
    case STATUS_NO_INIT:
      return "NO_INIT";
    case STATUS_ALREADY_EXISTS:
      return "ALREADY_EXISTS";
    case STATUS_DEAD_OBJECT:
      return "DEAD_OBJECT";
    case STATUS_FAILED_TRANSACTION:
      return "FAILED_TRANSACTION";
    case STATUS_BAD_INDEX:
      return "BAD_INDEX";
    case STATUS_NOT_ENOUGH_DATA:
      return "NOT_ENOUGH_DATA";
    case STATUS_WOULD_BLOCK:
      return "WOULD_BLOCK";
    case STATUS_TIMED_OUT:
      return "TIMED_OUT";
    case STATUS_UNKNOWN_TRANSACTION:
      return "UNKNOWN_TRANSACTION";
    case STATUS_FDS_NOT_ALLOWED:
      return "FDS_NOT_ALLOWED";
    case STATUS_UNEXPECTED_NULL:
      return "UNEXPECTED_NULL";
    default:
      return "?";
  }
}

// Each line is flushed at once, so a process reading this tool through a pipe sees "sent" or
// "listening on channel N" before the tool blocks in a wait. Callback lines printed from binder
// threads also go out without delay.
void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Prints "status N (NAME)" and returns exit code 1. Besides transport failures, it reports answers
// that cannot be unwrapped, passed in as STATUS_BAD_VALUE.
int Fail(binder_status_t status) {
  Print("status " + std::to_string(status) + " (" + BinderStatusName(status) + ")");
  return 1;
}

// Turns a call's ScopedAStatus into an exit code. A success gives 0. A service-specific or other
// exception prints "exception N". Only EX_TRANSACTION_FAILED carries a binder status worth naming,
// so that case alone goes to Fail. Both failure paths return 1.
int Result(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return 0;
  if (status.getExceptionCode() != EX_TRANSACTION_FAILED) {
    Print("exception " + std::to_string(status.getExceptionCode()));
    return 1;
  }
  return Fail(status.getStatus());
}

// Hex text of raw bytes; the bytes are reinterpreted as chars for EncodeHex.
std::string Hex(const uint8_t* data, size_t size) {
  return corvane::modem_sim::EncodeHex(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Returns nullopt when DecodeHex rejects the text; callers turn that into the usage message.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text) {
  const std::optional<std::string> bytes = corvane::modem_sim::DecodeHex(text);
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// A whole word: decimal, or hexadecimal (with or without "0x") when `base` is 16.
std::optional<uint64_t> ParseNumber(std::string_view text, int base) {
  // The value is returned only when the whole word parses in the given base.
  uint64_t value = 0;
  if (!corvane::modem_sim::ParseNumber(text, value, base)) return std::nullopt;
  return value;
}

// A whole word: signed decimal or "0x" hexadecimal.
std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  if (!corvane::modem_sim::ParseInteger(text, value)) return std::nullopt;
  return value;
}

// Base-128 varint: low seven bits first, with the high bit set while more bytes follow. 300 gives
// 0xac then 0x02. The do-while makes zero a single 0x00 byte instead of no bytes.
void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
  do {
    uint8_t b = value & 0x7f;
    value >>= 7;
    out.push_back(value ? (b | 0x80) : b);
  } while (value);
}

// The request envelope {1: route, 2: payload}.
std::vector<uint8_t> Envelope(uint32_t route, const std::vector<uint8_t>& payload) {
  // 0x08 is the key of field 1 as a varint and 0x12 the key of field 2 as length-delimited bytes.
  // Route 3 with payload aa therefore encodes as 08 03 12 01 aa.
  std::vector<uint8_t> out = {0x08};
  AppendVarint(out, route);
  out.push_back(0x12);
  AppendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A response envelope as "route R payload HEX", with the pw_rpc packet of route 2 decoded.
std::string Describe(const std::vector<uint8_t>& envelope) {
  // Only what this daemon writes: field 1 as a varint, then field 2.
  size_t pos = 0;
  // Reads one varint at pos and advances pos past it. It returns false when the bytes run out, or
  // when no final byte appears within ten bytes (the shift limit of 64).
  auto varint = [&](uint64_t* value) {
    *value = 0;
    for (int shift = 0; pos < envelope.size() && shift < 64; shift += 7) {
      const uint8_t b = envelope[pos++];
      *value |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  // key is reused for both tags. The length is compared with the bytes left after the length
  // varint, and pos never exceeds the size, so the subtraction cannot wrap. Any other layout is
  // printed whole as "envelope HEX".
  uint64_t key = 0, route = 0, length = 0;
  if (!varint(&key) || key != 0x08 || !varint(&route) || !varint(&key) || key != 0x12 ||
      !varint(&length) || length > envelope.size() - pos) {
    return "envelope " + Hex(envelope.data(), envelope.size());
  }
  const uint8_t* payload = envelope.data() + pos;
  // The route goes through int32_t, so a negative route sent as a ten-byte varint prints as
  // negative. An empty payload prints as "-".
  std::string out = "route " + std::to_string(static_cast<int32_t>(route)) + " payload " +
                    (length == 0 ? std::string("-") : Hex(payload, length));
  // Only route 2 with a payload is decoded further. If Packet::FromBuffer rejects the bytes, the
  // line stays as route and payload alone.
  if (static_cast<int32_t>(route) == kPwRpcRoute && length > 0) {
    auto packet = Packet::FromBuffer(pw::ConstByteSpan(reinterpret_cast<const std::byte*>(payload),
                                                       static_cast<size_t>(length)));
    if (packet.ok()) {
      // 64 bytes covers the fixed format: 11 + 8 + 10 + 8 characters for the two ids, plus the
      // terminator.
      char ids[64];
      std::snprintf(ids, sizeof(ids), " service=0x%08x method=0x%08x", packet->service_id(),
                    packet->method_id());
      out += "\npacket type=" + std::to_string(static_cast<uint32_t>(packet->type())) +
             " channel=" + std::to_string(packet->channel_id()) + ids +
             " call_id=" + std::to_string(packet->call_id()) + " status=" + packet->status().str() +
             " payload=" +
             (packet->payload().empty()
                  ? std::string("-")
                  : Hex(reinterpret_cast<const uint8_t*>(packet->payload().data()),
                        packet->payload().size()));
    }
  }
  return out;
}

// Copies the span's bytes into a new vector, so the result outlives the buffer it was read from.
std::vector<uint8_t> AsVector(pw::ConstByteSpan bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return std::vector<uint8_t>(data, data + bytes.size());
}

// The payload of a response envelope, or nothing when it is not one.
std::optional<std::vector<uint8_t>> EnvelopePayload(const std::vector<uint8_t>& envelope) {
  // Unlike Describe, this uses the pw_protobuf decoder, so fields may come in any order. When
  // field 2 appears more than once, the last one readable as bytes wins. Decoding stops at the
  // first malformed field, keeping what was found before it.
  pw::protobuf::Decoder decoder(pw::as_bytes(pw::span(envelope.data(), envelope.size())));
  std::optional<std::vector<uint8_t>> payload;
  while (decoder.Next().ok()) {
    pw::ConstByteSpan bytes;
    if (decoder.FieldNumber() == 2 && decoder.ReadBytes(&bytes).ok()) payload = AsVector(bytes);
  }
  return payload;
}

// The request packet of a pw_rpc call, in a route 2 envelope; empty when it cannot be encoded.
std::vector<uint8_t> RpcRequest(uint32_t channel, uint32_t service_id, uint32_t method_id,
                                uint32_t call_id, const std::vector<uint8_t>& payload) {
  // The REQUEST packet is encoded into a buffer sized by EncodedSize. An encoding failure returns
  // an empty vector, which Rpc treats as a usage error.
  const Packet packet(PacketType::REQUEST, channel, service_id, method_id, call_id,
                      pw::as_bytes(pw::span(payload.data(), payload.size())));
  std::vector<std::byte> bytes(packet.EncodedSize());
  auto encoded = packet.Encode(bytes);
  if (!encoded.ok()) return {};
  return Envelope(kPwRpcRoute, AsVector(*encoded));
}

// Encodes string fields 1, 2, ... of a request message.
std::vector<uint8_t> StringFields(const std::vector<std::string>& values) {
  // 64 bytes of base room, plus each value's length and 16 bytes for its key and length varint.
  // For the values "a" and "bc" that is 64 + 17 + 18 = 99 bytes.
  std::vector<std::byte> buffer(64);
  for (const std::string& v : values) buffer.resize(buffer.size() + v.size() + 16);
  pw::protobuf::MemoryEncoder encoder(buffer);
  for (size_t i = 0; i < values.size(); ++i) {
    // The field number is the value's position plus one. write errors are dropped, and
    // encoder.size() then gives only the bytes actually written.
    encoder.WriteString(static_cast<uint32_t>(i + 1), values[i]).IgnoreError();
  }
  return AsVector(pw::ConstByteSpan(buffer.data(), encoder.size()));
}

// The last string and varint fields of a message, by number.
struct Fields {
  // Keyed by field number; a field that repeats keeps only its last value.
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, uint64_t> varints;
  // A varint field's value; 0 when absent, as protobuf reads it.
  uint64_t varint(uint32_t number) const {
    // An absent field reads as 0, so GetModemState reports an answer without field 1 as state 0,
    // "INVALID".
    const auto it = varints.find(number);
    return it == varints.end() ? 0 : it->second;
  }
};
Fields DecodeFields(pw::ConstByteSpan message) {
  Fields fields;
  // Each field is tried as a string first, then as a varint. Fields that are neither, such as
  // fixed-width ones, are dropped.
  pw::protobuf::Decoder decoder(message);
  while (decoder.Next().ok()) {
    std::string_view text;
    uint64_t value = 0;
    if (decoder.ReadString(&text).ok()) {
      fields.strings[decoder.FieldNumber()] = std::string(text);
    } else if (decoder.ReadUint64(&value).ok()) {
      fields.varints[decoder.FieldNumber()] = value;
    }
  }
  return fields;
}

// Indexes the names by state number, so 4 gives "ONLINE". Any state of 6 or more prints as "?".
const char* ModemStateName(uint64_t state) {
  static constexpr const char* kNames[] = {"INVALID", "OFFLINE", "CRASH",
                                           "BOOTING", "ONLINE",  "RPC_READY"};
  return state < std::size(kNames) ? kNames[state] : "?";
}

// A response callback that prints each async answer and counts it. Wait lets the main thread block
// until enough answers arrive, a time-out passes or the daemon dies.
class PrintingCallback : public BnCorvaneCallback {
 public:
  // Runs once for each answer the service delivers. The answer is printed first, without the lock.
  // Then count_ is raised under mutex_, and notify_all wakes a Wait that may be checking its
  // target count.
  ndk::ScopedAStatus sendAsyncResponse(const std::vector<uint8_t>& response) override
      PW_LOCKS_EXCLUDED(mutex_) {
    // modem_state_ is read without the mutex, so set_modem_state must run before the callback is
    // registered, as FollowModemState does.
    if (modem_state_) {
      PrintModemStateChange(response);
    } else {
      Print("callback " + Describe(response));
    }
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
  }
  // Prints the modem-state changes of a stream instead of the packets.
  void set_modem_state() { modem_state_ = true; }
  // Waits for `count` answers (0: never done) or the time-out (0: none). False when the daemon
  // died first (`binder` is the daemon's service).
  bool Wait(AIBinder* binder, int count, int timeout_ms) PW_LOCKS_EXCLUDED(mutex_) {
    // The death recipient is linked only for the length of this wait. Its cookie is this object,
    // which OnDied uses to set died_ and wake the waiter.
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(&OnDied);
    AIBinder_linkToDeath(binder, recipient, this);
    bool alive;
    {
      std::unique_lock lock(mutex_);
      // With count 0, only death or the time-out ends the wait. With count 3, the third answer
      // ends it.
      auto done = [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
        return died_ || (count > 0 && count_ >= count);
      };
      // A positive time-out bounds the wait; 0 waits with no limit. Rpc's "--listen 0" thus waits
      // without limit for its single answer.
      if (timeout_ms > 0) {
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
      } else {
        changed_.wait(lock, done);
      }
      // Only death makes the result false; a wait that ends by time-out still reports the daemon
      // alive.
      alive = !died_;
    }
    AIBinder_DeathRecipient_delete(recipient);
    return alive;
  }

 private:
  // Unwraps the envelope and then the pw_rpc packet, returning silently if either is malformed. A
  // packet other than SERVER_STREAM ends the stream, and its status is printed. A stream packet
  // holds the old state in field 1 and the new state in field 2.
  static void PrintModemStateChange(const std::vector<uint8_t>& envelope) {
    const auto payload = EnvelopePayload(envelope);
    if (!payload) return;
    auto packet = Packet::FromBuffer(pw::as_bytes(pw::span(payload->data(), payload->size())));
    if (!packet.ok()) return;
    if (packet->type() != PacketType::SERVER_STREAM) {
      Print("stream ended " + std::string(packet->status().str()));
      return;
    }
    const Fields fields = DecodeFields(packet->payload());
    const uint64_t old_state = fields.varint(1);
    const uint64_t new_state = fields.varint(2);
    Print("modem state " + std::to_string(old_state) + " -> " + std::to_string(new_state) + " (" +
          ModemStateName(new_state) + ")");
  }

  // Binder calls this with the cookie given to linkToDeath. Setting died_ under the lock before
  // notifying ensures the waiter's predicate sees it.
  static void OnDied(void* cookie) {
    auto* self = static_cast<PrintingCallback*>(cookie);
    {
      std::lock_guard lock(self->mutex_);
      self->died_ = true;
    }
    self->changed_.notify_all();
  }

  // Set only before registration; see sendAsyncResponse.
  bool modem_state_ = false;
  // Guards count_ and died_, the two conditions that Wait's predicate checks.
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  int count_ PW_GUARDED_BY(mutex_) = 0;
  bool died_ PW_GUARDED_BY(mutex_) = false;
};

// A client waiting in the background says so when the daemon goes, instead of waiting for ever.
int DaemonDied() {
  // Exit code 1, with the message on stderr so it stays apart from the answers on stdout.
  std::fprintf(stderr, "corvane_binder_client: the daemon died\n");
  return 1;
}

// One synchronous call of a native service; on success `response` holds the answer packet's
// payload and the return value is 0. A refused call prints "error <STATUS>[: text]".
int CallNative(const std::shared_ptr<ICorvanePlatform>& service, uint32_t service_id,
               uint32_t method_id, const std::vector<uint8_t>& payload,
               std::vector<uint8_t>* response, pw::Status* status = nullptr) {
  // Every native call uses channel 16 and call id 1. The envelope's field 2 must hold a pw_rpc
  // packet.
  std::vector<uint8_t> envelope;
  if (int rc = Result(service->sendSyncRequest(
          RpcRequest(kNativeSyncChannel, service_id, method_id, 1, payload), &envelope));
      rc != 0) {
    return rc;
  }
  // An answer with no field 2, or whose bytes are not a packet, is reported as STATUS_BAD_VALUE
  // with exit code 1.
  const auto packet_bytes = EnvelopePayload(envelope);
  if (!packet_bytes) return Fail(STATUS_BAD_VALUE);
  auto packet =
      Packet::FromBuffer(pw::as_bytes(pw::span(packet_bytes->data(), packet_bytes->size())));
  if (!packet.ok()) return Fail(STATUS_BAD_VALUE);
  *response = AsVector(packet->payload());
  // A caller that passes `status` gets 0 back even on a refusal, so it can read the status and the
  // response itself. Without it, a refusal returns 1.
  if (status != nullptr) *status = packet->status();
  if (!packet->status().ok()) {
    // The radio file service explains a refusal in its answer.
    const Fields fields = DecodeFields(packet->payload());
    // Because the map is ordered by field number, the text comes from the highest-numbered string
    // field.
    std::string text;
    for (const auto& [number, value] : fields.strings) text = value;
    Print(std::string("error ") + packet->status().str() + (text.empty() ? "" : ": " + text));
    return status != nullptr ? 0 : 1;
  }
  return 0;
}

// One synchronous call of a route whose request and answer are protobuf messages; 0 when
// `response` holds the answer.
int CallRoute(const std::shared_ptr<ICorvanePlatform>& service, int route,
              const google::protobuf::MessageLite& request,
              google::protobuf::MessageLite* response) {
  // The message is serialized and sent as the payload of an envelope on `route`. The answer's
  // field 2 is parsed into `response`.
  const std::string body = request.SerializeAsString();
  std::vector<uint8_t> envelope;
  if (int rc = Result(service->sendSyncRequest(
          Envelope(route, std::vector<uint8_t>(body.begin(), body.end())), &envelope));
      rc != 0) {
    return rc;
  }
  const auto payload = EnvelopePayload(envelope);
  // A missing field 2 and a payload that does not parse as the response type both give exit code 1
  // through Fail.
  if (!payload || !response->ParseFromArray(payload->data(), static_cast<int>(payload->size()))) {
    return Fail(STATUS_BAD_VALUE);
  }
  return 0;
}

// Defaults: call id 1. A count of 0 means no limit, and a time-out of 0 means none. listen_ms of
// -1 means no callback is registered. channel 17 is the channel that modem-state follow uses.
struct Options {
  uint32_t call_id = 1;
  std::vector<uint8_t> payload;
  int count = 0;
  int timeout_ms = 0;
  int listen_ms = -1;
  int channel = 17;
};

// Options come as flag and value pairs. A flag without a value, an unknown flag or a value out of
// range makes the whole parse fail. A flag given twice keeps its last value. No words at all is a
// success that leaves the defaults.
bool ParseOptions(const std::vector<std::string>& args, size_t from, Options* options) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return false;
    const std::string& v = args[++i];
    if (a == "--call-id") {
      auto n = ParseNumber(v, 10);
      // The range check runs before the narrowing cast, so a value above the target type's limit
      // is rejected instead of wrapping.
      if (!n || *n > UINT32_MAX) return false;
      options->call_id = static_cast<uint32_t>(*n);
    } else if (a == "--payload") {
      auto bytes = ParseHex(v);
      if (!bytes) return false;
      options->payload = *bytes;
    } else if (a == "--channel") {
      auto n = ParseNumber(v, 10);
      if (!n || *n > INT32_MAX) return false;
      options->channel = static_cast<int>(*n);
    } else if (a == "--count" || a == "--timeout-ms" || a == "--listen") {
      auto n = ParseNumber(v, 10);
      if (!n || *n > INT32_MAX) return false;
      (a == "--count"        ? options->count
       : a == "--timeout-ms" ? options->timeout_ms
                             : options->listen_ms) = static_cast<int>(*n);
    } else {
      return false;
    }
  }
  return true;
}

// The service a command calls, and its binder for raw transactions.
struct Client {
  // The raw binder serves Code's transactions and Wait's death link; `service` is the typed proxy
  // over it.
  ndk::SpAIBinder binder;
  std::shared_ptr<ICorvanePlatform> service;
};

// Registers the callback before printing, waits, then removes it. "removed" is printed only when
// the removal succeeds. With no --count and no --timeout-ms, the wait lasts until the tool is
// killed or the daemon dies.
int Listen(const Client& client, int channel, const Options& options) {
  const std::shared_ptr<ICorvanePlatform>& service = client.service;
  auto callback = ndk::SharedRefBase::make<PrintingCallback>();
  if (int rc = Result(service->setResponseCallback(callback, channel)); rc != 0) return rc;
  Print("listening on channel " + std::to_string(channel));
  if (!callback->Wait(client.binder.get(), options.count, options.timeout_ms)) return DaemonDied();
  const int rc = Result(service->removeResponseCallback(callback));
  if (rc == 0) Print("removed");
  return rc;
}

// Runs one command with the words after its name; returns the exit status.
using Handler = int (*)(const Client& client, const std::vector<std::string>& args);
using Command = corvane::tools::Command<Handler>;

// Declared ahead of its definition because the handlers below return it for bad arguments.
int Usage();

int Version(const Client& client, const std::vector<std::string>&) {
  int32_t version = 0;
  if (int rc = Result(client.service->getInterfaceVersion(&version)); rc != 0) return rc;
  Print("version " + std::to_string(version));
  return 0;
}

int Hash(const Client& client, const std::vector<std::string>&) {
  std::string hash;
  if (int rc = Result(client.service->getInterfaceHash(&hash)); rc != 0) return rc;
  Print("hash " + hash);
  return 0;
}

// Sends a raw transaction with an empty request straight through the binder, bypassing the typed
// proxy. Only the transport status is checked; the reply parcel is never read. Negative codes and
// codes above UINT32_MAX are usage errors.
int Code(const Client& client, const std::vector<std::string>& args) {
  const std::optional<int64_t> code = ParseInteger(args[0]);
  if (!code || *code < 0 || *code > UINT32_MAX) return Usage();
  ndk::ScopedAParcel in;
  binder_status_t status = AIBinder_prepareTransaction(client.binder.get(), in.getR());
  ndk::ScopedAParcel out;
  if (status == STATUS_OK) {
    status = AIBinder_transact(client.binder.get(), static_cast<transaction_code_t>(*code),
                               in.getR(), out.getR(), 0);
  }
  if (status != STATUS_OK) return Fail(status);
  Print("status 0 (OK)");
  return 0;
}

int NullCallback(const Client& client, const std::vector<std::string>& args) {
  // With no argument, the channel is 7.
  const auto channel = args.size() == 1 ? ParseNumber(args[0], 10) : std::optional<uint64_t>(7);
  if (!channel) return Usage();
  return Result(client.service->setResponseCallback(nullptr, static_cast<int32_t>(*channel)));
}

// sendSyncRequest; prints the response envelope.
int SendSync(const Client& client, const std::vector<uint8_t>& request) {
  // The answer envelope is printed by Describe, with route 2 packets decoded.
  std::vector<uint8_t> response;
  if (int rc = Result(client.service->sendSyncRequest(request, &response)); rc != 0) return rc;
  Print(Describe(response));
  return 0;
}

// A missing payload means an empty one, while a payload given in bad hex is a usage error. An
// async send prints nothing on success; only a failure prints.
int Route(const Client& client, const std::vector<std::string>& args, bool sync) {
  auto route = ParseNumber(args[0], 10);
  auto payload = args.size() == 2 ? ParseHex(args[1]) : std::optional(std::vector<uint8_t>());
  if (!route || *route > UINT32_MAX || !payload) return Usage();
  const std::vector<uint8_t> request = Envelope(static_cast<uint32_t>(*route), *payload);
  if (!sync) return Result(client.service->sendAsyncRequest(request));
  return SendSync(client, request);
}

// The channel is decimal, while the service and method ids are hexadecimal. Options start at the
// fourth word.
int Rpc(const Client& client, const std::vector<std::string>& args, bool sync) {
  const std::shared_ptr<ICorvanePlatform>& service = client.service;
  auto channel = ParseNumber(args[0], 10);
  auto service_id = ParseNumber(args[1], 16);
  auto method_id = ParseNumber(args[2], 16);
  Options options;
  if (!channel || !service_id || !method_id || *channel > UINT32_MAX || *service_id > UINT32_MAX ||
      *method_id > UINT32_MAX || !ParseOptions(args, 3, &options)) {
    return Usage();
  }
  const std::vector<uint8_t> request =
      RpcRequest(static_cast<uint32_t>(*channel), static_cast<uint32_t>(*service_id),
                 static_cast<uint32_t>(*method_id), options.call_id, options.payload);
  // RpcRequest returns empty only when the packet cannot be encoded.
  if (request.empty()) return Usage();
  if (sync) return SendSync(client, request);
  // With --count above 1, the calls go one-way with consecutive call ids, and --listen is ignored.
  // For example, --call-id 5 --count 3 sends ids 5, 6 and 7.
  if (options.count > 1) {
    // A run of calls with the call ids that follow, one-way, without a callback.
    for (int i = 0; i < options.count; ++i) {
      const std::vector<uint8_t> next =
          RpcRequest(static_cast<uint32_t>(*channel), static_cast<uint32_t>(*service_id),
                     static_cast<uint32_t>(*method_id), options.call_id + static_cast<uint32_t>(i),
                     options.payload);
      if (int rc = Result(service->sendAsyncRequest(next)); rc != 0) return rc;
    }
    Print("sent " + std::to_string(options.count));
    return 0;
  }
  std::shared_ptr<PrintingCallback> callback;
  // The callback is registered before the request is sent, so an answer that arrives at once is
  // not lost.
  if (options.listen_ms >= 0) {
    callback = ndk::SharedRefBase::make<PrintingCallback>();
    if (int rc = Result(service->setResponseCallback(callback, static_cast<int32_t>(*channel)));
        rc != 0) {
      return rc;
    }
  }
  if (int rc = Result(service->sendAsyncRequest(request)); rc != 0) return rc;
  Print("sent");
  if (callback != nullptr) {
    // Waits for a single answer within listen_ms, then removes the callback. The exit code
    // reflects only the removal.
    if (!callback->Wait(client.binder.get(), 1, options.listen_ms)) return DaemonDied();
    return Result(service->removeResponseCallback(callback));
  }
  return 0;
}

int ListenCommand(const Client& client, const std::vector<std::string>& args) {
  // The channel must fit in int32_t, the type that setResponseCallback takes.
  auto channel = ParseNumber(args[0], 10);
  Options options;
  if (!channel || *channel > INT32_MAX || !ParseOptions(args, 1, &options)) return Usage();
  return Listen(client, static_cast<int>(*channel), options);
}

// The request is empty, and the state is read from field 1 of the answer.
int GetModemState(const Client& client, const std::vector<std::string>&) {
  std::vector<uint8_t> response;
  if (int rc = CallNative(client.service, kModemStateService, kGetModemState, {}, &response);
      rc != 0) {
    return rc;
  }
  const Fields fields = DecodeFields(pw::as_bytes(pw::span(response.data(), response.size())));
  const uint64_t state = fields.varint(1);
  Print("modem state " + std::to_string(state) + " (" + ModemStateName(state) + ")");
  return 0;
}

// Marks the callback for modem-state printing before registering it, then opens the stream with a
// synchronous call and waits for --count changes, or until killed.
int FollowModemState(const Client& client, const std::vector<std::string>& args) {
  const std::shared_ptr<ICorvanePlatform>& service = client.service;
  Options options;
  if (!ParseOptions(args, 0, &options)) return Usage();
  auto callback = ndk::SharedRefBase::make<PrintingCallback>();
  callback->set_modem_state();
  // ParseOptions caps the channel at INT32_MAX, so this cast keeps its value.
  const auto channel = static_cast<uint32_t>(options.channel);
  if (int rc = Result(service->setResponseCallback(callback, options.channel)); rc != 0) {
    return rc;
  }
  // One stream per client process: the call id tells this client's stream apart. Sent with
  // sendSyncRequest so that the stream is open once it returns; the asynchronous channel id
  // still sends every change to the callback.
  const uint32_t call_id = static_cast<uint32_t>(getpid());
  // The synchronous answer is discarded; the state changes arrive through the callback.
  std::vector<uint8_t> ignored;
  if (int rc = Result(service->sendSyncRequest(
          RpcRequest(channel, kModemStateService, kInvokeModemStateStreaming, call_id, {}),
          &ignored));
      rc != 0) {
    return rc;
  }
  Print("following modem state");
  if (!callback->Wait(client.binder.get(), options.count, options.timeout_ms)) return DaemonDied();
  return Result(service->removeResponseCallback(callback));
}

// The property name goes in field 1. A missing value field prints as an empty value.
int GetProperty(const Client& client, const std::vector<std::string>& args) {
  std::vector<uint8_t> response;
  if (int rc = CallNative(client.service, kVendorAccessService, kGetProperty,
                          StringFields({args[0]}), &response);
      rc != 0) {
    return rc;
  }
  const Fields fields = DecodeFields(pw::as_bytes(pw::span(response.data(), response.size())));
  Print("value " + (fields.strings.count(1) ? fields.strings.at(1) : std::string()));
  return 0;
}

// The name and value become string fields 1 and 2.
int SetProperty(const Client& client, const std::vector<std::string>& args) {
  std::vector<uint8_t> response;
  if (int rc = CallNative(client.service, kVendorAccessService, kSetProperty, StringFields(args),
                          &response);
      rc != 0) {
    return rc;
  }
  Print("set");
  return 0;
}

// A claim sends the source and destination as fields 1 and 2; a clear sends the path as field 1.
int RadioFiles(const Client& client, const std::vector<std::string>& args, bool claim) {
  std::vector<uint8_t> response;
  if (int rc =
          CallNative(client.service, kFsOperationService,
                     claim ? kClaimRadioFiles : kClearRadioFiles, StringFields(args), &response);
      rc != 0) {
    return rc;
  }
  Print(claim ? "claimed" : "cleared");
  return 0;
}

int Disruptive(const Client& client, const std::vector<std::string>& args) {
  // Accepts INT32_MIN through UINT32_MAX, decimal or "0x" hex. Values above INT32_MAX pass through
  // uint32_t and come out as negative int32 values, so 0xffffffff is sent the same as -1.
  const std::optional<int64_t> value = ParseInteger(args[0]);
  if (!value || *value < INT32_MIN || *value > UINT32_MAX) return Usage();
  // Sixteen bytes hold the one-byte key plus the ten-byte varint that a negative int32 encodes to.
  std::vector<std::byte> buffer(16);
  pw::protobuf::MemoryEncoder encoder(buffer);
  encoder.WriteInt32(1, static_cast<int32_t>(static_cast<uint32_t>(*value))).IgnoreError();
  std::vector<uint8_t> response;
  // Passing call_status makes a refused call return 0 from CallNative, so the answer's code is
  // still decoded and printed.
  pw::Status call_status;
  if (int rc = CallNative(client.service, kDisruptiveOperationService, kApplyDisruptiveOperation,
                          AsVector(pw::ConstByteSpan(buffer.data(), encoder.size())), &response,
                          &call_status);
      rc != 0) {
    return rc;
  }
  const Fields fields = DecodeFields(pw::as_bytes(pw::span(response.data(), response.size())));
  const uint64_t code = fields.varint(1);
  // Codes 0 to 16 are named with pw::Status; any larger code prints "?". The exit code is 0 only
  // when both the call status and the returned code are OK.
  const char* name = code <= 16 ? pw::Status(static_cast<pw::Status::Code>(code)).str() : "?";
  Print("disruptive status " + std::to_string(code) + " (" + name + ")");
  return call_status.ok() && code == 0 ? 0 : 1;
}

// The optional action and parameter are set only when given, so absent ones stay unset in the
// request.
int Umi(const Client& client, const std::vector<std::string>& args) {
  umi_message_proto::UmiMessageRequest request;
  request.set_command(args[0]);
  if (args.size() >= 2) request.set_action(args[1]);
  if (args.size() >= 3) request.set_parameter(args[2]);
  umi_message_proto::UmiMessageResponse response;
  if (int rc = CallRoute(client.service, kUmiRoute, request, &response); rc != 0) return rc;
  Print("result " + std::to_string(response.result()));
  for (const std::string& line : response.data()) Print("data " + line);
  return 0;
}

// The answer may hold any number of lines, each printed as it comes; an answer with none prints
// nothing.
int At(const Client& client, const std::vector<std::string>& args) {
  at_command_proto::AtCommandRequest request;
  request.set_request(args[0]);
  at_command_proto::AtCommandResponse response;
  if (int rc = CallRoute(client.service, kAtCommandRoute, request, &response); rc != 0) return rc;
  for (const std::string& line : response.response()) Print("line " + line);
  return 0;
}

// A handler that takes one more word: sync or async, claim or clear.
template <int (*kRun)(const Client&, const std::vector<std::string>&, bool), bool kFlag>
int With(const Client& client, const std::vector<std::string>& args) {
  // Adapts a three-argument runner to the Handler signature, fixing its last argument at compile
  // time.
  return kRun(client, args, kFlag);
}

using corvane::tools::kAnyNumber;

// Each row holds the name, the argument synopsis, the least and most number of words after the
// name, the handler and its help. kAnyNumber leaves the upper count open for commands that take
// options.
constexpr Command kCommands[] = {
    {"version", "", 0, 0, Version, "getInterfaceVersion"},
    {"hash", "", 0, 0, Hash, "getInterfaceHash"},
    {"code", "<n>", 1, 1, Code, "a transaction with code n and an empty request"},
    {"null-callback", "[channel]", 0, 1, NullCallback, "setResponseCallback with a null binder"},
    {"sync", "<route> [payload hex]", 1, 2, With<Route, true>,
     "sendSyncRequest; prints the response envelope"},
    {"async", "<route> [payload hex]", 1, 2, With<Route, false>, "sendAsyncRequest (one-way)"},
    {"rpc sync", "<channel> <service id> <method id> [--call-id N] [--payload HEX]", 3, kAnyNumber,
     With<Rpc, true>,
     "a pw_rpc request packet (ids in hexadecimal) on route 2;\n"
     "prints the response envelope"},
    {"rpc async",
     "<channel> <service id> <method id> [--call-id N] [--payload HEX] [--listen MS] [--count N]",
     3, kAnyNumber, With<Rpc, false>,
     "the same, one-way; --listen MS registers a callback on the\n"
     "channel first and prints what arrives within MS; --count N\n"
     "sends N calls with the call ids from --call-id on"},
    {"listen", "<channel> [--count N] [--timeout-ms MS]", 1, kAnyNumber, ListenCommand,
     "registers a callback on the channel, prints each answer\n"
     "(\"callback ...\"), removes it after N answers or MS\n"
     "milliseconds (default: until killed)"},
};

// Native services on channel 16, routes 3 and 4.
constexpr Command kNativeCommands[] = {
    {"modem-state get", "", 0, 0, GetModemState, "the modem state (\"modem state 4 (ONLINE)\")"},
    {"modem-state follow", "[--count N] [--channel C]", 0, kAnyNumber, FollowModemState,
     "prints each change (\"modem state 3 -> 4 (ONLINE)\")\n"
     "until killed, or after N changes; C is an asynchronous\n"
     "native channel (17, 22 or 107; default 17), one per\n"
     "follower"},
    {"property get", "<name>", 1, 1, GetProperty, "a vendor property (\"value <text>\")"},
    {"property set", "<name> <value>", 2, 2, SetProperty, "sets a vendor property (\"set\")"},
    {"radio claim", "<source> <destination>", 2, 2, With<RadioFiles, true>,
     "folders relative to /data/vendor/radio (\"claimed\")"},
    {"radio clear", "<path>", 1, 1, With<RadioFiles, false>,
     "a folder relative to /data/vendor/radio (\"cleared\")"},
    {"disruptive", "<command>", 1, 1, Disruptive,
     "a disruptive modem operation (\"disruptive status 0 (OK)\")"},
    {"umi", "<command> [action [parameter]]", 1, 3, Umi,
     "a UMI command (\"result N\", then \"data <line>\")"},
    {"at", "<command>", 1, 1, At, "an AT command (\"line <text>\" per answer line)"},
};

// Built on each call; Usage writes it to stderr and --help writes it to stdout.
std::string UsageText() {
  return kUsageHead + corvane::tools::TableHelp(std::span(kCommands), kHelpColumn) + kNativeHead +
         corvane::tools::TableHelp(std::span(kNativeCommands), kHelpColumn) + kUsageTail;
}

// Exit code 2 separates usage errors from failed calls, which return 1.
int Usage() {
  std::fputs(UsageText().c_str(), stderr);
  return 2;
}

// Checks run in this order: help, no words, the two command tables, the daemon's folder, then the
// service lookup and its type. Every argument problem is therefore reported before any binder work
// starts.
int Run(const std::vector<std::string>& args) {
  // Help asked for is an answer, not a usage error.
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (args.empty()) return Usage();
  std::vector<std::string> arguments;
  // kCommands is searched before kNativeCommands, so a name that appears in both resolves to the
  // first table.
  const Command* command = corvane::tools::FindCommand(std::span(kCommands), args, &arguments);
  if (command == nullptr) {
    command = corvane::tools::FindCommand(std::span(kNativeCommands), args, &arguments);
  }
  if (command == nullptr) {
    // A known name with the wrong arguments gets the help alone.
    auto named = [&](std::span<const Command> table) {
      return std::any_of(table.begin(), table.end(), [&](const Command& row) {
        return corvane::tools::NameWords(row.name, args) > 0;
      });
    };
    if (!named(kCommands) && !named(kNativeCommands)) {
      std::fprintf(stderr, "corvane_binder_client: unknown command: %s\n", args[0].c_str());
    }
    return Usage();
  }
  // The folder is the daemon's: a client that made it would only wait in a root no daemon uses.
  const std::string services = corvane::RootPath("/dev/socket/binder/services");
  // A missing or non-folder path is reported before the thread pool starts or any lookup runs.
  struct stat st {};
  if (stat(services.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr,
                 "corvane_binder_client: %s is not registered: no folder %s (is the daemon "
                 "running, and CORVANE_ROOT set to its root?)\n",
                 kInstance, services.c_str());
    return 1;
  }
  // Started before any callback is registered, so binder threads can deliver answers and death
  // notices to PrintingCallback while the main thread blocks in Wait.
  ABinderProcess_startThreadPool();
  Client client;
  // The platform's lookup gives no reason; the stand-in's does, so a user who may not reach the
  // service is not told that it is missing.
  const binder_status_t found = binder_sim::CheckService(kInstance, &client.binder);
  // A refused lookup is reported apart from a missing service, so that a user without access is
  // not told the service is missing.
  if (found == STATUS_PERMISSION_DENIED) {
    std::fprintf(stderr, "corvane_binder_client: permission denied: this user may not reach %s\n",
                 kInstance);
    return 1;
  }
  if (found != STATUS_OK) {
    std::fprintf(stderr, "corvane_binder_client: %s is not registered\n", kInstance);
    return 1;
  }
  // fromBinder gives null when the binder does not implement this interface.
  client.service = ICorvanePlatform::fromBinder(client.binder);
  if (client.service == nullptr) {
    std::fprintf(stderr, "corvane_binder_client: %s is not an ICorvanePlatform\n", kInstance);
    return 1;
  }
  // The handler receives only the words after the command's name.
  return command->handler(client, arguments);
}

}  // namespace

// The program name is dropped. The exit status is 0 on success, 1 on a failed call and 2 on a
// usage error.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args);
}
