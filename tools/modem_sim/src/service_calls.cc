/*
 * Makes the simulated modem act as an RPC client of the daemon's services. Control lines name a
 * service and method, and their words are parsed into protobuf requests. A unary, server-streaming
 * or client-streaming call is then started on the client and channel given at construction.
 * Commands routes each line, by the last word of its row name, to the RunX member for that
 * service, which builds the payload and either hands it to StartUnary or starts a stream itself.
 * Every call object is stored in the mutex-guarded Calls, and every answer, stream end or failure
 * is reported as one line through the log callback.
 */
#include "corvane/service_calls.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/control_words.h"
#include "corvane_platform/vipc/services/file_operation/file_operation.h"
#include "corvane_platform/vipc/services/property/proto/property.pb.h"
#include "corvane_platform/vipc/services/remote_file_system/proto/remote_file_system.pb.h"
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"
#include "corvane_platform/vipc/services/vtemperature/proto/vtemperature.pb.h"
#include "corvane_platform/vipc/services/vtemperature/vtemperature.h"
#include "pw_protobuf/encoder.h"
#include "pw_protobuf/message_struct.h"
#include "pw_rpc/internal/hash.h"
#include "pw_stream/memory_stream.h"

namespace corvane::modem_sim {
namespace {

namespace fileop = vems::file_operation;
namespace rfs = vems::remote_file_system;

using Clock = std::chrono::steady_clock;

// The property method ids are checked against their names at build time; the service id is not.
constexpr uint32_t kPropertyService = 0x07300417;
constexpr uint32_t kPropertyGet = 0x4719c5ed;
static_assert(kPropertyGet == pw::rpc::internal::Hash("Get"));
constexpr uint32_t kPropertySet = 0x4725c8e1;
static_assert(kPropertySet == pw::rpc::internal::Hash("Set"));

// "\n", "\t", "\\", "\xNN" as in C; "%rep:<count>:<text>" repeats the text.
std::optional<std::string> ParseText(std::string_view text) {
  // For %rep the count must be a number no larger than 64 << 20, which is 67108864. The unit text
  // is itself parsed, so it may hold escapes or another %rep. "%rep:3:ab" gives "ababab".
  if (text.starts_with("%rep:")) {
    text.remove_prefix(5);
    const size_t colon = text.find(':');
    size_t count = 0;
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), count) ||
        count > (64u << 20)) {
      return std::nullopt;
    }
    const std::optional<std::string> unit = ParseText(text.substr(colon + 1));
    if (!unit) return std::nullopt;
    std::string out;
    out.reserve(unit->size() * count);
    for (size_t i = 0; i < count; ++i) out += *unit;
    return out;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    // Any other escaped character stands for itself, so a doubled backslash gives one backslash
    // and "\q" gives "q".
    const char next = text[++i];
    if (next == 'x') {
      const std::string_view digits = text.substr(i + 1, 2);
      // "\x" needs exactly two following characters that DecodeHex accepts, so "\x4" at the end of
      // the text fails.
      const std::optional<std::string> byte = digits.size() == 2 ? DecodeHex(digits) : std::nullopt;
      if (!byte) return std::nullopt;
      out += *byte;
      i += 2;
    } else {
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    }
  }
  return out;
}

// Printable text of outside bytes: one log line, whatever they hold.
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is doubled so that a logged "\x0a" can only come from an escaped byte, never
    // from those four characters in the input. A byte 0x0a prints as \x0a, and escaped holds those
    // four characters plus the terminator.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[5];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// One FNV-1a pass folded into a running hash. Feeding the chunks in order, each time with the
// previous result, gives the same hash as one pass over all the bytes.
uint64_t Fnv1a(uint64_t hash, pw::ConstByteSpan bytes) {
  for (std::byte b : bytes) {
    hash ^= static_cast<uint8_t>(b);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

template <typename Message>
std::optional<std::string> EncodeStruct(const Message& message) {
  // The encoder writes into a fixed 8192-byte buffer, so a message that does not fit fails and
  // gives nullopt.
  std::vector<std::byte> buffer(8192);
  pw::protobuf::MemoryEncoder encoder(buffer);
  if (!encoder.Write(message).ok()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(encoder.data()), encoder.size());
}

// "1".."4" (any number), or "-" for no directory field.
bool ParseDirectory(std::string_view word, std::optional<fileop::FileDirectory>& directory) {
  if (word == "-") {
    directory.reset();
    return true;
  }
  uint32_t value = 0;
  if (!ParseNumber(word, value)) return false;
  directory = static_cast<fileop::FileDirectory>(value);
  return true;
}

// The modem's own view of one Read stream.
struct ReadProgress {
  std::string path;
  Clock::time_point start = Clock::now();
  uint64_t bytes = 0;
  uint64_t chunks = 0;
  // Starts at the FNV-1a 64-bit offset basis, so a stream with no data reports this value.
  uint64_t hash = 0xcbf29ce484222325ull;
  std::string sizes;  // the first sizes, "4000,4000,2000"
};

}  // namespace

// Call objects are held here after their command returns. writes is keyed by stream name so that
// later "rfs write" lines reach the same stream. Entries stay until EndCalls.
struct ServiceCalls::Calls {
  pw::sync::Mutex mutex;
  std::list<pw::rpc::RawUnaryReceiver> unary PW_GUARDED_BY(mutex);
  std::list<pw::rpc::RawClientReader> reads PW_GUARDED_BY(mutex);
  std::map<std::string, pw::rpc::RawClientWriter, std::less<>> writes PW_GUARDED_BY(mutex);
};

ServiceCalls::ServiceCalls(pw::rpc::Client& client, uint32_t channel_id,
                           std::function<void(std::string_view)> log)
    : client_(client),
      channel_id_(channel_id),
      log_(std::move(log)),
      calls_(std::make_unique<Calls>()) {}

// Calls are ended first because their callbacks capture this and use log_.
ServiceCalls::~ServiceCalls() { EndCalls(); }

void ServiceCalls::EndCalls() {
  // Outside the lock: ending a call waits for its callback, if one is running.
  std::list<pw::rpc::RawUnaryReceiver> unary;
  std::list<pw::rpc::RawClientReader> reads;
  std::map<std::string, pw::rpc::RawClientWriter, std::less<>> writes;
  {
    std::lock_guard lock(calls_->mutex);
    // Swapping empties the members under the lock. The taken calls are destroyed when the locals
    // go out of scope at the end of the function, after the locked block has closed.
    unary.swap(calls_->unary);
    reads.swap(calls_->reads);
    writes.swap(calls_->writes);
  }
}

std::string ServiceCalls::Help() {
  return "Control lines that make the modem call the daemon's services (texts take \"\\n\",\n"
         "\"\\xNN\", and \"%rep:<count>:<text>\" for a repeated text):\n" +
         tools::TableHelp(Commands(), kControlHelpColumn);
}

std::span<const ControlLine<ServiceCalls>> ServiceCalls::Commands() {
  // Handlers for the fileop, rfs and prop rows pass the row name's last word, e.g. "write-end",
  // and the rest of the line to the member for that service.
  static const auto fileop = [](ServiceCalls& calls, std::string_view name, std::string_view rest,
                                std::string* why) {
    return calls.RunFileOperation(LastWord(name), rest, why);
  };
  static const auto rfs = [](ServiceCalls& calls, std::string_view name, std::string_view rest,
                             std::string* why) {
    return calls.RunRemoteFileSystem(LastWord(name), rest, why);
  };
  static const auto prop = [](ServiceCalls& calls, std::string_view name, std::string_view rest,
                              std::string* why) {
    return calls.RunProperty(LastWord(name), rest, why);
  };
  static const ControlLine<ServiceCalls> kRows[] = {
      {.name = "fileop write",
       .arguments = "<dir|-> <name> <offset> <text>",
       .handler = fileop,
       .help = "Write"},
      {.name = "fileop indication",
       .arguments = "<dir|-> <name> <offset> <text>",
       .handler = fileop,
       .help = "WriteIndication"},
      {.name = "fileop append",
       .arguments = "<dir|-> <name> <text>",
       .handler = fileop,
       .help = "Append"},
      {.name = "fileop read",
       .arguments = "<dir> <name> <offset> <size>",
       .handler = fileop,
       .help = "Read; prints the answer bytes in hexadecimal"},
      {.name = "rfs read",
       .arguments = "<path> <buffer size> <block size>",
       .handler = rfs,
       .help = "Read stream; prints each chunk size up to 16, then the\n"
               "total, an FNV-1a hash of the data and the time it took"},
      {.name = "rfs write",
       .arguments = "<stream> <path> <append|truncate|-> <text>",
       .handler = rfs,
       .help = "one message of the named Write stream (opened\n"
               "when needed)"},
      {.name = "rfs write-end",
       .arguments = "<stream>",
       .handler = rfs,
       .help = "ends the stream; prints written_size"},
      {.name = "rfs delete", .arguments = "<path>", .handler = rfs, .help = "Delete"},
      {.name = "prop get", .arguments = "<name>", .handler = prop, .help = "property Get"},
      {.name = "prop set",
       .arguments = "<name> [<value>]",
       .handler = prop,
       .help = "property Set"},
      {.name = "temp send",
       .arguments = "[<index>:<temperature>:<0|1> ...]",
       .handler = [](ServiceCalls& calls, std::string_view, std::string_view rest,
                     std::string* why) { return calls.RunTemperature(rest, why); },
       .help = "SendTemperatures (\"-\" leaves a field out)"},
      {.name = "rawcall",
       .arguments = "<service> <method> [<hex payload>]",
       .handler = [](ServiceCalls& calls, std::string_view, std::string_view rest,
                     std::string* why) { return calls.RunRawCall(rest, why); },
       .help = "a unary call with any payload"},
  };
  return kRows;
}

void ServiceCalls::Log(const std::string& line) const {
  if (log_) log_(line);
}

void ServiceCalls::StartUnary(const std::string& what, uint32_t service_id, uint32_t method_id,
                              const std::string& payload,
                              std::function<std::string(std::string_view payload)> describe) {
  // On success the callback logs the status plus whatever describe makes of the response bytes;
  // without describe, only the status is logged. Both callbacks capture this, so this object must
  // outlive the call.
  pw::rpc::RawUnaryReceiver call = pw::rpc::StartRawUnaryCall(
      client_, channel_id_, service_id, method_id, Bytes(payload),
      [this, what, describe = std::move(describe)](pw::ConstByteSpan response, pw::Status status) {
        const std::string_view bytes(reinterpret_cast<const char*>(response.data()),
                                     response.size());
        const std::string detail = describe ? describe(bytes) : "";
        Log(what + " answered " + status.str() + (detail.empty() ? "" : " " + detail));
      },
      [this, what](pw::Status status) { Log(what + " failed " + status.str()); });
  // The lock is taken only to store the call, after it has been started.
  std::lock_guard lock(calls_->mutex);
  calls_->unary.push_back(std::move(call));
}

bool ServiceCalls::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "service call", line, error);
}

bool ServiceCalls::RunFileOperation(std::string_view command, std::string_view rest,
                                    std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  std::optional<fileop::FileDirectory> directory;
  if (!ParseDirectory(NextWord(rest), directory)) return fail("bad directory");
  const std::optional<std::string> parsed_name = ParseText(NextWord(rest));
  if (!parsed_name) return fail("bad name");
  const std::string& name = *parsed_name;
  if (command == "write" || command == "indication" || command == "append") {
    uint32_t offset = 0;
    // Append takes no offset, so for it the text starts right after the name.
    if (command != "append" && !ParseNumber(NextWord(rest), offset)) return fail("bad offset");
    const std::optional<std::string> text = ParseText(rest);
    if (!text) return fail("bad text");
    // The bounded structs cannot hold an oversized request, so it is encoded field by field.
    std::vector<std::byte> buffer(text->size() + name.size() + 64);
    // The buffer leaves room for the text, the name, and 64 bytes for tags, lengths and the two
    // numbers. A failed write leaves the encoder's status failed, so one check after the last
    // field covers all four writes.
    pw::protobuf::MemoryEncoder encoder(buffer);
    const bool append = command == "append";
    // Write and WriteIndication use fields 3 to 6 for offset, data, directory and name. Append has
    // no offset and uses fields 1 to 3 for data, directory and name.
    if (!append) encoder.WriteUint32(3, offset).IgnoreError();
    encoder.WriteBytes(append ? 1 : 4, Bytes(*text)).IgnoreError();
    if (directory)
      encoder.WriteUint32(append ? 2 : 5, static_cast<uint32_t>(*directory)).IgnoreError();
    encoder.WriteString(append ? 3 : 6, name).IgnoreError();
    if (!encoder.status().ok()) return fail("cannot encode");
    const std::string payload(reinterpret_cast<const char*>(encoder.data()), encoder.size());
    const uint32_t method = command == "write"        ? fileop::kWriteMethodId
                            : command == "indication" ? fileop::kWriteIndicationMethodId
                                                      : fileop::kAppendMethodId;
    const char* method_name = command == "write"        ? "Write"
                              : command == "indication" ? "WriteIndication"
                                                        : "Append";
    StartUnary(std::string("fileop ") + method_name, fileop::kFileOperationServiceId, method,
               payload, nullptr);
    return true;
  }
  if (command == "read") {
    fileop::ReadRequest request;
    if (!ParseNumber(NextWord(rest), request.offset) ||
        !ParseNumber(NextWord(rest), request.size)) {
      return fail("bad offset or size");
    }
    // The struct has no optional directory, so "-" becomes kUnknown here.
    request.directory = directory.value_or(fileop::FileDirectory::kUnknown);
    // Checked before assigning, because the struct's name field is bounded.
    if (name.size() > fileop::kMaxFileNameSize) return fail("name too long");
    request.file_name = name;
    const std::optional<std::string> payload = EncodeStruct(request);
    if (!payload) return fail("cannot encode");
    StartUnary("fileop Read", fileop::kFileOperationServiceId, fileop::kReadMethodId, *payload,
               [](std::string_view response) {
                 return "size=" + std::to_string(response.size()) + " bytes=" + EncodeHex(response);
               });
    return true;
  }
  return fail("unknown fileop command");
}

bool ServiceCalls::RunRemoteFileSystem(std::string_view command, std::string_view rest,
                                       std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (command == "read") {
    const std::optional<std::string> path = ParseText(NextWord(rest));
    rfs::RemoteFileSystemRequest request;
    uint32_t buffer_size = 0;
    uint32_t block_size = 0;
    if (!path || !ParseNumber(NextWord(rest), buffer_size) ||
        !ParseNumber(NextWord(rest), block_size)) {
      return fail("bad read line");
    }
    request.set_file_path(*path);
    request.set_max_read_file_buffer_size(buffer_size);
    request.set_max_read_response_data_block_size(block_size);
    // Shared by both callbacks, so the chunk count, byte total and hash build up over the stream
    // and are read when it ends.
    auto progress = std::make_shared<ReadProgress>();
    progress->path = Printable(*path);
    const std::string payload = request.SerializeAsString();
    pw::rpc::RawClientReader call = pw::rpc::StartRawServerStreamingCall(
        client_, channel_id_, rfs::kRemoteFileSystemServiceId, rfs::kReadMethodId, Bytes(payload),
        [progress](pw::ConstByteSpan message) {
          rfs::RemoteFileSystemReadResponse response;
          response.ParseFromArray(message.data(), static_cast<int>(message.size()));
          const std::string& data = response.data();
          progress->hash = Fnv1a(progress->hash, Bytes(data));
          progress->bytes += data.size();
          // Only the first 16 chunk sizes are listed. The end line adds ",..." when there were
          // more, so 20 chunks list 16 sizes and then ",...".
          if (++progress->chunks <= 16) {
            if (!progress->sizes.empty()) progress->sizes.push_back(',');
            progress->sizes.append(std::to_string(data.size()));
          }
        },
        [this, progress](pw::Status status) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progress->start);
          char hash[24];
          snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(progress->hash));
          Log("rfs Read " + progress->path + " done " + status.str() +
              " chunks=" + std::to_string(progress->chunks) + " sizes=" + progress->sizes +
              (progress->chunks > 16 ? ",..." : "") + " bytes=" + std::to_string(progress->bytes) +
              " fnv=" + hash + " ms=" + std::to_string(ms.count()));
        },
        [this, progress](pw::Status status) {
          Log("rfs Read " + progress->path + " failed " + status.str());
        });
    std::lock_guard lock(calls_->mutex);
    calls_->reads.push_back(std::move(call));
    return true;
  }
  if (command == "write" || command == "write-end") {
    const std::string stream(NextWord(rest));
    if (stream.empty()) return fail("no stream name");
    std::lock_guard lock(calls_->mutex);
    // operator[] makes an inactive writer on the first use of a name. The lock stays held through
    // the Write below, so two lines never act on one stream at the same time.
    pw::rpc::RawClientWriter& writer = calls_->writes[stream];
    if (command == "write-end") {
      // A stream that is not open fails RequestCompletion, which is only logged; the line itself
      // still succeeds.
      if (!writer.RequestCompletion().ok()) Log("rfs Write " + stream + " not open");
      return true;
    }
    const std::optional<std::string> path = ParseText(NextWord(rest));
    const std::string_view mode = NextWord(rest);
    const std::optional<std::string> text = ParseText(rest);
    if (!path || !text || (mode != "append" && mode != "truncate" && mode != "-")) {
      return fail("bad write line");
    }
    rfs::RemoteFileSystemRequest request;
    request.set_file_path(*path);
    request.set_payload(*text);
    // "-" leaves append unset; "append" sets it true and "truncate" sets it false.
    if (mode != "-") request.set_append(mode == "append");
    // The first write on a name, or the first after the earlier call ended, opens a new client
    // stream; later lines reuse that stream.
    if (!writer.active()) {
      const std::string what = "rfs Write " + stream;
      writer = pw::rpc::StartRawClientStreamingCall(
          client_, channel_id_, rfs::kRemoteFileSystemServiceId, rfs::kWriteMethodId,
          [this, what](pw::ConstByteSpan payload, pw::Status status) {
            rfs::RemoteFileSystemWriteResponse response;
            response.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
            Log(what + " answered " + status.str() +
                " written_size=" + std::to_string(response.written_size()));
          },
          [this, what](pw::Status status) { Log(what + " failed " + status.str()); });
    }
    const std::string payload = request.SerializeAsString();
    const pw::Status sent = writer.Write(Bytes(payload));
    // The line succeeds even when Write fails; the failure appears only in the log.
    Log("rfs sent Write " + stream + (sent.ok() ? "" : " FAILED " + std::string(sent.str())));
    return true;
  }
  if (command == "delete") {
    const std::optional<std::string> path = ParseText(NextWord(rest));
    if (!path) return fail("bad path");
    rfs::RemoteFileSystemRequest request;
    request.set_file_path(*path);
    StartUnary("rfs Delete " + Printable(*path), rfs::kRemoteFileSystemServiceId,
               rfs::kDeleteMethodId, request.SerializeAsString(), nullptr);
    return true;
  }
  return fail("unknown rfs command");
}

bool ServiceCalls::RunProperty(std::string_view command, std::string_view rest,
                               std::string* error) {
  // The name is parsed before the command is checked, so a bad name is reported even for an
  // unknown command.
  const std::optional<std::string> name = ParseText(NextWord(rest));
  if (!name) {
    if (error) *error = "bad name";
    return false;
  }
  if (command == "get") {
    vems::property::GetRequest request;
    request.set_property(*name);
    StartUnary("prop Get " + Printable(*name), kPropertyService, kPropertyGet,
               request.SerializeAsString(), [](std::string_view payload) {
                 vems::property::GetResponse response;
                 response.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
                 // The value is logged through Printable, so any bytes fit on one log line.
                 return "value=\"" + Printable(response.value()) + "\"";
               });
    return true;
  }
  if (command == "set") {
    // The value is the rest of the line, spaces included. If nothing is left, the value is empty.
    const std::optional<std::string> value = ParseText(rest);
    if (!value) {
      if (error) *error = "bad value";
      return false;
    }
    vems::property::SetRequest request;
    request.set_property(*name);
    request.set_value(*value);
    StartUnary("prop Set " + Printable(*name), kPropertyService, kPropertySet,
               request.SerializeAsString(), nullptr);
    return true;
  }
  if (error) *error = "unknown prop command";
  return false;
}

bool ServiceCalls::RunTemperature(std::string_view rest, std::string* error) {
  vems::vtemperature::ModemTemperatureSetRequest request;
  // Each word is index:temperature:flag, and missing parts are empty. "3:-" sets only index 3,
  // while "2:450:1" sets index 2, temperature 450 and window_changed true. A line with no words
  // still sends a request with no sensors.
  for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
    std::string_view parts[3];
    for (std::string_view& part : parts) {
      const size_t colon = word.find(':');
      part = word.substr(0, colon);
      word = colon == std::string_view::npos ? std::string_view() : word.substr(colon + 1);
    }
    auto* sensor = request.add_sensors();
    int64_t index = 0;
    int64_t temperature = 0;
    // An empty index or temperature part is not a number and fails the line, and then nothing is
    // sent.
    if ((parts[0] != "-" && !ParseNumber(parts[0], index)) ||
        (parts[1] != "-" && !ParseNumber(parts[1], temperature))) {
      if (error) *error = "bad sensor";
      return false;
    }
    if (parts[0] != "-") sensor->set_index(index);
    if (parts[1] != "-") sensor->set_temperature(temperature);
    // An empty or "-" flag leaves window_changed unset; any flag other than "1" sets it false.
    if (parts[2] != "-" && !parts[2].empty()) sensor->set_window_changed(parts[2] == "1");
  }
  StartUnary("temp SendTemperatures", vems::vtemperature::kVtemperatureServiceId,
             vems::vtemperature::kSendTemperaturesMethodId, request.SerializeAsString(), nullptr);
  return true;
}

bool ServiceCalls::RunRawCall(std::string_view rest, std::string* error) {
  uint32_t service_id = 0;
  uint32_t method_id = 0;
  // The service and method ids are read in base 16, so "1a" means 26.
  if (!ParseNumber(NextWord(rest), service_id, 16) || !ParseNumber(NextWord(rest), method_id, 16)) {
    if (error) *error = "bad id";
    return false;
  }
  const std::optional<std::string> payload = DecodeHex(NextWord(rest));
  if (!payload) {
    if (error) *error = "bad hex payload";
    return false;
  }
  char what[48];
  // what has room for the longest form, with two eight-digit ids.
  snprintf(what, sizeof(what), "rawcall 0x%x/0x%x", service_id, method_id);
  // An empty answer logs only the status.
  StartUnary(what, service_id, method_id, *payload, [](std::string_view response) {
    return response.empty() ? std::string() : "bytes=" + EncodeHex(response);
  });
  return true;
}

}  // namespace corvane::modem_sim
